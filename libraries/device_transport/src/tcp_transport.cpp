#include "device_transport/tcp_transport.hpp"

#include <array>
#include <chrono>
#include <atomic>
#include <utility>

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/write.hpp>
#include <boost/system/system_error.hpp>

#include "kerrow/log/held_back_text.hpp"
#include "kerrow/protocols/accept_retry.hpp"

namespace tollary::device_transport {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using strand_type = asio::strand<asio::io_context::executor_type>;

namespace {

void log(kerrow::logger_ptr const& logger, int level, std::string const& text) {
    if (logger && logger->should_log(level)) logger->write(level, text);
}

// One accepted client. Its reader holds it while a read is pending, its
// writer while a write is in flight; the listener holds it only weakly.
class tcp_connection : public std::enable_shared_from_this<tcp_connection> {
public:
    tcp_connection(tcp::socket s, strand_type strand, transport* receiver,
                   std::shared_ptr<std::atomic<bool> const> closed, kerrow::logger_ptr logger)
        : socket_(std::move(s)), strand_(std::move(strand)), receiver_(receiver), closed_(std::move(closed)),
          logger_(std::move(logger)) {}
    ~tcp_connection() { log(logger_, 50, "Connection ended\n"); }

    void start() {
        log(logger_, 50, "Starting connection session\n");
        read_some();
    }

    void write(std::string const& bytes) {
        output_ += bytes;
        if (!writing_) start_write();
    }

    bool read_ended() const noexcept { return read_ended_; }

    // Shuts both directions and closes; the pending read then fails and the
    // session ends. A client that already reset makes shutdown fail: that
    // is logged, never thrown, so it cannot stop the I/O context.
    void close() {
        if (!socket_.is_open()) return;
        boost::system::error_code ec;
        socket_.shutdown(tcp::socket::shutdown_both, ec);
        if (ec) log(logger_, 30, "Closing the connection: shutdown: " + ec.message() + "\n");
        socket_.close(ec);
        if (ec) log(logger_, 30, "Closing the connection: close: " + ec.message() + "\n");
        grace_.cancel();
    }

private:
    void read_some() {
        socket_.async_read_some(asio::buffer(input_),
                                asio::bind_executor(strand_, [self = shared_from_this()](
                                                                 boost::system::error_code const& ec, std::size_t n) {
                                    self->on_read(ec, n);
                                }));
    }

    void on_read(boost::system::error_code const& ec, std::size_t n) {
        if (ec == asio::error::eof && !*closed_) {
            // A client that only shut its sending side (nc at the end of its
            // input) still waits for the replies to its last frames: the
            // connection stays for a grace period, or until a new client
            // comes.
            log(logger_, 30, "Connection terminated: " + ec.message() + "\n");
            read_ended_ = true;
            grace_.expires_after(half_closed_grace);
            grace_.async_wait(asio::bind_executor(
                strand_, [self = shared_from_this()](boost::system::error_code const&) { self->close(); }));
            return;
        }
        if (ec) {
            log(logger_, 30, "Connection terminated: " + ec.message() + "\n");
            return; // the session ends with the last handler holding it
        }
        if (n > 0 && !*closed_) receiver_->write(std::string(input_.data(), n));
        read_some();
    }

    void start_write() {
        writing_ = true;
        in_flight_.swap(output_);
        output_.clear();
        asio::async_write(socket_, asio::buffer(in_flight_),
                          asio::bind_executor(strand_, [self = shared_from_this()](
                                                           boost::system::error_code const& ec, std::size_t n) {
                              self->on_write(ec, n);
                          }));
    }

    void on_write(boost::system::error_code const& ec, std::size_t n) {
        if (ec) {
            log(logger_, 30, "Write operation terminated: " + ec.message() + "\n");
            // The unsent bytes stay in front; the next write starts again.
            output_.insert(0, in_flight_, std::min(n, in_flight_.size()));
            in_flight_.clear();
            writing_ = false;
            return;
        }
        in_flight_.clear();
        if (output_.empty())
            writing_ = false;
        else
            start_write();
    }

    static constexpr auto half_closed_grace = std::chrono::seconds(2);

    tcp::socket socket_;
    strand_type strand_;
    asio::steady_timer grace_{strand_};
    bool read_ended_ = false;
    transport* receiver_;
    std::shared_ptr<std::atomic<bool> const> closed_;
    kerrow::logger_ptr logger_;
    std::array<char, tcp_transport::read_size> input_{};
    std::string output_;
    std::string in_flight_;
    bool writing_ = false;
};

} // namespace

struct tcp_transport::impl : std::enable_shared_from_this<tcp_transport::impl> {
    impl(transport& r, asio::io_context& io, kerrow::logger_ptr l)
        : receiver(&r), strand(asio::make_strand(io)), acceptor(strand), retry(strand), logger(std::move(l)) {}

