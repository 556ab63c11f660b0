#pragma once
// A request whose body the test holds back: its head goes with "Expect:
// 100-continue", and once the server has read it (looked the resource up,
// checked the precondition, installed the handler) it asks for the body
// with 100. The test changes the tree then, as a second client, before it
// sends the body: the change falls between the head and the body by
// construction, never by timing.

#include "raw_connection.hpp"

#include <cstdint>
#include <string>

namespace webhall_test {

class held_request {
public:
    // Sends `method path` with `headers` (each ending in CR LF) and a body
    // of `body_size` bytes to come; the engine runs until the server asked
    // for the body or answered without it.
    held_request(tollary::schedule::testing::plugin_test_host& host, std::uint16_t port, std::string const& method,
                 std::string const& path, std::string const& headers, std::size_t body_size)
        : connection_(host, port) {
        // The host curl names: links, and with them tags, are the same.
        connection_.send(method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                         "\r\nConnection: close\r\nExpect: 100-continue\r\n" + headers +
                         "Content-Length: " + std::to_string(body_size) + "\r\n\r\n");
        std::string& received = connection_.received();
        connection_.run_until([&] { return received.find("\r\n\r\n") != std::string::npos; }, 1000);
        continued_ = received.rfind("HTTP/1.1 100", 0) == 0;
        if (continued_) received.erase(0, received.find("\r\n\r\n") + 4);
    }

    // Whether the server asked for the body (else it answered at the head).
    bool continued() const { return continued_; }

    // Sends the body when it was asked for; the engine runs until the
    // server has answered and closed the connection.
    response finish(std::string const& body) {
        if (continued_) connection_.send(body);
        connection_.run_until([] { return false; });
        return connection_.next_answer();
    }

private:
    raw_connection connection_;
    bool continued_ = false;
};

} // namespace webhall_test
