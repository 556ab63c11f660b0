// One STOMP session subscribing many times: a client on loopback sends
// CONNECT, N SUBSCRIBE frames (each its own id, destinations spread over
// 64 names) and a last one asking for a receipt, and the time until the
// RECEIPT arrives is taken. The server runs on an event loop of its own
// thread, as the engine thread runs it. Every frame costs the same when
// subscribing does not depend on the subscriptions held:
// `ratio: stomp_subscribe_16k_vs_1k` (time for 16,000 over time for 1,000,
// medians of 3) is then near 16.

#include "stomp/stomp_host.hpp"

#include "kerrow/log/logger.hpp"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.hpp"

namespace {

namespace stomp = tollary::plugin::stomp;
using boost::asio::ip::tcp;
using namespace std::string_literals;

class discarding_target : public kerrow::log_message_stream_base {
public:
    void write_message(kerrow::log_message const&) override {}
};

class server_thread {
public:
    server_thread() {
        logger_->set_log_target(std::make_shared<discarding_target>());
        server_ = run([&] {
            auto s = std::make_shared<stomp::stomp_host>(io_);
            s->start(0, 1 << 20, logger_);
            return s;
        });
        port_ = run([&] { return server_->local_endpoint().port(); });
    }
    ~server_thread() {
        run([&] {
            server_.reset();
            return 0;
        });
        work_.reset();
        io_.stop();
        thread_.join();
    }
    unsigned short port() const { return port_; }

private:
    template <class Fn>
    auto run(Fn fn) -> decltype(fn()) {
        std::packaged_task<decltype(fn())()> task(std::move(fn));
        auto done = task.get_future();
        boost::asio::post(io_, [&task] { task(); });
        return done.get();
    }

    boost::asio::io_context io_;
    std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work_{
        boost::asio::make_work_guard(io_)};
    std::thread thread_{[this] { io_.run(); }};
    std::shared_ptr<kerrow::line_logger> logger_ = std::make_shared<kerrow::line_logger>("stomp_subscribe", 20);
    std::shared_ptr<stomp::stomp_host> server_;
    unsigned short port_ = 0;
};

// Seconds from the first SUBSCRIBE sent to the RECEIPT read.
double subscribe_time(unsigned short port, int count) {
    boost::asio::io_context io;
    tcp::socket socket(io);
    socket.connect(tcp::endpoint(boost::asio::ip::address_v4::loopback(), port));
    boost::asio::streambuf in;
    boost::asio::write(socket, boost::asio::buffer("CONNECT\naccept-version:1.2\n\n\0"s));
    boost::asio::read_until(socket, in, '\0');
    in.consume(in.size());
    std::string frames;
    for (int i = 0; i < count; ++i)
        frames += "SUBSCRIBE\nid:s" + std::to_string(i) + "\ndestination:/d" + std::to_string(i % 64) + "\n\n\0"s;
    frames += "SUBSCRIBE\nid:last\ndestination:/d0\nreceipt:done\n\n\0"s;
    auto const start = std::chrono::steady_clock::now();
    boost::asio::write(socket, boost::asio::buffer(frames));
    boost::asio::read_until(socket, in, '\0');
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main() {
    server_thread server;
    (void)subscribe_time(server.port(), 1000); // warm-up
    std::vector<double> small, large;
    for (int round = 0; round < 3; ++round) {
        small.push_back(subscribe_time(server.port(), 1000));
        large.push_back(subscribe_time(server.port(), 16000));
        std::printf("round %d: 1,000 in %.2f ms, 16,000 in %.2f ms\n", round + 1, small.back() * 1e3,
                    large.back() * 1e3);
    }
    bench_support::print_ratio("stomp_subscribe_16k_vs_1k", median(large) / median(small));
    return 0;
}
