/*
 * Accepts local TCP connections and answers one request on each through the shared protocol. The
 * server makes a connection object, accepts into its socket, starts it and then accepts the next;
 * the connection reads up to the terminator, has the request handled, writes the reply and ends
 * when its last handler lets go of it. handle_request runs inside the read handler, so the thread
 * that runs the loop does nothing else while a stack is being listed. A failed or refused accept
 * leads to a pause before the next one.
 */
#include "crashtrail/server/server.hpp"

#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>

#include "kerrow/protocols/accept_retry.hpp"

#include <iostream>
#include <stdexcept>

namespace tollary::crashtrail::detail::crashtrail_server {

namespace asio = boost::asio;
using boost::system::error_code;
using asio::ip::tcp;

connection::connection(asio::io_context& io, std::shared_ptr<crashtrail_protocol> protocol,
                       connection_limits const& limits, std::ostream& errors)
    : socket_(io), protocol_(std::move(protocol)), input_(limits.max_request_size), timer_(io), limits_(limits),
      errors_(errors) {}

void connection::report(std::string const& text) { errors_ << "[error] " << text << "\n" << std::flush; }

std::string connection::failure_text(error_code const& ec) const {
    // Tested first because the close on timeout shows up as an aborted operation, whose own
    // message would hide the cause.
    if (timed_out_) return "connection timed out";
    // async_read_until gives not_found when the buffer is full, at max_request_size, and still
    // holds no terminator.
    if (ec == asio::error::not_found)
        return "request longer than " + std::to_string(limits_.max_request_size) + " bytes";
    return ec.message();
}

void connection::start() {
    // The timer holds the connection weakly: it must not keep a finished
    // connection alive.
    timer_.expires_after(limits_.idle_timeout);
    // Set once for the whole connection and not renewed by arriving bytes, so reading, handling
    // and writing share idle_timeout. Closing the socket makes the pending read or write complete
    // with an error, and that handler reports the timeout.
    timer_.async_wait([weak = weak_from_this()](error_code const& ec) {
        if (ec) return;
        if (auto self = weak.lock()) {
            self->timed_out_ = true;
            error_code ignored;
            self->socket_.close(ignored);
        }
    });
    asio::async_read_until(socket_, input_, protocol_->terminator(),
                           [self = shared_from_this()](error_code const& ec, std::size_t bytes) {
                               self->on_read(ec, bytes);
                           });
}

void connection::on_read(error_code const& ec, std::size_t bytes) {
    if (ec) {
        timer_.cancel();
        // A peer that closes before sending anything asked nothing: no error.
        if (ec == asio::error::eof && input_.size() == 0) return;
        report(ec == asio::error::eof ? "connection closed before the request ended" : failure_text(ec));
        return;
    }
    // bytes counts through the end of the terminator: {"thread_id":"812"} has 19 characters, so
    // bytes is 23 and length 19. Whatever arrived after that stays in input_ unused.
    std::size_t const length = bytes - protocol_->terminator().size();
    auto begin = asio::buffers_begin(input_.data());
    std::string request(begin, begin + static_cast<std::ptrdiff_t>(length));
    input_.consume(bytes);
    std::string reply;
    try {
        reply = protocol_->handle_request(request);
    } catch (std::exception const& e) {
        // One request that cannot be answered must not end the companion.
        timer_.cancel();
        report(e.what());
        return;
    }
    send_reply(reply);
}

void connection::send_reply(std::string const& reply) {
    // Kept in a member because asio::buffer only refers to the text; it must stay unchanged until
    // on_write runs.
    output_ = reply + protocol_->terminator();
    asio::async_write(socket_, asio::buffer(output_),
                      [self = shared_from_this()](error_code const& ec, std::size_t) { self->on_write(ec); });
}

void connection::on_write(error_code const& ec) {
    timer_.cancel();
    if (ec) report(failure_text(ec));
    // Nothing further: the connection ends here and its socket closes.
}

server::server(asio::io_context& io, std::uint16_t port, std::shared_ptr<crashtrail_protocol> protocol,
               connection_limits limits, std::ostream* errors)
    : io_(io), acceptor_(io), retry_timer_(io), protocol_(std::move(protocol)), limits_(limits),
      errors_(errors ? *errors : std::cerr) {
    error_code ec;
    acceptor_.open(tcp::v4(), ec);
    if (ec) throw std::runtime_error("open: " + ec.message());
    // Lets a restarted companion bind while connections of its predecessor
    // linger in TIME_WAIT; a second listener on the port is still refused.
    acceptor_.set_option(tcp::acceptor::reuse_address(true), ec);
    if (ec) throw std::runtime_error("open: " + ec.message());
    acceptor_.bind(tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), port), ec);
    if (ec) throw std::runtime_error("bind: " + ec.message());
    acceptor_.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) throw std::runtime_error("listen: " + ec.message());
}

std::uint16_t server::port() const {
    error_code ec;
    auto endpoint = acceptor_.local_endpoint(ec);
    return ec ? 0 : endpoint.port();
}

void server::start_accept() {
    auto fresh = std::make_shared<connection>(io_, protocol_, limits_, errors_);
    // The handler's copy of fresh keeps the connection alive until start() takes over. The server
    // is held by a plain pointer, so it must outlive any run of the loop.
    acceptor_.async_accept(fresh->socket(), [this, fresh](error_code const& ec) { on_accept(fresh, ec); });
}

void server::on_accept(std::shared_ptr<connection> const& fresh, error_code const& ec) {
    // The accept was cancelled, not failed: the chain of accepts ends without a report or a retry.
    if (ec == asio::error::operation_aborted) return;
    if (ec) {
        // Out of descriptors and the like: passing, so accept again later.
        pause_accepting("accepting a connection failed: " + ec.message());
        return;
    }
    if (!kerrow::accept_retry::leaves_reserve()) {
        // A listing needs descriptors of its own (/proc, the target's modules).
        error_code ignored;
        fresh->socket().close(ignored);
        pause_accepting("connection refused: too few descriptors left");
        return;
    }
    fresh->start();
    start_accept();
}

void server::pause_accepting(std::string const& failure) {
    auto const now = std::chrono::steady_clock::now();
    // The first failure is reported at once. With one failure every 100 ms, the next nine or so
    // are only counted, and the one after a second prints that count.
    if (!last_report_ || now - *last_report_ >= report_interval) {
        errors_ << "[error] " << failure;
        if (held_back_ > 0) errors_ << " (" << held_back_ << " more since the last report)";
        errors_ << "\n" << std::flush;
        last_report_ = now;
        held_back_ = 0;
    } else {
        ++held_back_;
    }
    retry_timer_.expires_after(accept_pause);
    // Both callers return without a new accept, so this timer alone resumes accepting.
    retry_timer_.async_wait([this](error_code const& ec) {
        if (!ec) start_accept();
    });
}

} // namespace tollary::crashtrail::detail::crashtrail_server
