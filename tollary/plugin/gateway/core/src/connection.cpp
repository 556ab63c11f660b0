#include "plexogateway/connection.hpp"

#include <limits>
#include <stdexcept>
#include <vector>

#include "kerrow/core/utf16.hpp"
#include "kerrow/log/held_back_text.hpp"
#include "kerrow/log/quote_for_log.hpp"
#include "kerrow/time/clock.hpp"
#include "plexogateway/configurationmgr.hpp"
#include "plexogateway/connectionmgr.hpp"
#include "plexogateway/dispatcher.hpp"
#include "plexogateway/failure_of.hpp"
#include "plexogateway/logger.hpp"
#include "plexogateway/messagefactory.hpp"
#include "plexogateway/parsermgr.hpp"
#include "plexogateway/trace_error.hpp"
#include "trevo/document_lock.hpp"

namespace plexogateway {

namespace {

constexpr double read_timeout_seconds = 0.5;
constexpr std::size_t big_message = 100000;

void report_error(std::string const& text) {
    if (auto c = configurationmgr::get()) c->report_event_to_trevo(gw_trevo_log_level::error, text, "PlexoGateway", "");
}

void log_info(std::string const& text) {
    if (auto l = log::logger::get()) l->log(text);
}

} // namespace

bool is_true(std::string const& text) { return text == "yes" || text == "true" || text == "True"; }

// -- writer -------------------------------------------------------------------

void message_writer::put_bytes(std::string_view text) {
    if (text.empty()) return;
    std::streamsize written = 0;
    std::streamsize wanted = 0;
    if (utf16_) {
        std::u16string const units = kerrow::utf8_to_utf16(text);
        std::vector<char> bytes;
        bytes.reserve(units.size() * 2);
        for (char16_t u : units) {
            bytes.push_back(static_cast<char>(u >> 8));
            bytes.push_back(static_cast<char>(u & 0xff));
        }
        wanted = static_cast<std::streamsize>(bytes.size());
        written = buf_.sputn(bytes.data(), wanted);
    } else {
        wanted = static_cast<std::streamsize>(text.size());
        written = buf_.sputn(text.data(), wanted);
    }
    if (written != wanted)
        throw std::runtime_error("write failed after " + std::to_string(written) + " of " + std::to_string(wanted) +
                                 " bytes: " + buf_.failure());
}

std::string message_writer::write(message const& m) {
    std::string_view const text = m.msg();
    auto const p = text.find(placeholder);
    if (p == std::string_view::npos) {
        put_bytes(text);
        return {};
    }
    // The placeholder never goes out: an id where both the connection and
    // the message ask for one, else the element is left out.
    put_bytes(text.substr(0, p));
    std::string id;
    if (inject_ && m.inject_message_id()) {
        counter_ = counter_ == std::numeric_limits<std::int32_t>::max() ? 1 : counter_ + 1;
        id = std::to_string(counter_);
        put_bytes("<messageID>" + id + "</messageID>");
    }
    put_bytes(text.substr(p + placeholder.size()));
    return id;
}

// -- connection ---------------------------------------------------------------

connection::connection(int socket, connectionpoint_ptr const& point, bool log_internal_messages,
                       connectionmgr* owner)
    : actor_impl(point->actor_type), owner_(owner), socket_(socket), remote_ip_(point->ip), remote_port_(point->port),
      parser_type_(point->parser_type), guard_key_(point->statemachine_key),
      log_internal_messages_(log_internal_messages), buf_(socket),
      parser_(parsermgr::get() ? parsermgr::get()->create_parser(parser_type_) : nullptr),
      utf16_(parser_ && parser_->get_encoding() == "UTF-16"), writer_(buf_, utf16_, point->inject_message_id),
      listener_(*this), worker_(*this) {
    buf_.setTimeout(read_timeout_seconds);
}

connection::~connection() { stop_and_join_threads(); }

void connection::start() {
    if (auto s = statemgr::get())
        if (s->has_statemachine(guard_key_)) guard_ = s->get_statemachine(guard_key_);
    set_listener_delegate(&listener_);
    set_worker_delegate(&worker_);
}

void connection::signal_shutdown() {
    stopping_.store(true);
    listener_.stop();
    worker_.stop();
    // A worker waiting for the answer to its last request would otherwise
    // sit out the request time-out while the rest of the stop goes on.
    if (guard_) guard_->shut_down();
}

void connection::stop_and_join_threads() {
    stopping_.store(true);
    buf_.shutdown();
    // A worker waiting on the guard for an answer returns at once, before
    // anything waits for the threads: the listener may be held up by that
    // worker (its inbox full) and would not get to shut the guard itself.
    if (guard_) guard_->shut_down();
    listener_.stop_and_join_thread();
    worker_.stop_and_join_thread();
}

connectionmgr* connection::manager(std::shared_ptr<connectionmgr>& held) const {
    if (owner_) return owner_;
    held = connectionmgr::get();
    return held.get();
}

void connection::exit() {
    if (stopping_.load()) return;
    std::shared_ptr<connectionmgr> held;
    if (connectionmgr* m = manager(held))
        m->remove_connection(this);
    else
        trace_error("Connection manager unavailable.");
}

bool connection::should_report(message const& m) const {
    if (log_internal_messages_) return true;
    return !m.message_type().starts_with("heartbeat") && !get_type().starts_with("controller-client");
}

// -- listener -----------------------------------------------------------------

void connection::listener::fail(std::string const& text) {
    trace_error(text);
    report_error(text);
}

void connection::listener::run() {
    if (!c_.parser_) {
        fail("connection_listener_loop failed: No parser has been initialized for this connection instance.");
    } else {
        try {
            c_.parser_->set_callback(this);
            while (!should_end() && !c_.buf_.bad()) {
                if (c_.parser_->feed(c_.buf_)) continue;
                // The end of input that stopping the connection causes is no fault.
                if (c_.stopping_.load()) break;
                std::string const peer = this->peer();
                if (c_.buf_.bad()) {
                    // The input is over. The peer closing its end is how a
                    // connection ordinarily ends; a socket error is traced.
                    if (c_.buf_.error() != 0) trace_error("Connection ended: " + c_.buf_.failure() + peer);
                    break;
                }
                // A parser's error may quote what the peer sent: one log
                // line whatever it holds. Junk sent a byte at a time is an
                // error a read: at most a line a second, with the count of
                // those held back.
                std::string const error = kerrow::escaped_for_log(c_.parser_->get_error(), kerrow::log_escape::text);
                std::uint64_t held = 0;
                if (parse_errors_.admit("parse", kerrow::get_system_clock()->monotonic(), held))
                    trace_error(error + peer + kerrow::held_back_text(held));
                if (report_parse_errors_) {
                    report_parse_errors_ = false;
                    report_error(error);
                }
            }
        } catch (tollary::trevo::lock_wait_abandoned const&) {
            throw; // stopped by its joiner: no failure
        } catch (std::exception const& e) {
            std::string const text = std::string("connection_listener_loop failed: ") + e.what();
            trace_error(text + "\n");
            report_error(text);
        } catch (...) {
            std::string const text = "connection_listener_loop failed: unknown exception";
            trace_error(text + "\n");
            report_error(text);
        }
    }
    get_consumer().stop();
    if (c_.guard_) c_.guard_->shut_down();
}

std::string connection::listener::peer() const {
    return " (connection with " + c_.remote_ip_ + ":" + c_.remote_port_ + ", actor type '" + c_.get_type() + "')";
}

void connection::listener::message_parsed(std::string const& text, extractlist_ptr extracts) {
    if (should_end() || text.empty()) return;
    if (!extracts) {
        fail("connection: received empty extract list from mosreader");
        return;
    }
    // Whatever serving the message throws (a connector, a plug-in's inbox,
    // the tree) fails that message alone: one line, the protocol's error
    // answer, and the next message is read.
    std::string const failure = failure_of([&] { serve(text, extracts); });
    if (!failure.empty()) {
        std::uint64_t held = 0;
        if (parse_errors_.admit("serve", kerrow::get_system_clock()->monotonic(), held))
            trace_error(kerrow::escaped_for_log("connection: failed to serve a message of type '" +
                                                    extracts->get("message_type") + "': " + failure,
                                                kerrow::log_escape::text) +
                        peer() + kerrow::held_back_text(held));
        answer_error(*extracts, failure);
    }
    received(extracts->get("message_type"));
    report_parse_errors_ = true;
}

void connection::listener::message_refused(std::string const& reason, extractlist_ptr extracts) {
    if (should_end() || !extracts) return;
    answer_error(*extracts, reason);
    // The peer did answer, if not readably.
    received(extracts->get("message_type"));
}

void connection::listener::received(std::string const& type) {
    if (!c_.guard_) return;
    if (c_.log_internal_messages_)
        log_info("state_machine notified about received response message of type: '" + type + "'.");
    c_.guard_->received_message(type);
}

void connection::listener::answer_error(extractlist_interface const& of, std::string const& reason) {
    std::string const failure = failure_of([&] {
        message_ptr answer = c_.parser_->error_answer(of, reason);
        if (!answer) return;
        answer->add_extract("disable_connection_state", "true");
        c_.put(answer);
    });
    if (!failure.empty()) trace_error("connection: failed to answer an error: " + failure + peer());
}

void connection::listener::serve(std::string const& text, extractlist_ptr const& extracts) {
    if (extracts->get("message_type").empty()) extracts->add("message_type", "default");
    extracts->add("actor_type", c_.get_type());
    extracts->add("source_ip", c_.remote_ip_);
    // Several connections may come from one address: an answer names this one.
    extracts->add("source_port", c_.remote_port_);
    auto factory = messagefactory::get();
    if (!factory) return;
    message_ptr m = factory->create_message(text, extracts);
    if (!m) return;
    if (c_.should_report(*m)) {
        std::shared_ptr<connectionmgr> held;
        if (connectionmgr* mgr = c_.manager(held)) mgr->message_received_ok(m, c_.get_type(), c_.remote_ip_);
    }
    if (auto d = dispatcher::get()) d->dispatch(m);
}

// -- worker -------------------------------------------------------------------

void connection::worker::send(message_ptr const& m) {
    if (m->msg().size() > big_message) log_info("Info: Sending big message larger than 200K bytes.");
    std::string const id = c_.writer_.write(*m);
    if (c_.should_report(*m)) {
        std::shared_ptr<connectionmgr> held;
        if (connectionmgr* mgr = c_.manager(held)) mgr->message_sent_ok(m, c_.get_type(), c_.remote_ip_, id);
    }
    if (!c_.guard_) return;
    std::string const type = m->message_type();
    if (c_.log_internal_messages_) log_info("'state_machine' notified about sent message of type: '" + type + "'.");
    c_.guard_->sent_message(type, is_true(m->get_extract("disable_connection_state")));
    if (c_.log_internal_messages_) log_info("'state_machine' released after sending message of type: '" + type + "'");
}

void connection::worker::run() {
    if (!c_.parser_) {
        std::string const text =
            "connection_worker_loop failed: No parser has been initialized for this connection instance.";
        trace_error(text);
        report_error(text);
        return;
    }
    try {
        while (!should_end()) {
            message_ptr m;
            try {
                m = wait_for_new_message();
            } catch (messagequeue_interrupted const&) {
                break;
            }
            if (m) send(m);
        }
    } catch (tollary::trevo::lock_wait_abandoned const&) {
        throw; // stopped by its joiner: no failure
    } catch (std::exception const& e) {
        fail(std::string("connection_worker_loop failed: ") + e.what());
    } catch (...) {
        fail("connection_worker_loop failed: unknown exception");
    }
}

void connection::worker::fail(std::string const& text) {
    trace_error(text + "\n");
    report_error(text);
    // The connection ends: the listener sees the socket close, and the
    // inbox stops taking messages nobody would write.
    c_.buf_.shutdown();
    get_consumer().stop();
}

} // namespace plexogateway