    transport* receiver;
    strand_type strand;
    tcp::acceptor acceptor;
    kerrow::accept_retry retry;
    std::weak_ptr<tcp_connection> current;
    kerrow::logger_ptr logger;
    // Set at once by close (any thread), so that no read completing
    // meanwhile reaches the receiver.
    std::shared_ptr<std::atomic<bool>> closed = std::make_shared<std::atomic<bool>>(false);

    void accept() {
        auto socket = std::make_shared<tcp::socket>(strand);
        acceptor.async_accept(*socket, asio::bind_executor(strand, [self = shared_from_this(), socket](
                                                                       boost::system::error_code const& ec) {
                                  self->on_accept(ec, std::move(*socket));
                              }));
    }

    void on_accept(boost::system::error_code const& ec, tcp::socket socket) {
        if (ec) {
            if (*closed || !acceptor.is_open() || ec == asio::error::operation_aborted) {
                // The listener's own close (a normal stop) cancels the
                // pending accept: that is no fault.
                bool const stopped = *closed || !acceptor.is_open();
                log(logger, stopped ? 90 : 30, "Accepting connection terminated: " + ec.message() + "\n");
                return;
            }
            // Out of descriptors and the like: accepting goes on after a
            // short pause.
            std::uint64_t held = 0;
            if (retry.report(held))
                log(logger, 30,
                    "Accepting a connection failed: " + ec.message() + kerrow::held_back_text(held) +
                        "\n");
            retry.after_pause([self = shared_from_this()] {
                if (!*self->closed && self->acceptor.is_open()) self->accept();
            });
            return;
        }
        if (*closed) return;
        if (auto old = current.lock(); old && old->read_ended()) {
            old->close();
            current.reset();
        }
        if (current.lock()) {
            log(logger, 30,
                "Received a new connection while another connection is already active. Only one connection can be "
                "accepted. Closing the new connection..\n");
            // A client that resets at once makes these fail; that must not
            // end accepting, so the errors are only logged.
            boost::system::error_code e;
            socket.shutdown(tcp::socket::shutdown_both, e);
            if (e) log(logger, 30, "Refusing the new connection: shutdown: " + e.message() + "\n");
            socket.close(e);
            if (e) log(logger, 30, "Refusing the new connection: close: " + e.message() + "\n");
        } else {
            auto c = std::make_shared<tcp_connection>(std::move(socket), strand, receiver, closed, logger);
            current = c;
            c->start();
        }
        accept();
    }

    void write(std::string const& bytes) {
        if (auto c = current.lock()) c->write(bytes);
    }

    void close() {
        boost::system::error_code ec;
        acceptor.close(ec);
        retry.cancel();
        if (ec) log(logger, 30, "Closing the listener: " + ec.message() + "\n");
        if (auto c = current.lock()) c->close();
    }
};

tcp_transport::tcp_transport(transport& receiver, asio::io_context& io, std::uint16_t port,
                             kerrow::logger_ptr logger, asio::ip::address_v4 address)
    : transport(logger), impl_(std::make_shared<impl>(receiver, io, logger)) {
    auto& a = impl_->acceptor;
    a.open(tcp::v4());                     // system_error "open"
    a.bind(tcp::endpoint(address, port));  // "bind"
    a.listen(0);                           // "listen"
    port_ = a.local_endpoint().port();     // "local_endpoint"
    asio::post(impl_->strand, [self = impl_] {
        if (!*self->closed) self->accept();
    });
}

tcp_transport::~tcp_transport() { close(); }

void tcp_transport::write(std::string const& bytes) {
    if (!impl_ || bytes.empty()) return;
    asio::post(impl_->strand, [self = impl_, bytes] { self->write(bytes); });
}

void tcp_transport::close() {
    if (!impl_) return;
    *impl_->closed = true;
    asio::post(impl_->strand, [self = impl_] { self->close(); });
    impl_.reset();
}

std::uint16_t tcp_transport::local_port() const {
    if (!impl_)
        throw boost::system::system_error(asio::error::make_error_code(asio::error::bad_descriptor), "local_endpoint");
    return port_;
}

} // namespace tollary::device_transport
