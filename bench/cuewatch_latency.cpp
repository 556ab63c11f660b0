// Line-to-reply latency of the take and read line server over TCP on
// 127.0.0.1: a blocking client sends "take 12" and reads the "OK" reply.
// Server: the cuewatch handler in a whole engine (the plug-in test host),
// whose loop runs on a thread of its own; the line finds element 12 (a
// "null" node) and schedules its take before the reply. The engine is
// idle, or busy with a stream of 50 us tasks on its event loop.
// Reference: a raw asio server on one thread that reads lines and answers
// "OK" to each. Prints the median and 99th percentile of each and the
// ratios (server / raw).
//
//   cuewatch_latency_bench [rounds]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>

#include "sequencer/testing/plugin_test_host.hpp"

namespace {

using tcp = boost::asio::ip::tcp;
using clock_type = std::chrono::steady_clock;
using tollary::schedule::testing::plugin_test_host;

int rounds = 3000;
constexpr int warm_up = 100;

struct stats {
    double median_us, p99_us;
    int bad;
};

stats measure(std::uint16_t port) {
    boost::asio::io_context io;
    tcp::socket s(io);
    s.connect(tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), port));
    s.set_option(tcp::no_delay(true));
    std::vector<double> us;
    us.reserve(static_cast<std::size_t>(rounds));
    std::string const line = "take 12\n";
    std::string reply;
    int bad = 0;
    for (int i = 0; i < rounds + warm_up; ++i) {
        auto const start = clock_type::now();
        boost::asio::write(s, boost::asio::buffer(line));
        std::size_t const n = boost::asio::read_until(s, boost::asio::dynamic_buffer(reply), '\n');
        auto const took = std::chrono::duration<double, std::micro>(clock_type::now() - start).count();
        if (reply.substr(0, n) != "OK\n") ++bad;
        reply.erase(0, n);
        if (i >= warm_up) us.push_back(took);
    }
    std::sort(us.begin(), us.end());
    return {us[us.size() / 2], us[us.size() * 99 / 100], bad};
}

// The reference: a plain asio line server answering every line.
stats raw_echo() {
    boost::asio::io_context io;
    tcp::acceptor acceptor(io, tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0));
    std::thread server([&] {
        tcp::socket s(io);
        acceptor.accept(s);
        s.set_option(tcp::no_delay(true));
        std::string in;
        std::string const out = "OK\n";
        boost::system::error_code ec;
        for (;;) {
            std::size_t const n = boost::asio::read_until(s, boost::asio::dynamic_buffer(in), '\n', ec);
            if (ec) return;
            in.erase(0, n);
            boost::asio::write(s, boost::asio::buffer(out), ec);
            if (ec) return;
        }
    });
    stats const result = measure(acceptor.local_endpoint().port());
    server.join();
    return result;
}

char const* const document = R"(<entry format="2"><scheduler><handler type="cuewatch" name="cuewatch"><port>0</port>
<user_defined_reply><reply_text_ok>OK</reply_text_ok></user_defined_reply>
<element_collection>/show/p</element_collection><element_id_attribute><id>vid</id></element_id_attribute>
</handler></scheduler>
<show><playlist name="p"><elements><null name="a" vid="12"/><null name="b" vid="13"/></elements></playlist></show>
</entry>)";

stats server(bool busy) {
    plugin_test_host host(document, {"cuewatch", "null"});
    host.start();
    std::string const log = host.log();
    std::string const mark = "Listening on port ";
    auto const at = log.find(mark);
    if (at == std::string::npos) {
        std::fprintf(stderr, "cuewatch is not listening:\n%s\n", log.c_str());
        std::exit(1);
    }
    auto const port = static_cast<std::uint16_t>(std::atoi(log.c_str() + at + mark.size()));
    auto const engine = host.engine();
    std::atomic<bool> stop{false};
    // A busy engine: a task of 50 us queued behind every one that ends.
    std::function<void()> load = [&] {
        auto const until = clock_type::now() + std::chrono::microseconds(50);
        while (clock_type::now() < until) {
        }
        if (!stop) boost::asio::post(engine.asio(), load);
    };
    if (busy) boost::asio::post(engine.asio(), load);
    std::thread loop([&] { engine.run(false, false); });
    stats const result = measure(port);
    stop = true;
    engine.stop();
    loop.join();
    host.settle();
    return result;
}

} // namespace

int main(int argc, char** argv) {
    if (argc > 1) rounds = std::max(100, std::atoi(argv[1]));
    stats const raw = raw_echo();
    stats const idle = server(false);
    stats const busy = server(true);
    std::printf("cuewatch line-to-reply latency over TCP, %d rounds (microseconds)\n", rounds);
    std::printf("  raw asio line echo : median %8.1f  p99 %8.1f\n", raw.median_us, raw.p99_us);
    std::printf("  cuewatch, idle     : median %8.1f  p99 %8.1f  ratio %.2f\n", idle.median_us, idle.p99_us,
                idle.median_us / raw.median_us);
    std::printf("  cuewatch, busy     : median %8.1f  p99 %8.1f  ratio %.2f\n", busy.median_us, busy.p99_us,
                busy.median_us / raw.median_us);
    int const bad = raw.bad + idle.bad + busy.bad;
    if (bad) std::printf("  %d replies were not \"OK\"\n", bad);
    return bad ? 1 : 0;
}
