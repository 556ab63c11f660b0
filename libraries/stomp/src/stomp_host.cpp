#include "stomp/stomp_host.hpp"

#include "coro/yield.hpp"
#include "kerrow/async/run_in_pieces.hpp"
#include "kerrow/core/error_text.hpp"
#include "kerrow/log/held_back_text.hpp"
#include "kerrow/protocols/accept_retry.hpp"
#include "outgoing_frame.hpp"

#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/system/system_error.hpp>

#include <algorithm>
#include <chrono>
#include <exception>
#include <sstream>
#include <utility>

namespace tollary::plugin::stomp {

using boost::asio::ip::tcp;
using boost::system::error_code;
using boost::system::system_error;

namespace {

// What the accept loop holds: the lists only weakly, so that it finds out
// when its server has gone.
struct accept_loop {
    std::weak_ptr<tcp::acceptor> acceptor;
    std::weak_ptr<stomp_host::session_list> sessions;
    std::weak_ptr<std::vector<stomp_host::session_handler>> session_handlers;
    kerrow::logger_ptr logger;
    std::uint64_t max_queue_size;
    boost::asio::io_context& io;

    // The removal of an ended session is posted, never done inside the
    // coroutine that ended it. The session leaves the list at once; the
    // subscriptions of one nobody else holds go in pieces after it.
    stomp_session::end_callback end_callback() const {
        return [weak = sessions, &io = io, logger = logger](stomp_session* ended) {
            boost::asio::post(io, [weak, ended, logger, &io] {
                auto list = weak.lock();
                if (!list)
                    return;
                auto const found =
                    std::find_if(list->begin(), list->end(), [ended](auto const& s) { return s.get() == ended; });
                if (found != list->end()) {
                    stomp_host::session_ptr const session = std::move(*found);
                    list->erase(found);
                    if (session.use_count() == 1) release_in_pieces(session->take_subscriptions(), io);
                }
                if (logger->should_log(95)) {
                    std::ostringstream line;
                    line << "end-stomp-session:" << static_cast<void const*>(ended) << "\n";
                    logger->write(95, std::move(line).str());
                }
            });
        };
    }

    void run(coro::yield_context yield) {
        // A failed accept (out of descriptors, a connection reset before it
        // was taken) is retried after a pause instead of spinning on the
        // same failure, and reported at most once a second.
        kerrow::accept_retry retry(coro::executor_of(yield));
        for (;;) {
            auto listening = acceptor.lock();
            if (!listening)
                return;
            auto socket = std::make_shared<tcp::socket>(io);
            error_code ec;
            listening->async_accept(*socket, yield[ec]);
            if (ec) {
                // A closed acceptor is the server going away.
                if (ec == boost::asio::error::operation_aborted || !listening->is_open())
                    return;
                std::uint64_t held = 0;
                if (retry.report(held) && logger->should_log(20))
                    logger->write(20, ec.message() + "." + kerrow::held_back_text(held) + "\n");
                socket.reset();
                listening.reset();
                retry.async_pause(yield[ec]);
                continue;
            }
            listening.reset();
            if (!kerrow::accept_retry::leaves_reserve()) {
                // The process is short of descriptors: this one goes back,
                // and accepting waits a little.
                std::uint64_t held = 0;
                if (retry.report(held) && logger->should_log(20))
                    logger->write(20, "Connection refused: too few descriptors left." + kerrow::held_back_text(held) +
                                          "\n");
                socket->close(ec);
                socket.reset();
                retry.async_pause(yield[ec]);
                continue;
            }
            // Whatever fails here ends this session only, never the loop.
            try {
                accepted(std::move(socket));
            } catch (coro::forced_unwind const&) {
                throw;
            } catch (...) {
                if (logger->should_log(20))
                    logger->write(20, "Failed to start STOMP session: " +
                                          kerrow::error_text(std::current_exception()) + "\n");
            }
        }
    }

