#pragma once

#include "crashtrail/server/json_protocol.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/streambuf.hpp>

#include <chrono>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>

namespace tollary::crashtrail::detail::crashtrail_server {

// Bounds on one connection, so that a stray local client can neither grow
// the companion's memory nor hold a connection open for ever.
struct connection_limits {
    std::size_t max_request_size = 4096; // terminator included
    std::chrono::steady_clock::duration idle_timeout = std::chrono::seconds(10);
};

// One accepted connection; serves exactly one request. Lives as long as one
// of its own asynchronous operations holds it.
class connection : public std::enable_shared_from_this<connection> {
public:
    connection(boost::asio::io_context& io, std::shared_ptr<crashtrail_protocol> protocol,
               connection_limits const& limits, std::ostream& errors);

    boost::asio::ip::tcp::socket& socket() { return socket_; }
    // Reads until the protocol's terminator has arrived.
    void start();

private:
    void on_read(boost::system::error_code const& ec, std::size_t bytes);
    void send_reply(std::string const& reply);
    void on_write(boost::system::error_code const& ec);
    void report(std::string const& text);
    std::string failure_text(boost::system::error_code const& ec) const;

    boost::asio::ip::tcp::socket socket_;
    std::shared_ptr<crashtrail_protocol> protocol_;
    boost::asio::streambuf input_;
    std::string output_;
    boost::asio::steady_timer timer_;
    connection_limits limits_;
    std::ostream& errors_;
    bool timed_out_ = false;
};

// The listener: bound to 127.0.0.1 only, one accept pending at a time.
class server {
public:
    // Throws std::runtime_error "open: ...", "bind: ..." or "listen: ...".
    server(boost::asio::io_context& io, std::uint16_t port, std::shared_ptr<crashtrail_protocol> protocol,
           connection_limits limits = {}, std::ostream* errors = nullptr);

    void start_accept();
    // The bound port (the one the system picked when 0 was asked for).
    std::uint16_t port() const;
    // An accept failed; no further connections are taken.
    bool accept_failed() const { return accept_failed_; }

private:
    void on_accept(std::shared_ptr<connection> const& fresh, boost::system::error_code const& ec);

    boost::asio::io_context& io_;
    boost::asio::ip::tcp::acceptor acceptor_;
    std::shared_ptr<crashtrail_protocol> protocol_;
    connection_limits limits_;
    std::ostream& errors_;
    bool accept_failed_ = false;
};

} // namespace tollary::crashtrail::detail::crashtrail_server
