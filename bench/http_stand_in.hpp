// The HTTP server the client benches fetch from: HTTP/1.1 keep-alive on
// 127.0.0.1 (a port of the system's choosing), its own threads, each
// request answered 200 with what the bench's answer function fills in.
#pragma once

#include <functional>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

namespace bench_support {

class http_stand_in {
public:
    using request = boost::beast::http::request<boost::beast::http::string_body>;
    using response = boost::beast::http::response<boost::beast::http::string_body>;
    // Fills in the body and fields of the answer to the request.
    using answer_function = std::function<void(request const&, response&)>;

    http_stand_in(int threads, answer_function answer)
        : answer_(std::move(answer)),
          acceptor_(io_, boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0)) {
        accept();
        for (int i = 0; i < threads; ++i) threads_.emplace_back([this] { io_.run(); });
    }
    ~http_stand_in() {
        io_.stop();
        for (auto& t : threads_) t.join();
    }
    http_stand_in(http_stand_in const&) = delete;
    http_stand_in& operator=(http_stand_in const&) = delete;

    int port() const { return acceptor_.local_endpoint().port(); }

private:
    struct session : std::enable_shared_from_this<session> {
        session(boost::asio::ip::tcp::socket s, answer_function const& a) : socket(std::move(s)), answer(a) {}
        void read() {
            in = {};
            boost::beast::http::async_read(socket, buffer, in, [self = shared_from_this()](auto ec, std::size_t) {
                if (!ec) self->write();
            });
        }
        void write() {
            out = response(boost::beast::http::status::ok, in.version());
            answer(in, out);
            out.keep_alive(in.keep_alive());
            out.prepare_payload();
            boost::beast::http::async_write(socket, out, [self = shared_from_this()](auto ec, std::size_t) {
                if (!ec) self->read();
            });
        }
        boost::asio::ip::tcp::socket socket;
        answer_function const& answer;
        boost::beast::flat_buffer buffer;
        request in;
        response out;
    };

    void accept() {
        acceptor_.async_accept([this](boost::system::error_code ec, boost::asio::ip::tcp::socket s) {
            if (!ec) std::make_shared<session>(std::move(s), answer_)->read();
            accept();
        });
    }

    answer_function answer_;
    boost::asio::io_context io_;
    boost::asio::ip::tcp::acceptor acceptor_;
    std::vector<std::thread> threads_;
};

} // namespace bench_support
