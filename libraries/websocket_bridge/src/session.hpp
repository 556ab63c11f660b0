#pragma once

// One relay between a WebSocket connection and a TCP connection to the
// local service. All of it runs on the server thread: the session's own
// work on its strand, the server's handlers beside it.

#include "host.hpp"
#include "wspp.hpp"

#include "coro/async_queue.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

namespace tollary::plugin::pennork_websocket {

using message_queue = coro::async_queue<std::string>;
using session_strand = boost::asio::strand<boost::asio::io_context::executor_type>;

// Shared by a session and its coroutines; touched on the server thread only.
struct relay_state {
    // Received from the browser and not yet written to the service.
    std::size_t queued_bytes = 0;
    // Cleared when nothing more will ever be written to the service: the
    // connector gave up, or the queue overflowed.
    bool accepting = true;
};

// A handler or relay of the connection `hdl` failed with `text`: logged
// once at 20 ("<what> failed: <text>") and the WebSocket closed with 1011,
// so that the browser does not wait for answers that will not come. Throws
// nothing (a logger that fails is passed over).
void close_for_failure(ws_server& server, connection_hdl const& hdl, detail::log_sink& log, char const* what,
                       std::string const& text) noexcept;

class basic_websocket_session : public std::enable_shared_from_this<basic_websocket_session> {
public:
    // Sends bytes read from the service to the browser as one message and
    // answers how many of them it took; on failure sets `ec` and answers 0.
    virtual std::size_t send(char const* bytes, std::size_t size, std::error_code& ec) = 0;
    virtual ~basic_websocket_session();

    // Creates the message queue and starts connecting to the service.
    void start(std::uint16_t local_port);
    // A message from the browser, to be written to the service in order.
    void push(std::string message);

    // Bytes waiting in the WebSocket library's send queue.
    std::size_t buffered_towards_browser() const;

protected:
    basic_websocket_session(ws_server& server, connection_hdl hdl, std::shared_ptr<detail::log_sink> log,
                            std::size_t queue_limit);

    ws_server* server_;
    connection_hdl hdl_;
    std::shared_ptr<detail::log_sink> log_;

private:
    session_strand strand_;
    std::shared_ptr<boost::asio::ip::tcp::socket> socket_;
    std::optional<message_queue::producer> queue_;
    std::shared_ptr<relay_state> state_;
    std::size_t queue_limit_;
};

// Repairs the bytes as UTF-8 and sends a text message.
class websocket_session_text : public basic_websocket_session {
public:
    websocket_session_text(ws_server& server, connection_hdl hdl, std::shared_ptr<detail::log_sink> log,
                           std::size_t queue_limit);
    std::size_t send(char const* bytes, std::size_t size, std::error_code& ec) override;
};

// Sends every byte as it came, as a binary message.
class websocket_session_binary : public basic_websocket_session {
public:
    websocket_session_binary(ws_server& server, connection_hdl hdl, std::shared_ptr<detail::log_sink> log,
                             std::size_t queue_limit);
    std::size_t send(char const* bytes, std::size_t size, std::error_code& ec) override;
};

} // namespace tollary::plugin::pennork_websocket
