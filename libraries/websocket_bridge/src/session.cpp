#include "session.hpp"

#include "log_line.hpp"
#include "websocket_bridge/utf8_repair.hpp"

#include <boost/asio/post.hpp>
#include <boost/coroutine/exceptions.hpp>
#include <boost/asio/spawn.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>

#include <algorithm>
#include <exception>
#include <string>

namespace tollary::plugin::pennork_websocket {

namespace {

using boost::asio::ip::tcp;
using detail::log_line;
using detail::log_sink;
namespace close_status = websocketpp::close::status;

// The most one read takes, and so the largest message towards the browser.
constexpr std::size_t read_chunk = 4096;

// Where a relay that failed ends: its local connection, besides the
// WebSocket.
struct relay_ends {
    ws_server* server;
    connection_hdl hdl;
    std::shared_ptr<tcp::socket> socket;
};

// Starts a coroutine on the session's strand. Whatever escapes its body
// ends the relay (close_for_failure), and the local connection with it;
// the unwinding of a discarded coroutine passes.
template <class Body>
void spawn_on(session_strand const& strand, std::shared_ptr<log_sink> log, char const* what, relay_ends ends,
              Body body) {
    boost::asio::spawn(strand, [log = std::move(log), what, ends = std::move(ends),
                                body = std::move(body)](boost::asio::yield_context yield) mutable {
        std::string failure;
        try {
            body(yield);
            return;
        } catch (boost::coroutines::detail::forced_unwind const&) {
            throw;
        } catch (std::exception const& e) {
            failure = e.what();
        } catch (...) {
            failure = "unknown exception";
        }
        boost::system::error_code ignored;
        ends.socket->shutdown(tcp::socket::shutdown_both, ignored);
        close_for_failure(*ends.server, ends.hdl, *log, what, failure);
    });
}

// Local socket to WebSocket.
void run_reader(boost::asio::yield_context yield, std::shared_ptr<tcp::socket> const& socket, log_sink& log,
                ws_server* server, connection_hdl const& hdl, std::weak_ptr<basic_websocket_session> const& weak,
                std::size_t queue_limit) {
    log_line(log, 95, "Starting local socket -> WebSocket\n");
    boost::asio::streambuf buffer;
    close_status::value code = close_status::normal;
    char const* reason = "Local read stopped";
    for (;;) {
        boost::system::error_code ec;
        // Bytes left over from the last read count against the chunk, so no
        // message is ever longer than one chunk.
        std::size_t n = socket->async_read_some(buffer.prepare(read_chunk - buffer.size()), yield[ec]);
        if (ec) {
            // The service ending its side is the normal end of a session.
            if (ec == boost::asio::error::eof)
                log_line(log, 60, "Local socket closed\n");
            else if (ec != boost::asio::error::operation_aborted)
                log_line(log, 20, ec.message(), "\n");
            break;
        }
        if (n == 0)
            break;
        buffer.commit(n);
        auto session = weak.lock();
        if (!session)
            break;
        if (session->buffered_towards_browser() + buffer.size() > queue_limit) {
            log_line(log, 20, "Local socket -> WebSocket queue over ", queue_limit, " bytes, closing the connection\n");
            code = close_status::policy_violation;
            reason = "WebSocket send queue full";
            break;
        }
        std::error_code send_error;
        auto held = buffer.data();
        std::size_t used = session->send(static_cast<char const*>(held.data()), held.size(), send_error);
        if (send_error)
            break;
        buffer.consume(std::min(used, buffer.size()));
    }
    boost::system::error_code ignored;
    socket->shutdown(tcp::socket::shutdown_receive, ignored);
    std::error_code close_ignored;
    server->close(hdl, code, reason, close_ignored);
}

// WebSocket to local socket.
void run_writer(boost::asio::yield_context yield, std::shared_ptr<tcp::socket> const& socket, log_sink& log,
                ws_server* server, connection_hdl const& hdl, std::shared_ptr<message_queue> const& queue,
                relay_state& state) {
    log_line(log, 95, "Starting WebSocket -> local socket\n");
    for (;;) {
        std::string message = queue->pop(yield);
        boost::system::error_code ec;
        boost::asio::async_write(*socket, boost::asio::buffer(message), yield[ec]);
        state.queued_bytes -= std::min(state.queued_bytes, message.size());
        if (ec) {
            if (ec != boost::asio::error::operation_aborted)
                log_line(log, 20, ec.message(), "\n");
            break;
        }
    }
    state.accepting = false;
    boost::system::error_code ignored;
    socket->shutdown(tcp::socket::shutdown_send, ignored);
    std::error_code close_ignored;
    server->close(hdl, close_status::normal, "Local write stopped", close_ignored);
}

struct connector_context {
    ws_server* server;
    connection_hdl hdl;
    std::uint16_t local_port;
    std::shared_ptr<log_sink> log;
    std::shared_ptr<message_queue> queue;
    std::shared_ptr<tcp::socket> socket;
    session_strand strand;
    std::weak_ptr<basic_websocket_session> session;
    std::shared_ptr<relay_state> state;
    std::size_t queue_limit;
};

void run_connector(boost::asio::yield_context yield, connector_context const& c) {
    log_sink& log = *c.log;
    boost::system::error_code ec;
    tcp::resolver resolver(c.server->get_io_service());
    auto endpoints = resolver.resolve("127.0.0.1", std::to_string(c.local_port), ec);
    if (ec)
        log_line(log, 20, "Resolving 127.0.0.1 failed: ", ec.message(), "\n");
    bool connected = false;
    for (auto const& entry : endpoints) {
        auto const endpoint = entry.endpoint();
        ec.clear();
        if (!c.socket->is_open())
            c.socket->open(endpoint.protocol(), ec);
        if (!ec)
            c.socket->async_connect(endpoint, yield[ec]);
        if (!ec) {
            connected = true;
            break;
        }
        log_line(log, 50, "WebSocket <-> Local enpoint connection failed: ", ec.message(), ", trying next endpoint.\n");
        // A failed connect leaves the socket in no state to try again.
        boost::system::error_code ignored;
        c.socket->close(ignored);
    }
    if (!connected) {
        log_line(log, 20, "No reachable endpoint\n");
        c.state->accepting = false;
        return;
    }
    if (c.session.expired()) {
        // The browser left while connecting: the service must not be left
        // with a connection that nobody reads or ends.
        boost::system::error_code ignored;
        c.socket->shutdown(tcp::socket::shutdown_both, ignored);
        return;
    }
    log_line(log, 45, "WebSocket <-> Local socket (", c.local_port, ") connected\n");
    relay_ends const ends{c.server, c.hdl, c.socket};
    spawn_on(c.strand, c.log, "Local socket -> WebSocket", ends,
             [socket = c.socket, log = c.log, server = c.server, hdl = c.hdl, weak = c.session,
              limit = c.queue_limit](boost::asio::yield_context y) {
                 run_reader(y, socket, *log, server, hdl, weak, limit);
             });
    spawn_on(c.strand, c.log, "WebSocket -> local socket", ends,
             [socket = c.socket, log = c.log, server = c.server, hdl = c.hdl, queue = c.queue,
              state = c.state](boost::asio::yield_context y) { run_writer(y, socket, *log, server, hdl, queue, *state); });
}

} // namespace

void close_for_failure(ws_server& server, connection_hdl const& hdl, detail::log_sink& log, char const* what,
                       std::string const& text) noexcept {
    try {
        detail::log_line(log, 20, what, " failed: ", text, "\n");
    } catch (...) {
        // The close below still tells the browser.
    }
    try {
        std::error_code ignored;
        server.close(hdl, close_status::internal_endpoint_error, "Relay failed", ignored);
    } catch (...) {
        // The connection is gone already.
    }
}

basic_websocket_session::basic_websocket_session(ws_server& server, connection_hdl hdl, std::shared_ptr<log_sink> log,
                                                 std::size_t queue_limit)
    : server_(&server), hdl_(std::move(hdl)), log_(std::move(log)),
      strand_(boost::asio::make_strand(server.get_io_service())),
      socket_(std::make_shared<tcp::socket>(server.get_io_service())), state_(std::make_shared<relay_state>()),
      queue_limit_(queue_limit) {}

basic_websocket_session::~basic_websocket_session() {
    // Ending the local connection makes the reader's pending read return;
    // releasing the producer discards a writer waiting for messages.
    boost::asio::post(strand_, [socket = socket_] {
        boost::system::error_code ignored;
        socket->shutdown(tcp::socket::shutdown_both, ignored);
    });
    queue_.reset();
}

void basic_websocket_session::start(std::uint16_t local_port) {
    auto queue = std::make_shared<message_queue>(server_->get_io_service());
    queue_.emplace(queue->get_producer());
    connector_context context{server_, hdl_,    local_port,          log_,   std::move(queue),
                              socket_, strand_, weak_from_this(), state_, queue_limit_};
    spawn_on(strand_, log_, "WebSocket <-> Local connector", relay_ends{server_, hdl_, socket_},
             [context = std::move(context)](boost::asio::yield_context yield) { run_connector(yield, context); });
}

void basic_websocket_session::push(std::string message) {
    if (!state_->accepting || !queue_)
        return;
    // queued_bytes never passes the limit, so this cannot wrap.
    if (message.size() > queue_limit_ - state_->queued_bytes) {
        log_line(*log_, 20, "WebSocket -> local socket queue over ", queue_limit_, " bytes, closing the connection\n");
        state_->accepting = false;
        std::error_code ignored;
        server_->close(hdl_, close_status::policy_violation, "Local write queue full", ignored);
        return;
    }
    state_->queued_bytes += message.size();
    queue_->push(std::move(message));
}

std::size_t basic_websocket_session::buffered_towards_browser() const {
    std::error_code ec;
    auto connection = server_->get_con_from_hdl(hdl_, ec);
    return connection ? connection->get_buffered_amount() : 0;
}

websocket_session_text::websocket_session_text(ws_server& server, connection_hdl hdl, std::shared_ptr<log_sink> log,
                                               std::size_t queue_limit)
    : basic_websocket_session(server, std::move(hdl), std::move(log), queue_limit) {}

std::size_t websocket_session_text::send(char const* bytes, std::size_t size, std::error_code& ec) {
    std::string repaired;
    std::size_t consumed = repair_utf8(std::string_view(bytes, size), repaired);
    // Only the start of a character so far: nothing to send until the rest
    // arrives.
    if (consumed == 0)
        return 0;
    server_->send(hdl_, repaired.data(), repaired.size(), websocketpp::frame::opcode::text, ec);
    return ec ? 0 : consumed;
}

websocket_session_binary::websocket_session_binary(ws_server& server, connection_hdl hdl,
                                                   std::shared_ptr<log_sink> log, std::size_t queue_limit)
    : basic_websocket_session(server, std::move(hdl), std::move(log), queue_limit) {}

std::size_t websocket_session_binary::send(char const* bytes, std::size_t size, std::error_code& ec) {
    server_->send(hdl_, bytes, size, websocketpp::frame::opcode::binary, ec);
    return ec ? 0 : size;
}

} // namespace tollary::plugin::pennork_websocket
