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
#include "http_stand_in.hpp"

namespace {

namespace asio = boost::asio;
namespace bhttp = boost::beast::http;
using asio::ip::tcp;

constexpr int request_count = 10000;
constexpr int per_host_limit = 10;

// A keep-alive server answering "ok" to everything.
bench_support::http_stand_in& server() {
    static bench_support::http_stand_in s(2, [](auto const&, auto& response) { response.body() = "ok"; });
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
