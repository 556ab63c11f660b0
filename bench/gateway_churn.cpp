// Connection churn: two client threads open and close loopback connections
// to a gateway server port for 20 s without sending a byte, then wait 15 s.
// Samples the process's open descriptors and resident memory every second
// and counts the log (level 95, as the gateway's default) by level. The
// reference is the same churn against a raw accept-and-close loop. Prints
// the samples and `ratio: churn_descriptors_vs_raw` (the most descriptors
// open during the churn, over the reference's) and
// `ratio: churn_descriptors_after_vs_before` (15 s after, over before).
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "gateway_bench_kernel.hpp"
#include "kerrow/net/socket.hpp"

namespace {

using namespace plexogateway;
using steady = std::chrono::steady_clock;

constexpr auto churn_time = std::chrono::seconds(20);
constexpr auto settle_time = std::chrono::seconds(15);

int open_descriptors() {
    int n = 0;
    DIR* d = opendir("/proc/self/fd");
    if (!d) return -1; // out of descriptors
    while (dirent* e = readdir(d))
        if (e->d_name[0] != '.') ++n;
    closedir(d);
    return n - 1; // the directory's own
}

long rss_kib() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    return -1;
}

// Lines and bytes written, by level.
class counting_target : public kerrow::log_message_stream_base {
public:
    void write_message(kerrow::log_message const& m) override {
        std::lock_guard lock(mutex_);
        auto& c = by_level_[m.level];
        ++c.first;
        c.second += m.text.size();
    }
    std::string summary() const {
        std::lock_guard lock(mutex_);
        std::string out;
        for (auto const& [level, c] : by_level_)
            out += "level " + std::to_string(level) + ": " + std::to_string(c.first) + " lines, " +
                   std::to_string(c.second) + " bytes; ";
        return out;
    }

private:
    mutable std::mutex mutex_;
    std::map<int, std::pair<std::size_t, std::size_t>> by_level_;
};

struct sample {
    double at;
    int descriptors;
    long rss;
    std::size_t connections;
};

struct run_result {
    int before = 0;
    long rss_before = 0;
    int most = 0;
    long rss_most = 0;
    int after = 0;
    long rss_after = 0;
    std::uint64_t made = 0;
    std::vector<sample> samples;
};

// Churns `port` from two threads, sampling once a second; `connections`
// counts the server's live connections.
run_result churn(int port, std::function<std::size_t()> const& connections) {
    run_result r;
    r.before = open_descriptors();
    r.rss_before = rss_kib();
    std::atomic<bool> stop{false};
    std::atomic<std::uint64_t> made{0};
    auto client = [&] {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<std::uint16_t>(port));
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        for (std::uint64_t i = 0; i < 100000000 && !stop.load(); ++i) {
            int const fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (fd < 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                continue;
            }
            if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0) ++made;
            ::close(fd);
        }
    };
    auto const start = steady::now();
    auto record = [&] {
        sample s{std::chrono::duration<double>(steady::now() - start).count(), open_descriptors(), rss_kib(),
                 connections()};
        r.samples.push_back(s);
        r.most = std::max(r.most, s.descriptors);
        r.rss_most = std::max(r.rss_most, s.rss);
    };
    std::thread a(client);
    std::thread b(client);
    for (int k = 1; k <= churn_time.count(); ++k) {
        std::this_thread::sleep_until(start + std::chrono::seconds(k));
        record();
    }
    stop.store(true);
    a.join();
    b.join();
    r.made = made.load();
    auto const ended = steady::now();
    for (int k = 1; k <= settle_time.count(); ++k) {
        std::this_thread::sleep_until(ended + std::chrono::seconds(k));
        record();
    }
    r.after = r.samples.back().descriptors;
    r.rss_after = r.samples.back().rss;
    return r;
}

void print(char const* name, run_result const& r) {
    std::printf("%s: %llu connections in %llds; descriptors before %d, most %d, %llds after %d; RSS before %ld KiB, "
                "most %ld KiB, after %ld KiB\n",
                name, static_cast<unsigned long long>(r.made), static_cast<long long>(churn_time.count()), r.before,
                r.most, static_cast<long long>(settle_time.count()), r.after, r.rss_before, r.rss_most, r.rss_after);
    for (auto const& s : r.samples)
        std::printf("  %s t=%5.1fs descriptors %6d RSS %8ld KiB connections %zu\n", name, s.at, s.descriptors, s.rss,
                    s.connections);
}

run_result gateway_run(std::string& log_summary) {
    auto target = std::make_shared<counting_target>();
    gateway_bench::kernel k(95, target);
    int const port = k.mgr->create_port(0, "BENCH-in", "mos", "");
    run_result r = churn(port, [&] { return k.mgr->get_connections("BENCH-in").size(); });
    log_summary = target->summary();
    return r;
}

run_result raw_run() {
    kerrow::net::socket listener;
    kerrow::net::inet_address(0).bind(listener);
    listener.listen(SOMAXCONN);
    std::atomic<bool> stop{false};
    std::thread acceptor([&] {
        while (!stop.load()) {
            std::string ip;
            int peer = 0;
            int const fd = listener.accept(ip, peer);
            if (fd >= 0) kerrow::net::shutdown_and_close(fd);
        }
    });
    run_result r = churn(listener.local_port(), [] { return std::size_t(0); });
    stop.store(true);
    ::shutdown(listener.fd(), SHUT_RDWR);
    acceptor.join();
    return r;
}

} // namespace

int main() {
    std::string log_summary;
    run_result const g = gateway_run(log_summary);
    print("gateway", g);
    std::printf("gateway log: %s\n", log_summary.c_str());
    run_result const r = raw_run();
    print("raw", r);
    std::printf("ratio: churn_descriptors_vs_raw %.3f\n", static_cast<double>(g.most) / std::max(1, r.most));
    std::printf("ratio: churn_descriptors_after_vs_before %.3f\n",
                static_cast<double>(g.after) / std::max(1, g.before));
    return 0;
}
