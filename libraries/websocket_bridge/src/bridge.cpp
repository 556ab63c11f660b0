#include "websocket_bridge/bridge.hpp"

#include "host.hpp"
#include "log_line.hpp"
#include "session.hpp"
#include "websocket_bridge/payload_trace.hpp"
#include "wspp.hpp"

#include "kerrow/log/held_back_text.hpp"
#include "kerrow/protocols/accept_retry.hpp"

#include <algorithm>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>

namespace tollary::plugin::pennork_websocket {

using detail::log_line;

struct websocket_bridge::impl {
    explicit impl(bridge_configuration c);
    ~impl();

    void on_open(connection_hdl hdl);
    void on_close(connection_hdl hdl);
    void on_fail(connection_hdl hdl);
    void on_message(connection_hdl hdl, ws_server::message_ptr message);
    // The bodies of on_open and on_message, which end the connection on a
    // failure (guarded).
    void open_session(connection_hdl hdl);
    void relay_message(connection_hdl const& hdl, ws_server::message_ptr const& message);
    // on_close's line about how the connection ended.
    void log_close(connection_hdl const& hdl);
    // The server's own accept loop would try again at once after a failed
    // accept (no descriptor left), spinning and logging each time; this one
    // pauses and reports at most once a second.
    void accept_next();
    void accepted(ws_server::connection_ptr const& con, websocketpp::lib::error_code const& ec);
    void accept_failed(std::string const& text);

