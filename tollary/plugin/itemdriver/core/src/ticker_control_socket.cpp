#include "itemdriver/ticker_control_socket.hpp"

#include <algorithm>
#include <charconv>
#include <sstream>

#include "kerrow/async/asyncore.hpp"
#include "kerrow/log/scoped_time_check.hpp"
#include "trevo/document.hpp"
#include "trevo/document_lock.hpp"

namespace tollary::plugin {

namespace {

constexpr std::int32_t last_id = 2147483646;

// 0 when the text is no port number.
int port_number(std::string const& text) {
    int port = 0;
    auto const [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
    if (ec != std::errc() || end != text.data() + text.size() || port < 1 || port > 65535) return 0;
    return port;
}

} // namespace

std::int32_t next_command_id(std::int32_t current) noexcept { return (current < last_id ? current : 0) + 1; }

ticker_control_socket::ticker_control_socket(schedule::sequencer const& engine, trevo::node settings,
                                             std::weak_ptr<ticker_event_interface> receiver, std::string port,
                                             kerrow::logger_ptr logger)
    : ticker_control(engine, std::move(settings), std::move(receiver), std::move(logger)), port_(std::move(port)) {}

ticker_control_socket::~ticker_control_socket() = default;

// -- command lines ------------------------------------------------------------

kerrow::message ticker_control_socket::header(char const* command) {
    next_id_ = next_command_id(next_id_);
    kerrow::message m(std::to_string(next_id_));
    m.add_field("on_ticker").add_field(ticker()).add_field(command);
    return m;
}

void ticker_control_socket::send_message(kerrow::message const& m) { send_text(m.text() + "\r\n"); }

void ticker_control_socket::send_text(std::string const& text) {
    // After close() the protocol may still look usable until its
    // connection_lost comes round the loop; a line written then is lost.
    if (!closed_ && protocol_ && protocol_->usable()) {
        protocol_->send(text);
        return;
    }
    if (mode() == "test") {
        record_sent_text(text);
        return;
    }
    // The connection is made and its protocol built, but connection_made
    // has not come yet: the line goes with the ones buffered before, on
    // that connection, rather than starting a second one.
    bool const awaiting = !closed_ && protocol_ && protocol_->awaiting_connection();
    if (!awaiting) connect_now(true);
    std::size_t const buffered = awaiting ? protocol_->pending_size() : pending_.size();
    if (text.size() > pending_limit - std::min(buffered, pending_limit)) {
        if (logger()->should_log(20))
            logger()->stream(20) << "Ticker service not connected and " << buffered
                 << " bytes already buffered. Dropping: " << quoted_log_form(text) << "\n";
        return;
    }
    if (awaiting)
        protocol_->add_pending(text);
    else
        pending_ += text;
    if (logger()->should_log(95))
        logger()->stream(95) << "Is connecting. Buffering: " << quoted_log_form(text) << "\n";
}

void ticker_control_socket::AddTicker(std::string const&) {
    kerrow::message m("*");
    m.add_field("AddTicker").add_field(ticker());
    send_message(m);
}

void ticker_control_socket::SetNextGroup(std::string const& group) {
    send_message(header("SetNextGroup").add_field(group));
}

void ticker_control_socket::AddGroupAfterGroup(std::string const& after, std::string const& group) {
    send_message(header("AddGroupAfterGroup").add_field(after).add_field(group));
}

void ticker_control_socket::AddGroupToRunOncePriorityQueue(std::string const& group) {
    send_message(header("AddGroupToRunOncePriorityQueue").add_field(group));
}

void ticker_control_socket::AddGroupFromText(std::string const& t1, std::string const& t2, std::string const& t3,
                                             std::string const& t4, std::string const& t5, std::string const& t6,
                                             std::string const& t7, std::int32_t n, std::string const& t8,
                                             std::string const& t9) {
    kerrow::message m = header("AddGroupFromText");
    m.add_field(t1).add_field(t2).add_field(t3).add_field(t4).add_field(t5).add_field(t6).add_field(t7);
    m.add_field(std::to_string(n)).add_field(t8).add_field(t9);
    send_message(m);
}

void ticker_control_socket::Flush() { send_message(header("Flush")); }

void ticker_control_socket::AddGroupAfterCurrent(std::string const& group) {
    send_message(header("AddGroupAfterCurrent").add_field(group));
}

void ticker_control_socket::ClearAll() { send_message(header("ClearAll")); }

void ticker_control_socket::DeleteGroupWhenInactive(std::string const& group) {
    send_message(header("DeleteGroupWhenInactive").add_field(group));
}

void ticker_control_socket::AddTTLGroupFromText(std::string const& t1, std::string const& t2, std::string const& t3,
                                                std::string const& t4, std::string const& t5, std::string const& t6,
                                                std::string const& t7, std::int32_t n, std::string const& t8,
                                                std::string const& t9, std::int32_t m) {
    kerrow::message line = header("AddTTLGroupFromText");
    line.add_field(t1).add_field(t2).add_field(t3).add_field(t4).add_field(t5).add_field(t6).add_field(t7);
    line.add_field(std::to_string(n)).add_field(t8).add_field(t9).add_field(std::to_string(m));
    send_message(line);
}

void ticker_control_socket::AddPriorityGroup(std::string const& group) {
    send_message(header("AddPriorityGroup").add_field(group));
}

void ticker_control_socket::SetIcons(std::map<std::string, std::pair<std::string, std::string>> const&) {
    if (logger()->should_log(30)) logger()->write(30, "SetIcons(): Not supported\n");
}

void ticker_control_socket::SetDesigns(std::map<std::string, std::string> const&) {
    if (logger()->should_log(30)) logger()->write(30, "SetDesigns(): Not supported\n");
}

bool ticker_control_socket::Jump(std::string const& group) {
    kerrow::scoped_time_check const guard("ticker: Jump", 100000, logger());
    SetNextGroup(std::string(group));
    return true;
}

void ticker_control_socket::set_loop(std::string const& mode) {
    kerrow::message m = header("set_loop");
    if (mode != "yes" && mode != "no") {
        if (logger()->should_log(20))
            logger()->stream(20) << "Unsupported loop mode: '" << mode << "'. Supported yes|no\n";
        return;
    }
    send_message(m.add_field(mode));
    set_loop_state(mode);
}

void ticker_control_socket::pause_ticker() {
    send_message(header("pause_ticker"));
    set_ticker_state("paused");
}

void ticker_control_socket::continue_ticker() {
    send_message(header("continue_ticker"));
    set_ticker_state("running");
}

// -- the connection -----------------------------------------------------------

bool ticker_control_socket::connect(std::string const& host, bool asynchronous) {
    set_host(host);
    if (mode() != "test") connect_now(asynchronous);
    return true;
}

void ticker_control_socket::connect_now(bool asynchronous) {
    if (connecting_ || closed_) return;
    connecting_ = true;
    if (connector_) {
        connector_->close();
        connector_.reset();
    }
    asynchronous_ = asynchronous;
    schedule::sequencer const engine(this->engine());
    if (!engine) return;
    kerrow::asyncore& loop = engine.main_asyncore();
    int const port = port_number(port_);
    if (port == 0) {
        // Reported as a failed attempt, at the time an attempt would be:
        // after the line that started it has been buffered.
        std::string const reason = "invalid port '" + port_ + "'";
        if (!asynchronous) return client_connection_failed(nullptr, reason);
        std::weak_ptr<ticker_control_socket> const weak = weak_from_this();
        loop.add_task(
            [weak, reason] {
                if (auto self = weak.lock()) self->client_connection_failed(nullptr, reason);
            },
            "ticker service port refused");
        return;
    }
    if (asynchronous) {
        connector_ = kerrow::connect_tcp(loop, shared_from_this(), host(), port);
    } else {
        kerrow::blocking_connect_tcp(loop, shared_from_this(), host(), port,
                                     kerrow::timedelta::seconds(blocking_connect_seconds));
    }
}

kerrow::protocol_ptr ticker_control_socket::build_protocol() {
    if (logger()->should_log(80)) logger()->write(80, "Creating new ticker service protocol.\n");
    protocol_ = std::make_shared<ticker_service_protocol>(pending_, shared_from_this(), logger());
    reset_connection();
    {
        trevo::document_lock const lock(settings()->get_document());
        settings()->set_attribute("status", "connected");
        settings()->set_attribute("mode", "enabled");
    }
    return protocol_;
}

void ticker_control_socket::client_connection_failed(kerrow::connector_ptr const& connector,
                                                     std::string const& reason) {
    // A stopped attempt never calls back; one that is not the current
    // asynchronous attempt is stale.
    if (closed_) return;
    if (asynchronous_ && connector && connector != connector_) return;
    connection_failed(reason);
}

void ticker_control_socket::connection_failed(std::string const& reason) {
    next_id_ = 0;
    reset_connection();
    trevo::document_lock const lock(settings()->get_document());
    settings()->set_attribute("status", "error: Connection to ticker service failed:error: " + reason);
    protocol_.reset();
}

void ticker_control_socket::reset_connection() {
    connecting_ = false;
    pending_.clear();
}

void ticker_control_socket::disconnect() {
    if (!asynchronous_) {
        if (protocol_) protocol_->lose_connection();
    } else if (connector_) {
        if (logger()->should_log(45)) logger()->write(45, "Closing connection to ticker service\n");
        connector_->close();
        connector_.reset();
    }
    reset_connection();
}

void ticker_control_socket::close() {
    disconnect();
    closed_ = true;
    // The connection may end later (or, with the engine stopping, never):
    // the protocol must not keep this client alive meanwhile.
    if (protocol_) protocol_->release_owner();
}

bool ticker_control_socket::is_connected() {
    if (mode() == "test") return true;
    if (protocol_) return protocol_->connected();
    return connecting_;
}

} // namespace tollary::plugin