    void accepted(std::shared_ptr<tcp::socket> socket) {
        if (logger->should_log(45)) {
            error_code ec;
            auto peer = socket->remote_endpoint(ec);
            if (ec)
                logger->write(45, "Accepted connection from an unknown peer (" + ec.message() + ").\n");
            else
                logger->write(45, "Accepted connection from " + peer.address().to_string() + ":" +
                                      std::to_string(peer.port()) + ".\n");
        }
        auto list = sessions.lock();
        if (!list) {
            error_code ignored;
            socket->close(ignored);
            return;
        }
        auto session = std::make_shared<stomp_session>(io, max_queue_size, mode::server, end_callback());
        list->push_back(session);
        session->start(std::move(socket), logger);
        auto handlers = session_handlers.lock();
        if (!handlers)
            return;
        // Handlers added meanwhile see the next session, not this one.
        std::size_t const count = handlers->size();
        for (std::size_t i = 0; i < count; ++i) {
            try {
                (*handlers)[i](session);
            } catch (coro::forced_unwind const&) {
                throw;
            } catch (...) {
                if (logger->should_log(20))
                    logger->write(20, "Session handler failed: " + kerrow::error_text(std::current_exception()) +
                                          "\n");
            }
        }
    }
};

} // namespace

stomp_host::stomp_host(boost::asio::io_context& io)
    : io_context_(io), acceptor_(std::make_shared<tcp::acceptor>(io)),
      sessions_(std::make_shared<session_list>()),
      session_handlers_(std::make_shared<std::vector<session_handler>>()) {
    error_code ec;
    acceptor_->open(tcp::v6(), ec);
    if (ec)
        throw system_error(ec, "open");
}

stomp_host::~stomp_host() {
    // The accept loop waits with its own reference to the acceptor; closing
    // it ends the loop and frees the port now rather than at the next
    // connection.
    error_code ignored;
    acceptor_->close(ignored);
}

void stomp_host::start(std::uint16_t port, std::uint64_t max_queue_size, kerrow::logger_ptr logger) {
    error_code ec;
    acceptor_->set_option(tcp::acceptor::reuse_address(true), ec);
    if (ec)
        throw system_error(ec, "set_option");
    // IPv4 clients then arrive as IPv4-mapped addresses.
    acceptor_->set_option(boost::asio::ip::v6_only(false), ec);
    acceptor_->bind(tcp::endpoint(boost::asio::ip::address_v6::any(), port), ec);
    if (ec)
        throw system_error(ec, "bind");
    acceptor_->listen(boost::asio::socket_base::max_listen_connections, ec);
    if (ec)
        throw system_error(ec, "listen");
    listening_ = true;
    if (logger->should_log(45)) {
        auto local = acceptor_->local_endpoint(ec);
        if (!ec)
            logger->write(45, "Listening to \"" + local.address().to_string() + ":" + std::to_string(local.port()) +
                                  "\".\n");
    }
    accept_loop loop{acceptor_, sessions_, session_handlers_, std::move(logger), max_queue_size, io_context_};
    boost::asio::spawn(boost::asio::make_strand(io_context_),
                       [loop = std::move(loop)](coro::yield_context yield) mutable { loop.run(yield); });
}

bool stomp_host::is_open() const {
    return acceptor_->is_open();
}

tcp::endpoint stomp_host::local_endpoint() const {
    // An open socket that never bound still has an address (port 0); only a
    // listening one has the address asked for.
    if (!listening_)
        throw system_error(make_error_code(boost::system::errc::invalid_argument), "local_endpoint");
    error_code ec;
    auto local = acceptor_->local_endpoint(ec);
    if (ec)
        throw system_error(ec, "local_endpoint");
    return local;
}

stomp_host::session_list const& stomp_host::sessions() const {
    return *sessions_;
}

void stomp_host::add_session_handler(session_handler handler) {
    session_handlers_->push_back(std::move(handler));
}

void stomp_host::queue_message(std::string const& destination, header_list const& headers, std::string const& body,
                               kerrow::logger_ptr const& logger) const {
    // One encoding of the message for every session; each adds its own
    // subscription lines.
    queue_message(std::vector<std::weak_ptr<stomp_session>>(sessions_->begin(), sessions_->end()), destination,
                  headers, body, logger);
}

void stomp_host::queue_message(std::vector<std::weak_ptr<stomp_session>> listed, std::string const& destination,
                               header_list const& headers, std::string const& body,
                               kerrow::logger_ptr const& logger) const {
    if (listed.empty()) return;
    auto const text = encode_shared_message(destination, headers, body);
    // The rest of the sessions wait behind what is ready (a player's write
    // goes first). A piece that fails ends this publication only, logged;
    // the later ones are publications of their own.
    kerrow::run_steps_in_pieces(
        io_context_, {.what = "a STOMP publication to " + destination, .sizes = &fan_out_pieces, .logger = logger},
        [listed = std::move(listed), next = std::size_t(0), destination, text, logger](std::size_t count) mutable {
            std::size_t const end = std::min(listed.size(), next + count);
            for (; next < end; ++next)
                if (auto session = listed[next].lock()) session->queue_shared_message(destination, text, logger);
            return next == listed.size();
        });
}

void add_session_handler(std::shared_ptr<stomp_host> const& server, stomp_host::session_handler handler) {
    server->add_session_handler(std::move(handler));
}

} // namespace tollary::plugin::stomp
