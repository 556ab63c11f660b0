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
#include <optional>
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

// The listener: bound to 127.0.0.1 only, one accept pending at a time. A
// failed accept (no descriptor left, ...) is passing: accepting pauses and
// goes on, never gives up and never spins; an accepted socket that leaves
// fewer than the engine listeners' reserve of descriptors free
// (kerrow::accept_retry::leaves_reserve) is closed at once, with the same
// pause. Failures are reported at most once a second, with the
// count held back since the last report. (The engine's own listeners do
// the same.)
class server {
public:
    static constexpr std::chrono::milliseconds accept_pause{100};
    static constexpr std::chrono::seconds report_interval{1};

    // Throws std::runtime_error "open: ...", "bind: ..." or "listen: ...".
    server(boost::asio::io_context& io, std::uint16_t port, std::shared_ptr<crashtrail_protocol> protocol,
           connection_limits limits = {}, std::ostream* errors = nullptr);

    void start_accept();
    // The bound port (the one the system picked when 0 was asked for).
    std::uint16_t port() const;

private:
    void on_accept(std::shared_ptr<connection> const& fresh, boost::system::error_code const& ec);
    void pause_accepting(std::string const& failure);

    boost::asio::io_context& io_;
    boost::asio::ip::tcp::acceptor acceptor_;
    boost::asio::steady_timer retry_timer_;
    std::shared_ptr<crashtrail_protocol> protocol_;
    connection_limits limits_;
    std::ostream& errors_;
    std::optional<std::chrono::steady_clock::time_point> last_report_;
    std::uint64_t held_back_ = 0;
};

} // namespace tollary::crashtrail::detail::crashtrail_server