    bridge_configuration config;
    std::shared_ptr<detail::log_sink> log;
    // Declared before the server: the loop, with whatever is pending on it,
    // goes only after the server.
    detail::loop_thread loop;
    ws_server server;
    // On the loop's thread, after the constructor's first accept.
    kerrow::accept_retry retry{loop.io().get_executor()};
    // Touched by the server thread's handlers only, and by the destructor
    // once that thread has ended.
    std::map<connection_hdl, std::shared_ptr<basic_websocket_session>, std::owner_less<connection_hdl>> sessions;
};

namespace {

// The system's reason why `port` cannot be listened on: the WebSocket
// library reports only that the transport failed, so the same bind is
// tried once more on an acceptor of its own.
std::string listen_failure_text(std::uint16_t port, websocketpp::lib::error_code const& error) {
    boost::asio::io_context io;
    boost::asio::ip::tcp::acceptor probe(io);
    boost::system::error_code ec;
    boost::asio::ip::tcp::endpoint const endpoint(boost::asio::ip::address_v6::any(), port);
    probe.open(endpoint.protocol(), ec);
    if (!ec) probe.set_option(boost::asio::ip::v6_only(false), ec);
    if (!ec) probe.set_option(boost::asio::socket_base::reuse_address(true), ec);
    if (!ec) probe.bind(endpoint, ec);
    if (!ec) probe.listen(boost::asio::socket_base::max_listen_connections, ec);
    return ec ? ec.message() : error.message();
}

} // namespace

websocket_bridge::impl::impl(bridge_configuration c)
    : config(std::move(c)), log(detail::make_log_sink(config.logger)), loop(config.thread_name, config.logger) {
    using namespace websocketpp::log;
    using std::placeholders::_1;
    using std::placeholders::_2;

    server.get_alog().set_sink(log);
    server.get_elog().set_sink(log);
    server.init_asio(&loop.io());
    server.clear_access_channels(alevel::all);
    server.set_access_channels(alevel::connect | alevel::disconnect);
    server.clear_error_channels(elevel::all);
    // A connection's read and write errors (rerror, and the transport's
    // details on info) are logged by on_close, which tells a browser that
    // went away from a broken connection.
    server.set_error_channels(elevel::all & ~(elevel::devel | elevel::library | elevel::rerror | elevel::info));
    server.set_open_handshake_timeout(10000);

    server.set_validate_handler([this](connection_hdl hdl) {
        if (config.subprotocols.empty())
            return true;
        websocketpp::lib::error_code ec;
        auto const con = server.get_con_from_hdl(hdl, ec);
        if (ec)
            return true;
        auto const& offered = con->get_requested_subprotocols();
        for (auto const& wanted : config.subprotocols) {
            if (std::find(offered.begin(), offered.end(), wanted) != offered.end()) {
                con->select_subprotocol(wanted, ec);
                break;
            }
        }
        return true;
    });
    server.set_open_handler(std::bind(&impl::on_open, this, _1));
    server.set_close_handler(std::bind(&impl::on_close, this, _1));
    server.set_fail_handler(std::bind(&impl::on_fail, this, _1));
    server.set_message_handler(std::bind(&impl::on_message, this, _1, _2));

    // A restarted server must get its port back while connections of the
    // last run linger in TIME_WAIT.
    server.set_reuse_addr(true);
    // [::] serves IPv4 clients too, whatever the host's default.
    server.set_tcp_pre_bind_handler([](std::shared_ptr<boost::asio::ip::tcp::acceptor> acceptor) {
        boost::system::error_code ec;
        acceptor->set_option(boost::asio::ip::v6_only(false), ec);
        return std::error_code(ec);
    });
    websocketpp::lib::error_code listen_error;
    server.listen(config.port, listen_error);
    if (listen_error)
        throw std::runtime_error("Could not listen on port " + std::to_string(config.port) + ": " +
                                 listen_failure_text(config.port, listen_error));

    boost::system::error_code ec;
    auto endpoint = server.get_local_endpoint(ec);
    if (!ec && config.opened_port)
        config.opened_port(endpoint.port());

    accept_next();
}

void websocket_bridge::impl::accept_next() {
    if (!server.is_listening())
        return;
    ws_server::connection_ptr const con = server.get_connection();
    if (!con)
        return accept_failed("no connection could be made");
    websocketpp::lib::error_code ec;
    server.async_accept(
        con, [this, con](websocketpp::lib::error_code const& e) { accepted(con, e); }, ec);
    if (ec) {
        con->terminate(ec);
        accept_failed(ec.message());
    }
}

void websocket_bridge::impl::accepted(ws_server::connection_ptr const& con, websocketpp::lib::error_code const& ec) {
    if (ec) {
        con->terminate(ec);
        if (ec == websocketpp::error::operation_canceled || !server.is_listening())
            return;
        return accept_failed(ec.message());
    }
    if (!kerrow::accept_retry::leaves_reserve()) {
        // The process is short of descriptors: this one goes back.
        con->terminate(websocketpp::lib::error_code());
        return accept_failed("connection refused, too few descriptors left");
    }
    con->start();
    accept_next();
}

void websocket_bridge::impl::accept_failed(std::string const& text) {
    std::uint64_t held = 0;
    if (retry.report(held))
        log_line(*log, 20, "Accepting a connection failed: " + text + kerrow::held_back_text(held) + "\n");
    retry.after_pause([this] { accept_next(); });
}

websocket_bridge::impl::~impl() {
    loop.stop();
    sessions.clear();
}

namespace {

// Whatever a connection's handler throws ends that connection only: the
// browser is told (1011), the others go on.
template <class Body>
void guarded(ws_server& server, connection_hdl const& hdl, detail::log_sink& log, char const* what, Body body) {
    try {
        body();
    } catch (std::exception const& e) {
        close_for_failure(server, hdl, log, what, e.what());
    } catch (...) {
        close_for_failure(server, hdl, log, what, "unknown exception");
    }
}

} // namespace

void websocket_bridge::impl::on_open(connection_hdl hdl) {
    guarded(server, hdl, *log, "Opening the relay", [&] { open_session(hdl); });
}

void websocket_bridge::impl::open_session(connection_hdl hdl) {
    if (sessions.count(hdl)) {
        log_line(*log, 30, "Websocket connection already opened. Using existing connection.\n");
        return;
    }
    std::shared_ptr<basic_websocket_session> session;
    if (config.opcode == opcode_mode::binary)
        session = std::make_shared<websocket_session_binary>(server, hdl, log, config.queue_limit);
    else
        session = std::make_shared<websocket_session_text>(server, hdl, log, config.queue_limit);
    session->start(config.local_port);
    sessions.emplace(std::move(hdl), std::move(session));
}

void websocket_bridge::impl::on_close(connection_hdl hdl) {
    try {
        log_close(hdl);
    } catch (...) {
        // A logger that fails must not keep the session.
    }
    auto it = sessions.find(hdl);
    if (it == sessions.end()) {
        log_line(*log, 20,
                 "Failed to remove websocket session. Websocket is in illegal state. No client available for "
                 "session\n");
        return;
    }
    sessions.erase(it);
}

void websocket_bridge::impl::log_close(connection_hdl const& hdl) {
    websocketpp::lib::error_code ec;
    if (auto con = server.get_con_from_hdl(hdl, ec)) {
        // A closing handshake, or the end of the stream (a browser that
        // closes its page may not wait for the handshake), is a client's
        // normal leave; a reset, a browser that ended without closing.
        auto const error = con->get_ec();
        auto const transport = con->get_transport_ec();
        bool const normal = !error || error == websocketpp::transport::error::eof;
        bool const reset = transport == boost::asio::error::connection_reset;
        std::string const reason = transport ? transport.message() : error.message();
        log_line(*log, normal ? 60 : reset ? 50 : 20, "WebSocket connection closed", normal ? "" : ": ",
                 normal ? "" : reason, " (close code ", con->get_remote_close_code(), ")\n");
    }
}

void websocket_bridge::impl::on_fail(connection_hdl hdl) {
    websocketpp::lib::error_code ec;
    auto con = server.get_con_from_hdl(hdl, ec);
    log_line(*log, 20, "connection failed while the handshake was being processed", con ? ": " : "",
             con ? con->get_ec().message() : "", ".\n");
}

void websocket_bridge::impl::on_message(connection_hdl hdl, ws_server::message_ptr message) {
    guarded(server, hdl, *log, "Relaying a browser message", [&] { relay_message(hdl, message); });
}

void websocket_bridge::impl::relay_message(connection_hdl const& hdl, ws_server::message_ptr const& message) {
    if (log->should_log(60))
        log->write(60, "> \"" + escape_payload(message->get_payload()) + "\"\n");
    auto it = sessions.find(hdl);
    if (it == sessions.end()) {
        log_line(*log, 20,
                 "Failed to process an incoming message. Websocket is in illegal state. No client available for "
                 "session\n");
        return;
    }
    it->second->push(std::move(message->get_raw_payload()));
}

websocket_bridge::websocket_bridge(bridge_configuration configuration)
    : impl_(std::make_unique<impl>(std::move(configuration))) {}

websocket_bridge::~websocket_bridge() = default;

} // namespace tollary::plugin::pennork_websocket
