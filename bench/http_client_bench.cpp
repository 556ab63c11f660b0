// Throughput of the asynchronous HTTP client against a local keep-alive
// server, beside the curl command-line tool doing the same requests with
// the same parallelism.

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "kerrow/curl_core.hpp"
#include "kerrow/log/logger.hpp"
#include "kerrow/protocols/http/client.hpp"
#include "bench_support.hpp"

namespace {

namespace asio = boost::asio;
namespace bhttp = boost::beast::http;
using asio::ip::tcp;

constexpr int request_count = 10000;
constexpr int per_host_limit = 10;

// A minimal HTTP/1.1 keep-alive server answering "ok" to everything.
class bench_server {
public:
    bench_server() : acceptor_(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
        accept();
        for (int i = 0; i < 2; ++i) threads_.emplace_back([this] { io_.run(); });
    }
    ~bench_server() {
        io_.stop();
        for (auto& t : threads_) t.join();
    }
    int port() const { return acceptor_.local_endpoint().port(); }

private:
    struct session : std::enable_shared_from_this<session> {
        explicit session(tcp::socket s) : socket(std::move(s)) {}
        void read() {
            request = {};
            bhttp::async_read(socket, buffer, request, [self = shared_from_this()](auto ec, std::size_t) {
                if (!ec) self->write();
            });
        }
        void write() {
            response = bhttp::response<bhttp::string_body>(bhttp::status::ok, request.version());
            response.body() = "ok";
            response.keep_alive(request.keep_alive());
            response.prepare_payload();
            bhttp::async_write(socket, response, [self = shared_from_this()](auto ec, std::size_t) {
                if (!ec) self->read();
            });
        }
        tcp::socket socket;
        boost::beast::flat_buffer buffer;
        bhttp::request<bhttp::string_body> request;
        bhttp::response<bhttp::string_body> response;
    };

    void accept() {
        acceptor_.async_accept([this](boost::system::error_code ec, tcp::socket s) {
            if (!ec) std::make_shared<session>(std::move(s))->read();
            accept();
        });
    }

    asio::io_context io_;
    tcp::acceptor acceptor_;
    std::vector<std::thread> threads_;
};

bench_server& server() {
    static bench_server s;
    return s;
}

struct counting_receiver : kerrow::protocols::http::http_receiver_interface {
    int* ok;
    int* failed;
    counting_receiver(int* o, int* f) : ok(o), failed(f) {}
    void on_response(kerrow::protocols::http::response const& r) override { ++*(r.status_code == "200" ? ok : failed); }
    void on_error(std::string const&) override { ++*failed; }
};

void BM_http_client_10000_requests(benchmark::State& state) {
    int port = server().port();
    int ok = 0, failed = 0;
    for (auto _ : state) {
        asio::io_context io;
        auto core = std::make_shared<kerrow::curl_core>(kerrow::get_logger_context(), io);
        kerrow::protocols::http::client client(core);
        client.active_connections_per_host_limit(per_host_limit);
        auto receiver = std::make_shared<counting_receiver>(&ok, &failed);
        kerrow::net::uri target("http", "127.0.0.1", "/", port);
        for (int i = 0; i < request_count; ++i)
            client.request(kerrow::protocols::http::request::GET(target), receiver);
        io.run();
    }
    if (failed) state.SkipWithError("some requests failed");
    state.counters["requests_per_second"] =
        benchmark::Counter(static_cast<double>(request_count), benchmark::Counter::kIsIterationInvariantRate);
}

void BM_curl_parallel_10000_requests(benchmark::State& state) {
    std::string cmd = "curl --silent --no-progress-meter --fail --parallel --parallel-max " + std::to_string(per_host_limit) +
                      " \"http://127.0.0.1:" + std::to_string(server().port()) + "/[1-" +
                      std::to_string(request_count) + "]\" > /dev/null";
    int rc = 0;
    for (auto _ : state) rc = bench_support::run_command(cmd).status;
    if (rc != 0) state.SkipWithError("curl failed");
    state.counters["requests_per_second"] =
        benchmark::Counter(static_cast<double>(request_count), benchmark::Counter::kIsIterationInvariantRate);
}

BENCHMARK(BM_http_client_10000_requests)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_curl_parallel_10000_requests)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
