/*
 * Listens on the configured port over IPv4 and, where the system allows it, IPv6, and gives
 * accepted sockets to connection objects. The constructor reads the settings, binds and starts one
 * accept per acceptor; a finished accept leads to the next one, at once or after a pause, unless
 * it was cancelled. The state lives in a shared listener object whose set owns the running
 * connections, while asynchronous handlers hold the listener weakly, so destroying the actor ends
 * the service. Progress and errors show in a status attribute.
 */
#include "cuewatch/cuewatch.hpp"

#include <charconv>
#include <chrono>

#include <boost/asio/ip/v6_only.hpp>
#include <boost/system/system_error.hpp>

#include "cuewatch/cuewatch_connection.hpp"
#include "kerrow/core/error_text.hpp"
#include "kerrow/log/held_back_text.hpp"
#include "kerrow/time/clock.hpp"
#include "trevo/document_lock.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/text.hpp"

namespace tollary::plugin {

namespace {

namespace tu = trevo::treeutil;
namespace asio = boost::asio;
using tcp = asio::ip::tcp;

void log(kerrow::logger_ptr const& logger, int level, std::string const& text) {
    if (logger && logger->should_log(level)) logger->write(level, text);
}

std::string trimmed(std::string const& text) {
    auto const first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    // For " 4464\n" the first kept character is at 1 and the last at 4, so 4 - 1 + 1 = 4
    // characters are taken.
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

void check(boost::system::error_code const& ec, char const* what) {
    if (ec) throw boost::system::system_error(ec, what);
}

// One accept is pending per acceptor. Its handler owns the new connection until that goes into the
// set, but holds the listener weakly: a strong reference would keep the acceptor alive through its
// own pending operation.
void start_accept(std::shared_ptr<cuewatch_listener> const& listener, bool v6) {
    tcp::acceptor& acceptor = v6 ? listener->v6 : listener->v4;
    auto connection = std::make_shared<cuewatch_connection>(listener);
    std::weak_ptr<cuewatch_listener> const weak = listener;
    acceptor.async_accept(connection->socket(), [weak, connection, v6](boost::system::error_code const& ec) {
        auto const l = weak.lock();
        if (!l || ec == asio::error::operation_aborted) return;
        if (ec) {
            // A passing shortage (descriptors, memory) must not end the
            // service: accept again after a short pause.
            kerrow::accept_retry& retry = v6 ? l->retry_v6 : l->retry_v4;
            std::uint64_t held = 0;
            // report() decides on the log line and the status alone. The pause below is taken
            // either way, since a lasting shortage would otherwise make accepts fail over and over
            // without a break.
            if (retry.report(held)) {
                log(l->logger, 30,
                    "Error while accepting connection: " + ec.message() + kerrow::held_back_text(held) + "\n");
                l->set_status("error: Error while accepting connection");
            }
            retry.after_pause([weak, v6] {
                if (auto const again = weak.lock()) start_accept(again, v6);
            });
            return;
        }
        if (!kerrow::accept_retry::leaves_reserve()) {
            // The process is short of descriptors: this one goes back, and
            // accepting waits a little.
            kerrow::accept_retry& retry = v6 ? l->retry_v6 : l->retry_v4;
            std::uint64_t held = 0;
            if (retry.report(held))
                log(l->logger, 30,
                    "Connection refused: too few descriptors left" + kerrow::held_back_text(held) + "\n");
            boost::system::error_code ignored;
            connection->socket().close(ignored);
            retry.after_pause([weak, v6] {
                if (auto const again = weak.lock()) start_accept(again, v6);
            });
            return;
        }
        // Checked before the insert, so the set never holds more than max_connections. Unlike a
        // shortage, a full set needs no pause: the next accept is started below straight away.
        if (l->connections.size() >= cuewatch_listener::max_connections) {
            // Refused at once: the peer sees its connection end.
            std::uint64_t held = 0;
            if (l->refusals.admit("refused", kerrow::get_system_clock()->monotonic(), held)) {
                boost::system::error_code ignored;
                auto const peer = connection->socket().remote_endpoint(ignored);
                log(l->logger, 30,
                    "Connection from " + (ignored ? std::string("(unknown)") : endpoint_text(peer)) +
                        " refused: " + std::to_string(cuewatch_listener::max_connections) + " connections are open" +
                        kerrow::held_back_text(held) + "\n");
            }
            boost::system::error_code ignored;
            connection->socket().close(ignored);
        } else {
            // Inserted before start(), because start() may already end the connection and take it
            // out of the set; the other order would put an ended one back in.
            l->connections.insert(connection);
            // Whatever its start throws ends this connection alone; the
            // acceptor goes on.
            try {
                connection->start();
            } catch (...) {
                log(l->logger, 20,
                    "cuewatch: could not start a connection: " + kerrow::error_text(std::current_exception()) + "\n");
                l->remove(connection);
            }
        }
        start_accept(l, v6);
    });
}

} // namespace

cuewatch_listener::cuewatch_listener(asio::io_context& io_, schedule::sequencer const& engine_, trevo::node handler_,
                                     kerrow::logger_ptr logger_)
    : io(io_),
      engine(engine_.get_weak_reference()),
      handler(std::move(handler_)),
      logger(std::move(logger_)),
      v4(io_),
      v6(io_),
      retry_v4(io_.get_executor()),
      retry_v6(io_.get_executor()) {}

void cuewatch_listener::set_status(std::string const& status) const {
    // Callers such as execute_command already hold this document's lock, so the lock has to let
    // the same thread take it again.
    trevo::document_lock const lock(handler->get_document());
    // The same status again changes nothing in the tree (and tells no
    // listener), however many lines set it.
    if (handler->get_attribute("status") == status) return;
    handler->set_attribute("status", status);
}

// Erasing may drop the last reference: a caller that still uses the connection afterwards has to
// hold it itself.
void cuewatch_listener::remove(std::shared_ptr<cuewatch_connection> const& c) { connections.erase(c); }

cuewatch::cuewatch(schedule::sequencer const& engine, trevo::node const& settings)
    : actor_impl(settings),
      listener_(std::make_shared<cuewatch_listener>(engine.asio(), engine, settings, engine.get_logger(settings))) {
    cuewatch_listener& l = *listener_;
    // An IPv4 failure leaves the constructor as an exception through check(). A mistake in the
    // settings only sets the status and returns, which leaves an object that listens on nothing.
    boost::system::error_code ec;
    l.v4.open(tcp::v4(), ec);
    check(ec, "open");

    std::string const port_text = trimmed(tu::acquire_child_element_text(settings, "port", ""));
    if (port_text.empty()) {
        log(l.logger, 95, "Port not defined\n");
        l.set_status("error: Port not defined");
        return;
    }
    std::int32_t port = 0;
    auto const [end, parse_error] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
    // Both conditions matter: "44x" parses as 44 but stops before the end, and "99999999999"
    // overflows, so it is reported as not an integer rather than out of range. "-1" gets through
    // to the range check.
    if (parse_error != std::errc() || end != port_text.data() + port_text.size()) {
        log(l.logger, 30, "Port is not an integer\n");
        l.set_status("error: Port is not an integer");
        return;
    }
    // Refused rather than taken modulo 65536: 70000 is no port of 4464.
    if (port < 0 || port > 65535) {
        log(l.logger, 30, "Port out of range\n");
        l.set_status("error: Port out of range");
        return;
    }
    // Has to be set before the first start_accept, because a connection copies the text when it is
    // made.
    trevo::node const reply = tu::get_entry(settings, "user_defined_reply/reply_text_ok");
    if (reply) l.reply_text = tu::simple_flatten(reply);
    l.set_status("uninitialized");

    l.v4.set_option(tcp::acceptor::reuse_address(true), ec);
    l.v4.bind(tcp::endpoint(asio::ip::address_v4::any(), static_cast<unsigned short>(port)), ec);
    check(ec, "bind");
    l.v4.listen(asio::socket_base::max_listen_connections, ec);
    check(ec, "listen");
    unsigned short const bound = l.v4.local_endpoint(ec).port();
    start_accept(listener_, false);

    // Port 0 asks the system for one: IPv6 takes the same.
    try {
        l.v6.open(tcp::v6(), ec);
        check(ec, "open");
        // Without this an IPv6 socket on the any-address can also claim IPv4, and on such systems
        // the bind to the port that v4 already holds would fail.
        l.v6.set_option(asio::ip::v6_only(true), ec);
        check(ec, "setsockopt");
        l.v6.set_option(tcp::acceptor::reuse_address(true), ec);
        l.v6.bind(tcp::endpoint(asio::ip::address_v6::any(), bound), ec);
        check(ec, "bind");
        l.v6.listen(asio::socket_base::max_listen_connections, ec);
        check(ec, "listen");
        start_accept(listener_, true);
    } catch (boost::system::system_error const& e) {
        // IPv4 is accepting by now, so a failure here costs IPv6 alone: its acceptor is closed and
        // construction goes on.
        log(l.logger, 40, std::string("IPv6 not supported: ") + e.code().message() + "\n");
        l.v6.close(ec);
    }
    l.set_status("listening");
    tu::set_simple_text(tu::acquire_child_element(settings, "opened_port"), std::to_string(bound));
    log(l.logger, 50, "Listening on port " + std::to_string(bound) + "\n");
}

cuewatch::~cuewatch() {
    if (trevo::node const settings = configuration())
        if (trevo::node const opened = tu::find_child_element(settings, "opened_port")) settings->remove_child(opened);
    boost::system::error_code ec;
    listener_->v4.close(ec);
    listener_->v6.close(ec);
    listener_->retry_v4.cancel();
    listener_->retry_v6.cancel();
    // The connections go now; their pending handlers find nothing.
    auto connections = std::move(listener_->connections);
    // Moved to a local first, so the listener's own set is already empty while the connections are
    // destroyed.
    listener_->connections.clear();
    connections.clear();
    listener_.reset();
}

void cuewatch::pre(schedule::item) {}
void cuewatch::run(schedule::item) {}
void cuewatch::post(schedule::item) {}

unsigned short cuewatch::port() const {
    boost::system::error_code ec;
    // An acceptor that is open but was never bound, as after a mistake in the settings, gives 0
    // too.
    if (!listener_->v4.is_open()) return 0;
    tcp::endpoint const e = listener_->v4.local_endpoint(ec);
    return ec ? 0 : e.port();
}

std::size_t cuewatch::connection_count() const { return listener_->connections.size(); }

} // namespace tollary::plugin
