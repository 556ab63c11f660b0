#include "kerrow/protocols/connector.hpp"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>

#include "kerrow/async/asyncore.hpp"
#include "tcp_transport.hpp"

namespace kerrow {

namespace asio = boost::asio;
using asio::ip::tcp;
using boost::system::error_code;

client_factory_interface::~client_factory_interface() = default;
client_factory_base::~client_factory_base() = default;
connector_base::~connector_base() = default;

namespace {

class tcp_connector;

// Stands between the transport and the factory's protocol, so that the
// connector hears when the connection ends. Everything else is passed on.
class loss_watch final : public base_protocol {
public:
    loss_watch(protocol_ptr inner, std::weak_ptr<tcp_connector> connector)
        : inner_(std::move(inner)), connector_(std::move(connector)) {}

    std::string default_port() const override { return inner_->default_port(); }
    void connection_made() override {
        inner_->set_transport(get_transport());
        inner_->connection_made();
    }
    void received_data_added_to_buffer() override {
        inner_->buffer().append(buffer().unparsed());
        buffer().consume_all();
        inner_->received_data_added_to_buffer();
    }
    void input_closed() override {
        peer_closed_ = true;
        inner_->input_closed();
    }
    void connection_lost() override;

protected:
    void data_received() override {}

private:
    protocol_ptr inner_;
    std::weak_ptr<tcp_connector> connector_;
    bool peer_closed_ = false;
};

class tcp_connector final : public connector_base, public std::enable_shared_from_this<tcp_connector> {
public:
    tcp_connector(asio::io_context& io, protocol_factory_ptr factory, std::string host, int port)
        : strand_(asio::make_strand(io)), resolver_(strand_), socket_(strand_), factory_(std::move(factory)),
          client_(std::dynamic_pointer_cast<client_factory_interface>(factory_)), host_(std::move(host)),
          port_(port) {}

    void retry() override {
        asio::dispatch(strand_, [self = shared_from_this()] { self->attempt(); });
    }
    void close() override {
        asio::dispatch(strand_, [self = shared_from_this()] {
            self->closed_ = true;
            self->resolver_.cancel();
            error_code ignored;
            self->socket_.close(ignored);
            if (auto t = self->transport_.lock()) t->lose_connection();
        });
    }
    std::string const& host() const override { return host_; }
    int port() const override { return port_; }

    void attempt() {
        if (closed_ || busy_ || !transport_.expired()) return;
        busy_ = true;
        resolver_.async_resolve(host_, std::to_string(port_),
                                asio::bind_executor(strand_, [self = shared_from_this()](
                                                                 error_code const& ec, tcp::resolver::results_type r) {
                                    self->resolved(ec, std::move(r));
                                }));
    }

    void lost(std::string const& reason) {
        asio::dispatch(strand_, [self = shared_from_this(), reason] {
            if (self->closed_ || !self->client_) return;
            self->call([&] { self->client_->client_connection_lost(self, reason); });
        });
    }

    // The attempt on the calling thread, before the connector is handed
    // out: nothing else touches its members meanwhile.
    void attempt_here(timedelta bound) {
        busy_ = true;
        auto const deadline = std::chrono::steady_clock::now() + std::chrono::nanoseconds(bound.count());
        std::vector<tcp::endpoint> endpoints;
        std::string reason;
        if (!resolve_until(deadline, endpoints, reason)) return failed(reason);
        for (tcp::endpoint const& endpoint : endpoints) {
            error_code const ec = connect_until(endpoint, deadline);
            if (!ec) return established(endpoint, true);
            reason = ec.message();
            error_code ignored;
            socket_.close(ignored);
            if (ec == asio::error::timed_out) break;
        }
        failed(reason.empty() ? std::string("no address for ") + host_ : reason);
    }

private:
    void resolved(error_code const& ec, tcp::resolver::results_type results) {
        if (closed_) return;
        if (ec) return failed("cannot resolve " + host_ + ": " + ec.message());
        asio::async_connect(socket_, results,
                            asio::bind_executor(strand_, [self = shared_from_this()](error_code const& e,
                                                                                     tcp::endpoint const& ep) {
                                self->connected(e, ep);
                            }));
    }

    static int milliseconds_until(std::chrono::steady_clock::time_point deadline) {
        auto const left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 1000 * 1000));
    }

