#pragma once

// A WebSocket client for the tests, on a thread of its own. Free of the
// WebSocket library so that tests in any language mode can use it.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ws_test {

struct event {
    enum class kind { text, binary, closed };
    kind type = kind::closed;
    std::string payload;
    // For closed: what the server sent (1006 when the connection just ended).
    int close_code = 0;
    std::string close_reason;
};

class client {
public:
    // Connects to ws://host:port/, offering `subprotocols` (none when
    // empty), and waits for the handshake; throws std::runtime_error when
    // it fails.
    client(std::string const& host, std::uint16_t port, std::vector<std::string> const& subprotocols = {});
    ~client();
    client(client const&) = delete;
    client& operator=(client const&) = delete;

    void send_text(std::string const& payload);
    void send_binary(std::string const& payload);
    void close(int code, std::string const& reason);
    // Stops and restarts reading from the socket.
    void pause_reading();
    void resume_reading();
    // Bytes waiting in the client's own send queue.
    std::size_t buffered_amount();
    // The subprotocol the server's answer named ("" for none).
    std::string subprotocol();

    // The next message or the close; empty when `limit` passed first.
    std::optional<event> next_event(std::chrono::milliseconds limit = std::chrono::seconds(30));

private:
    struct impl;
    std::unique_ptr<impl> impl_;
};

} // namespace ws_test
