/*
 * Manages the link to an MVCP server across reconnects and runs the owner's handlers as serializer
 * tasks. Requests go to the current factory, which sends or buffers them. Messages that belong to
 * no request, losses and failed attempts come back through callbacks_, are posted to the
 * serializer and end in the handle functions. After a loss or failure the owner's handler decides
 * whether the same connector is tried again after a delay. connect() must run before requests are
 * queued, since it creates the factory.
 */
#include "mvcp/mvcp_connection.hpp"

#include <charconv>
#include <iostream>

#include "kerrow/log/quote_for_log.hpp"
#include "mvcp/command_line.hpp"
#include "trevo/document_lock.hpp"

namespace tollary::plugin::mvcp {

namespace {
constexpr char const* serialized_task_name = "Serialized MVCP callback.";

// 0 when the text is no port number.
int parse_port(std::string const& text) {
    int port = 0;
    auto const [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
    // Trailing characters count as an error: "5250" gives 5250, while "5250x", "-1" and "70000"
    // all give 0.
    if (ec != std::errc() || end != text.data() + text.size() || port < 1 || port > 65535) return 0;
    return port;
}
} // namespace

mvcp_connection::mvcp_connection(trevo::node handler, std::shared_ptr<kerrow::asyncore> loop,
                                 std::shared_ptr<kerrow::task_serializer> serializer, message_handler on_message,
                                 problem_handler on_lost, problem_handler on_failed, kerrow::logger_ptr logger)
    : loop_(std::move(loop)), serializer_(std::move(serializer)), callbacks_(std::make_shared<mvcp_callback_wrapper>()),
      retry_(std::make_shared<try_retry_manager>()), guard_(std::in_place), handler_(std::move(handler)),
      logger_(std::move(logger)), on_message_(std::move(on_message)), on_lost_(std::move(on_lost)),
      on_failed_(std::move(on_failed)) {
    // Each binding runs as a task of the serializer, and only while this
    // connection lives.
    auto const flag = guard_->get_flag();
    // status and lines are captured by copy because the task runs later, when the references given
    // here may be gone. The same holds for connector and reason below.
    callbacks_->on_message = [this, flag](std::string const& status, std::vector<std::string> const& lines) {
        post(flag.bind([this, status, lines] { handle_message(status, lines); }));
    };
    callbacks_->on_lost = [this, flag](kerrow::connector_ptr const& c, std::string const& reason) {
        post(flag.bind([this, c, reason] { handle_connection_lost(c, reason); }));
    };
    callbacks_->on_failed = [this, flag](kerrow::connector_ptr const& c, std::string const& reason) {
        post(flag.bind([this, c, reason] { handle_connection_failed(c, reason); }));
    };
}

mvcp_connection::~mvcp_connection() {
    if (logger_ && logger_->should_log(95)) logger_->stream(95) << " ~mvcp_connection.\n";
    // Goes first, so that tasks already waiting in the serializer no longer reach this object
    // while the rest is taken down.
    guard_.reset();
    // Drops waiting requests without calling their reply functions.
    if (factory_) factory_->clear_queues();
    factory_.reset();
    if (connector_) {
        if (logger_ && logger_->should_log(95)) logger_->stream(95) << "Closing connection to MVCP server.\n";
        connector_->close();
    }
}

// Without a serializer the event is dropped; it is not run directly on the calling thread.
void mvcp_connection::post(std::function<void()> f) const {
    if (serializer_) serializer_->add_task(std::move(f), serialized_task_name);
}

// Starts afresh with a new factory and connector, also when a connection already exists. The old
// connector is closed and replaced, so a reconnect still scheduled for it finds that it is no
// longer the current one.
void mvcp_connection::connect() {
    auto next = std::make_shared<mvcp_factory>(callbacks_, logger_);
    if (factory_) {
        // Requests that never reached a protocol move to the new factory and are sent once it
        // connects. Those already handed to the old protocol are failed by abandon(), because
        // their replies can no longer come.
        next->adopt_buffer(factory_->take_buffer());
        factory_->abandon();
    }
    if (connector_) connector_->close();
    connector_.reset();
    // Set before the port is checked, so that after an invalid port further requests, and the
    // adopted ones, wait in this factory for the next connect().
    factory_ = next;
    int const port = parse_port(port_);
    if (port == 0) {
        // Reported like a refused connection, so the owner's failed handler
        // writes the status.
        std::string const reason = "invalid port '" + port_ + "'";
        // There is no connector to pass. Should the handler ask for a retry, reconnect() gets null
        // and does nothing; only another connect() helps.
        callbacks_->on_failed(nullptr, reason);
        return;
    }
    connector_ = kerrow::connect_tcp(*loop_, factory_, hostname_, port);
}

// A command goes out as one line, so a line break inside it would make the server see two commands
// and answer twice, and later replies would go to the wrong requesters. The requester hears of the
// refusal at once, within the queueing call.
bool mvcp_connection::refuse_if_breaking(mvcp_request const& request) const {
    if (!breaks_line(request.command)) return false;
    if (logger_ && logger_->should_log(20))
        logger_->stream(20) << "Not sending an MVCP command that holds CR, LF or NUL: "
                            << kerrow::quote_for_log(request.command) << "\n";
    request.fail(refused_line_status);
    return true;
}

void mvcp_connection::queue_request(std::string command, reply_function on_reply) {
    auto r = mvcp_request::collected(std::move(command), std::move(on_reply));
    if (refuse_if_breaking(r)) return;
    if (factory_) factory_->queue_request(std::move(r));
}

void mvcp_connection::queue_line_request(std::string command, line_function on_line) {
    auto r = mvcp_request::by_line(std::move(command), std::move(on_line));
    if (refuse_if_breaking(r)) return;
    if (factory_) factory_->queue_line_request(std::move(r));
}

void mvcp_connection::clear_command_queue() {
    if (factory_) factory_->clear_queues();
}

void mvcp_connection::set_connected(bool connected, bool take_lock) {
    if (!handler_) return;
    // The optional keeps the lock until the function returns, so it covers the attribute change.
    // With take_lock false none is taken here.
    std::optional<trevo::document_lock> lock;
    if (take_lock) lock.emplace(handler_->get_document());
    handler_->set_attribute("connected", connected ? "yes" : "no");
}

void mvcp_connection::set_status_good() {
    if (!serializer_) return;
    serializer_->add_task(
        [handler = handler_] {
            if (handler) handler->set_attribute("status", "good");
        },
        "Set MVCP connection status good.");
}

void mvcp_connection::set_status_error(std::string const& text) {
    if (logger_ && logger_->should_log(20)) logger_->stream(20) << text << ".\n";
    if (!serializer_) return;
    serializer_->add_task(
        [handler = handler_, text] {
            if (handler) handler->set_attribute("status", "error: " + text);
        },
        "Set MVCP connection status error.");
}

void mvcp_connection::handle_message(std::string const& status_line, std::vector<std::string> const& lines) {
    // An unrequested message shows that the server is talking, so the retry count starts over.
    retry_->reset();
    if (on_message_) on_message_(status_line, lines);
}

void mvcp_connection::handle_connection_lost(kerrow::connector_ptr const& connector, std::string const& reason) {
    handle_connection_problem(connector, reason, false);
}

void mvcp_connection::handle_connection_failed(kerrow::connector_ptr const& connector, std::string const& reason) {
    handle_connection_problem(connector, reason, true);
}

void mvcp_connection::handle_connection_problem(kerrow::connector_ptr const& connector, std::string const& reason,
                                                bool failed) {
    // Advanced before the handler runs, so the delay used below already counts this problem.
    retry_->next_try();
    // The handler gets this by reference and has to set it to true to get another attempt; one
    // that leaves it alone ends the retries. Without a handler the problem is printed and a retry
    // always follows.
    bool retry = false;
    auto const& handler = failed ? on_failed_ : on_lost_;
    if (handler) {
        handler(reason, retry);
    } else {
        std::cout << (failed ? "mvcp_connection failed: " : "mvcp_connection lost: ") << reason << std::endl;
        retry = true;
    }
    if (retry) schedule_reconnect(connector);
}

void mvcp_connection::schedule_reconnect(kerrow::connector_ptr const& connector) {
    if (logger_ && logger_->should_log(95))
        logger_->stream(95) << "Will retry connection in '" << retry_->interval << "' seconds.\n";
    if (!serializer_ || !guard_) return;
    auto const delay = kerrow::timedelta::seconds(static_cast<std::int64_t>(retry_->interval));
    // Held weakly, so that the waiting task does not keep a replaced connector alive.
    std::weak_ptr<kerrow::connector_base> weak = connector;
    serializer_->add_delayed_task(guard_->get_flag().bind([this, weak] { reconnect(weak.lock()); }),
                                  "Reconnect mvcp server", delay);
}

void mvcp_connection::reconnect(kerrow::connector_ptr const& connector) {
    // A connector that connect() replaced stays closed.
    if (connector && connector == connector_) connector->retry();
}

} // namespace tollary::plugin::mvcp
