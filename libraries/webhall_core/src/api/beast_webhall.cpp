#include "webhall_core/api/beast_webhall.hpp"

#include "api/http_session.hpp"

#include <boost/asio/ip/v6_only.hpp>

#include "kerrow/log/held_back_text.hpp"
#include "kerrow/protocols/accept_retry.hpp"

#include <vector>

namespace tollary::plugin::webhall::api {

namespace asio = boost::asio;
using asio::ip::tcp;

beast_webhall::~beast_webhall() = default;

namespace {

class listener : public beast_webhall, public std::enable_shared_from_this<listener> {
public:
    listener(asio::io_context& io, tcp::endpoint endpoint, server_settings settings)
        : io_(io), endpoint_(endpoint), acceptor_(io), retry_(io.get_executor()), settings_(std::move(settings)) {}

    void start(boost::system::error_code& ec) override {
        auto failed = [&](char const* step) {
            if (!ec)
                return false;
            settings_.logger->log(20, std::string(step) + ": " + ec.message() + "\n");
            return true;
        };
        acceptor_.open(endpoint_.protocol(), ec);
        if (failed("Open acceptor"))
            return;
        if (endpoint_.address().is_v6()) {
            acceptor_.set_option(asio::ip::v6_only(true), ec);
            if (failed("Set option v6_only"))
                return;
        }
        acceptor_.set_option(asio::socket_base::reuse_address(true), ec);
        if (failed("Set option reuse_address"))
            return;
        acceptor_.bind(endpoint_, ec);
        if (failed("Bind acceptor"))
            return;
        acceptor_.listen(asio::socket_base::max_listen_connections, ec);
        if (failed("Listen acceptor"))
            return;
        port_ = acceptor_.local_endpoint(ec).port();
        ec = {};
        accept();
    }

    void stop() override {
        boost::system::error_code ec;
        acceptor_.close(ec);
        retry_.cancel();
        for (auto const& weak : sessions_)
            if (auto s = weak.lock())
                s->close();
    }

    std::uint16_t local_port() const override { return port_; }
    void set_base_uri(kerrow::net::URI uri) override { settings_.base_uri = std::move(uri); }

private:
    void accept() {
        std::weak_ptr<listener> weak = shared_from_this();
        acceptor_.async_accept(io_.get_executor(), [weak](boost::system::error_code ec, loop_socket socket) {
            auto self = weak.lock();
            if (!self)
                return;
            if (ec) {
                if (!self->acceptor_.is_open())
                    return;
                // Out of descriptors and the like: the listener goes on
                // after a short pause.
                std::uint64_t held = 0;
                if (self->retry_.report(held))
                    self->settings_.logger->log(
                        20, "Accept: " + ec.message() + kerrow::held_back_text(held) + "\n");
                self->retry_.after_pause([weak] {
                    if (auto again = weak.lock(); again && again->acceptor_.is_open())
                        again->accept();
                });
                return;
            }
            if (!kerrow::accept_retry::leaves_reserve()) {
                // The process is short of descriptors: this one goes back,
                // and accepting waits a little.
                std::uint64_t held = 0;
                if (self->retry_.report(held))
                    self->settings_.logger->log(20, "Accept: connection refused, too few descriptors left" +
                                                        kerrow::held_back_text(held) + "\n");
                boost::system::error_code ignored;
                socket.close(ignored);
                self->retry_.after_pause([weak] {
                    if (auto again = weak.lock(); again && again->acceptor_.is_open())
                        again->accept();
                });
                return;
            }
            self->on_accept(std::move(socket));
            self->accept();
        });
    }

    void on_accept(loop_socket socket) {
        boost::system::error_code ec;
        socket.remote_endpoint(ec);
        if (ec) {
            settings_.logger->log(50, "Connection gone before it was served: " + ec.message() + "\n");
            return;
        }
        // Ended sessions leave the list here, so it never grows unbounded.
        std::erase_if(sessions_, [](std::weak_ptr<http_session> const& w) { return w.expired(); });
        auto session = std::make_shared<http_session>(std::move(socket), settings_.root_lookup, settings_);
        session->start();
        sessions_.push_back(session);
    }

    asio::io_context& io_;
    tcp::endpoint endpoint_;
    tcp::acceptor acceptor_;
    kerrow::accept_retry retry_;
    server_settings settings_;
    std::vector<std::weak_ptr<http_session>> sessions_;
    std::uint16_t port_ = 0;
};

} // namespace

std::shared_ptr<beast_webhall> make_beast_webhall(asio::io_context& io, tcp::endpoint endpoint,
                                                  server_settings settings) {
    return std::make_shared<listener>(io, endpoint, std::move(settings));
}

} // namespace tollary::plugin::webhall::api
