#include "kerrow/protocols/listening_port.hpp"

#include <chrono>

#include <boost/asio/dispatch.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

#include "kerrow/log/held_back_text.hpp"
#include "kerrow/protocols/accept_retry.hpp"
#include "tcp_transport.hpp"

namespace kerrow {

namespace asio = boost::asio;
using asio::ip::tcp;
using boost::system::error_code;

listening_port_base::~listening_port_base() = default;

namespace {

std::string endpoint_label(tcp::endpoint const& ep) {
    auto address = ep.address();
    if (address.is_v6() && address.to_v6().is_v4_mapped())
        address = asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
    if (address.is_v6()) return "[" + address.to_string() + "]:" + std::to_string(ep.port());
    return address.to_string() + ":" + std::to_string(ep.port());
}

// Shared by the handle and the pending accept, so a late completion never
// touches a destroyed acceptor.
struct acceptor_state : std::enable_shared_from_this<acceptor_state> {
    acceptor_state(asio::io_context& io, protocol_factory_ptr f)
        : io(io), strand(asio::make_strand(io)), acceptor(strand), retry(strand), factory(std::move(f)) {}

    void accept() {
        acceptor.async_accept(asio::make_strand(io), [self = shared_from_this()](error_code const& ec, tcp::socket s) {
            self->accepted(ec, std::move(s));
        });
    }

    void accepted(error_code const& ec, tcp::socket socket) {
        if (stopped || ec == asio::error::operation_aborted) return;
        if (ec) {
            // Out of descriptors and the like: wait a little instead of
            // spinning on the same failure.
            std::uint64_t held = 0;
            if (retry.report(held)) log(20, "accepting a connection failed: " + ec.message() + held_back_text(held));
            retry.after_pause([self = shared_from_this()] {
                if (!self->stopped) self->accept();
            });
            return;
        }
        if (!accept_retry::leaves_reserve()) {
            // The process is short of descriptors: this one goes back, and
            // accepting waits a little.
            std::uint64_t held = 0;
            if (retry.report(held)) log(20, "connection refused: too few descriptors left" + held_back_text(held));
            error_code ignored;
            socket.close(ignored);
            retry.after_pause([self = shared_from_this()] {
                if (!self->stopped) self->accept();
            });
            return;
        }
        error_code pec;
        auto const peer = socket.remote_endpoint(pec);
        std::string const label = pec ? std::string("?") : endpoint_label(peer);
        protocol_ptr proto;
        logger_ptr logger;
        try {
            logger = factory->get_logger();
            proto = factory->build_protocol();
        } catch (std::exception const& e) {
            log(20, "building a protocol for " + label + " failed: " + e.what());
        }
        if (proto) {
            auto t = std::make_shared<tcp_transport>(std::move(socket), std::move(proto), std::move(logger), label);
            t->start();
        }
        accept();
    }

    void stop() {
        stopped = true;
        error_code ignored;
        acceptor.close(ignored);
        retry.cancel();
    }

    void log(int level, std::string const& text) {
        logger_ptr logger;
        try {
            logger = factory->get_logger();
        } catch (...) {
        }
        if (!logger) logger = get_default_logger();
        if (logger->should_log(level)) logger->stream(level) << text << "\n";
    }

    asio::io_context& io;
    asio::strand<asio::io_context::executor_type> strand;
    tcp::acceptor acceptor;
    accept_retry retry;
    protocol_factory_ptr factory;
    bool stopped = false;
};

class tcp_listening_port final : public listening_port_base {
public:
    tcp_listening_port(std::shared_ptr<acceptor_state> state, int port) : state_(std::move(state)), port_(port) {}
    ~tcp_listening_port() override { stop_listening(); }

    void stop_listening() override {
        asio::dispatch(state_->strand, [state = state_] { state->stop(); });
    }
    int port() const override { return port_; }

private:
    std::shared_ptr<acceptor_state> state_;
    int port_;
};

} // namespace

listening_port_ptr listen_tcp_asio(asio::io_context& io, int port, protocol_factory_ptr factory) {
    if (!factory) throw std::invalid_argument("listen_tcp_asio: no protocol factory");
    if (port < 0 || port > 65535) throw bind_failed("port " + std::to_string(port) + " is out of range");

    auto state = std::make_shared<acceptor_state>(io, std::move(factory));
    auto& acceptor = state->acceptor;
    error_code ec;
    tcp::endpoint endpoint(tcp::v6(), static_cast<unsigned short>(port));
    acceptor.open(tcp::v6(), ec);
    if (!ec) acceptor.set_option(asio::ip::v6_only(false), ec);
    if (ec) {
        // No IPv6 here: listen on IPv4 alone.
        error_code ignored;
        acceptor.close(ignored);
        endpoint = tcp::endpoint(tcp::v4(), static_cast<unsigned short>(port));
        ec.clear();
        acceptor.open(tcp::v4(), ec);
        if (ec) throw bind_failed("cannot open a TCP socket: " + ec.message());
    }
    acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec) acceptor.bind(endpoint, ec);
    if (ec) throw bind_failed("cannot bind TCP port " + std::to_string(port) + ": " + ec.message());
    acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) throw bind_failed("cannot listen on TCP port " + std::to_string(port) + ": " + ec.message());
    int const bound = acceptor.local_endpoint(ec).port();

    asio::dispatch(state->strand, [state] { state->accept(); });
    return std::make_shared<tcp_listening_port>(state, bound);
}

} // namespace kerrow