    // A numeric address at once; a name on a thread of its own, waited for
    // until the deadline (the thread finishes alone when it is late).
    bool resolve_until(std::chrono::steady_clock::time_point deadline, std::vector<tcp::endpoint>& out,
                       std::string& reason) {
        std::string const service = std::to_string(port_);
        {
            asio::io_context io;
            tcp::resolver resolver(io);
            error_code ec;
            auto const numeric = resolver.resolve(host_, service, tcp::resolver::numeric_host, ec);
            if (!ec) {
                for (auto const& entry : numeric) out.push_back(entry.endpoint());
                return true;
            }
        }
        struct lookup {
            std::mutex m;
            std::condition_variable cv;
            bool done = false;
            std::vector<tcp::endpoint> endpoints;
            std::string error;
        };
        auto const shared = std::make_shared<lookup>();
        std::thread([shared, host = host_, service] {
            asio::io_context io;
            tcp::resolver resolver(io);
            error_code ec;
            auto const results = resolver.resolve(host, service, ec);
            std::lock_guard lock(shared->m);
            if (ec)
                shared->error = "cannot resolve " + host + ": " + ec.message();
            else
                for (auto const& entry : results) shared->endpoints.push_back(entry.endpoint());
            shared->done = true;
            shared->cv.notify_all();
        }).detach();
        std::unique_lock lock(shared->m);
        if (!shared->cv.wait_until(lock, deadline, [&] { return shared->done; })) {
            reason = "cannot resolve " + host_ + ": timed out";
            return false;
        }
        if (!shared->error.empty()) {
            reason = shared->error;
            return false;
        }
        out = shared->endpoints;
        return true;
    }

    // A non-blocking connect, polled until the deadline.
    error_code connect_until(tcp::endpoint const& endpoint, std::chrono::steady_clock::time_point deadline) {
        error_code ec;
        socket_.open(endpoint.protocol(), ec);
        if (ec) return ec;
        socket_.non_blocking(true, ec);
        if (ec) return ec;
        int const fd = socket_.native_handle();
        if (::connect(fd, endpoint.data(), static_cast<socklen_t>(endpoint.size())) == 0) return {};
        if (errno != EINPROGRESS && errno != EINTR) return error_code(errno, boost::system::system_category());
        for (;;) {
            pollfd p{fd, POLLOUT, 0};
            int const ready = ::poll(&p, 1, milliseconds_until(deadline));
            if (ready < 0 && errno == EINTR) continue;
            if (ready < 0) return error_code(errno, boost::system::system_category());
            if (ready == 0) return asio::error::timed_out;
            break;
        }
        int error = 0;
        socklen_t length = sizeof error;
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
            return error_code(errno, boost::system::system_category());
        if (error != 0) return error_code(error, boost::system::system_category());
        return {};
    }

    void connected(error_code const& ec, tcp::endpoint const& endpoint) {
        if (closed_) return;
        if (ec) return failed(ec.message());
        established(endpoint, false);
    }

    // The socket is connected: the factory's protocol takes it. `here`:
    // connection_made on the calling thread before this returns.
    void established(tcp::endpoint const& endpoint, bool here) {
        busy_ = false;
        protocol_ptr proto;
        logger_ptr logger;
        try {
            logger = factory_->get_logger();
            proto = factory_->build_protocol();
        } catch (std::exception const& e) {
            error_code ignored;
            socket_.close(ignored);
            busy_ = true;
            return failed(std::string("building the protocol failed: ") + e.what());
        }
        if (!proto) {
            error_code ignored;
            socket_.close(ignored);
            busy_ = true;
            return failed("the factory built no protocol");
        }
        auto watch = std::make_shared<loss_watch>(std::move(proto), weak_from_this());
        std::string const label = endpoint.address().to_string() + ":" + std::to_string(endpoint.port());
        auto t = std::make_shared<tcp_transport>(std::move(socket_), watch, std::move(logger), label);
        socket_ = tcp::socket(strand_);
        transport_ = t;
        if (here)
            t->start_here();
        else
            t->start();
    }

    void failed(std::string const& reason) {
        busy_ = false;
        if (!client_) return;
        call([&] { client_->client_connection_failed(shared_from_this(), reason); });
    }

    template <class F>
    void call(F f) {
        try {
            f();
        } catch (std::exception const& e) {
            logger_ptr logger = factory_->get_logger();
            if (!logger) logger = get_default_logger();
            if (logger->should_log(20)) logger->stream(20) << host_ << ":" << port_ << ": client callback failed: " << e.what() << "\n";
        }
    }

    asio::strand<asio::io_context::executor_type> strand_;
    tcp::resolver resolver_;
    tcp::socket socket_;
    protocol_factory_ptr factory_;
    std::shared_ptr<client_factory_interface> client_;
    std::string host_;
    int port_;
    std::weak_ptr<tcp_transport> transport_;
    bool busy_ = false;
    bool closed_ = false;
};

void loss_watch::connection_lost() {
    inner_->connection_lost();
    if (auto c = connector_.lock()) c->lost(peer_closed_ ? "Connection closed by the peer" : "Connection lost");
}

} // namespace

connector_ptr connect_tcp(asyncore const& loop, protocol_factory_ptr factory, std::string const& host, int port) {
    if (!factory) throw std::invalid_argument("connect_tcp: no protocol factory");
    auto c = std::make_shared<tcp_connector>(loop.get_io_service(), std::move(factory), host, port);
    c->retry();
    return c;
}

connector_ptr blocking_connect_tcp(asyncore const& loop, protocol_factory_ptr factory, std::string const& host,
                                   int port, timedelta bound) {
    if (!factory) throw std::invalid_argument("blocking_connect_tcp: no protocol factory");
    auto c = std::make_shared<tcp_connector>(loop.get_io_service(), std::move(factory), host, port);
    c->attempt_here(bound);
    return c;
}

} // namespace kerrow
