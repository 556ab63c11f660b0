// 100,000 messages on 10 loopback connections, each client waiting for the
// echo of one message before it sends the next: through a gateway port
// (connection listener, parser, dispatch, a connector that answers with
// connectionmgr::send, the connection's worker writing it back) against
// the reference, a raw thread-per-connection socket echo loop. Clients bind
// 127.0.0.1 to 127.0.0.10 so that the gateway tells them apart by address.
// The two run back to back in each of five pairs, the order turned every
// pair, so that load on the machine weighs on both sides alike. Prints
// messages/s and p99 round trip of both for each pair, and the medians of
// the pairs' ratios (`ratio: gateway_vs_echo`, `ratio: gateway_p99_vs_echo`).
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.hpp"
#include "gateway_bench_kernel.hpp"
#include "kerrow/net/socket.hpp"

namespace {

using namespace plexogateway;
using steady = std::chrono::steady_clock;

constexpr int clients = 10;
constexpr int per_client = 10000;
constexpr int pairs = 5;
std::string const text = "<mos><ping/>payload-0123456789</mos>";

struct result {
    double per_second = 0;
    double p99_us = 0;
};

int connect_from(int n, int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    from.sin_addr.s_addr = htonl(INADDR_LOOPBACK + static_cast<std::uint32_t>(n));
    ::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) std::perror("connect");
    return fd;
}

// Every client sends, waits for the whole echo, records the time.
result run_clients(int port) {
    std::vector<std::vector<double>> times(clients);
    std::vector<std::thread> threads;
    auto const start = steady::now();
    for (int c = 0; c < clients; ++c)
        threads.emplace_back([&, c] {
            int fd = connect_from(c, port);
            char buf[4096];
            times[c].reserve(per_client);
            for (int i = 0; i < per_client; ++i) {
                auto const t0 = steady::now();
                if (::send(fd, text.data(), text.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(text.size())) break;
                std::size_t got = 0;
                while (got < text.size()) {
                    auto n = ::recv(fd, buf, sizeof buf, 0);
                    if (n <= 0) break;
                    got += static_cast<std::size_t>(n);
                }
                times[c].push_back(std::chrono::duration<double, std::micro>(steady::now() - t0).count());
            }
            ::close(fd);
        });
    for (auto& t : threads) t.join();
    double const seconds = std::chrono::duration<double>(steady::now() - start).count();
    std::vector<double> all;
    for (auto& v : times) all.insert(all.end(), v.begin(), v.end());
    std::sort(all.begin(), all.end());
    result r;
    r.per_second = static_cast<double>(all.size()) / seconds;
    r.p99_us = all.empty() ? 0 : all[all.size() * 99 / 100];
    return r;
}

// Answers every ping on the connection it came from.
class echo_connector : public connector {
public:
    void process(std::string, message_ptr m) override {
        if (auto mgr = connectionmgr::get()) mgr->send(m, "BENCH-in", m->source_ip());
    }
};

result gateway_run() {
    gateway_bench::kernel k(30, std::make_shared<kerrow::memory_log_target>());
    k.dispatcher->add_routing_entry("BENCH-in", "ping", "ECHO");
    k.dispatcher->install_connector("ECHO", new echo_connector);
    return run_clients(k.mgr->create_port(0, "BENCH-in", "mos", ""));
}

result raw_run() {
    kerrow::net::socket listener;
    kerrow::net::inet_address(0).bind(listener);
    listener.listen(SOMAXCONN);
    std::vector<std::thread> echoes;
    std::thread acceptor([&] {
        for (int c = 0; c < clients; ++c) {
            std::string ip;
            int peer = 0;
            int fd = listener.accept(ip, peer);
            echoes.emplace_back([fd] {
                char buf[4096];
                for (;;) {
                    auto n = ::recv(fd, buf, sizeof buf, 0);
                    if (n <= 0) break;
                    if (::send(fd, buf, static_cast<std::size_t>(n), MSG_NOSIGNAL) != n) break;
                }
                ::close(fd);
            });
        }
    });
    result r = run_clients(listener.local_port());
    acceptor.join();
    for (auto& t : echoes) t.join();
    return r;
}

std::vector<double> rate_ratios, p99_ratios;

void BM_gateway_against_raw_echo_pairs(benchmark::State& state) {
    for (auto _ : state)
        for (int pair = 1; pair <= pairs; ++pair) {
            result g, r;
            if (pair % 2) {
                g = gateway_run();
                r = raw_run();
            } else {
                r = raw_run();
                g = gateway_run();
            }
            std::printf("pair %d: gateway %.0f messages/s, p99 %.0f us; raw echo %.0f messages/s, p99 %.0f us\n", pair,
                        g.per_second, g.p99_us, r.per_second, r.p99_us);
            if (r.per_second > 0) rate_ratios.push_back(g.per_second / r.per_second);
            if (r.p99_us > 0) p99_ratios.push_back(g.p99_us / r.p99_us);
        }
    state.counters["gateway_vs_echo"] = bench_support::median(rate_ratios);
    state.counters["gateway_p99_vs_echo"] = bench_support::median(p99_ratios);
}
BENCHMARK(BM_gateway_against_raw_echo_pairs)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    if (!rate_ratios.empty() && !p99_ratios.empty()) {
        double const rate = bench_support::median(rate_ratios), p99 = bench_support::median(p99_ratios);
        std::printf("gateway throughput is %.2f of the raw echo loop's; p99 %.2fx (medians of %zu pairs)\n", rate,
                    p99, rate_ratios.size());
        std::printf("ratio: gateway_vs_echo %.3f\n", rate);
        std::printf("ratio: gateway_p99_vs_echo %.3f\n", p99);
    }
    benchmark::Shutdown();
    return 0;
}
