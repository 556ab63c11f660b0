// Fan-out of the STOMP server: 1000 sessions on loopback, all subscribed to
// one destination; each message queued on the server goes to every session.
// The server's event loop runs on one thread (as the engine thread runs it),
// the clients read on another. "loop_ms/msg" is the CPU time the server's
// loop spends per message fanned out (the engine-loop time of a fan-out).

#include "stomp/stomp_host.hpp"

#include "kerrow/log/logger.hpp"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include <benchmark/benchmark.h>

#include <pthread.h>
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace stomp = tollary::plugin::stomp;
using boost::asio::ip::tcp;
using namespace std::string_literals;

constexpr int session_count = 1000;
constexpr int messages_per_round = 16;

class discarding_target : public kerrow::log_message_stream_base {
public:
    void write_message(kerrow::log_message const&) override {}
};

// An event loop on a thread of its own.
class loop_thread {
public:
    loop_thread() : thread_([this] { io.run(); }) {}
    ~loop_thread() {
        work_.reset();
        io.stop();
        thread_.join();
    }

    // CPU seconds the loop's thread has used.
    double cpu_seconds() {
        clockid_t id;
        timespec t{};
        if (pthread_getcpuclockid(thread_.native_handle(), &id) != 0 || clock_gettime(id, &t) != 0)
            return 0;
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
    }

    template <class Fn>
    auto run(Fn&& fn) -> decltype(fn()) {
        std::packaged_task<decltype(fn())()> task(std::forward<Fn>(fn));
        auto done = task.get_future();
        boost::asio::post(io, [&task] { task(); });
        return done.get();
    }

    boost::asio::io_context io;

private:
    std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work_{
        boost::asio::make_work_guard(io)};
    std::thread thread_;
};

// One subscribed client; counts the frames (NULs) it reads.
struct client {
    explicit client(boost::asio::io_context& io) : socket(io) {}
    tcp::socket socket;
    std::vector<char> buffer = std::vector<char>(16384);
};

class fanout_rig {
public:
    fanout_rig() {
        rlimit limit{};
        getrlimit(RLIMIT_NOFILE, &limit);
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);

        logger_->set_log_target(std::make_shared<discarding_target>());
        server_ = server_loop_.run([&] {
            auto s = std::make_shared<stomp::stomp_host>(server_loop_.io);
            s->start(0, 64, logger_);
            return s;
        });
        auto const port = server_loop_.run([&] { return server_->local_endpoint().port(); });
        tcp::endpoint const at(boost::asio::ip::address_v4::loopback(), port);
        std::string const hello =
            "CONNECT\naccept-version:1.2\n\n\0SUBSCRIBE\nid:0\ndestination:/bench\nreceipt:r\n\n\0"s;
        for (int i = 0; i < session_count; ++i) {
            auto c = std::make_unique<client>(client_loop_.io);
            c->socket.connect(at);
            boost::asio::write(c->socket, boost::asio::buffer(hello));
            int frames = 0;
            while (frames < 2) {
                auto n = c->socket.read_some(boost::asio::buffer(c->buffer));
                frames += static_cast<int>(std::count(c->buffer.begin(), c->buffer.begin() + n, '\0'));
            }
            clients_.push_back(std::move(c));
        }
        client_loop_.run([&] {
            for (auto& c : clients_)
                read(*c);
        });
    }

    ~fanout_rig() {
        server_loop_.run([&] { server_.reset(); });
    }

    // Queues `count` messages and waits until every session has read them.
    void publish(int count, std::string const& body) {
        std::uint64_t const target = received_.load() + static_cast<std::uint64_t>(count) * session_count;
        target_ = target;
        server_loop_.run([&] {
            for (int i = 0; i < count; ++i)
                server_->queue_message("/bench", {{"content-type", "text/plain"}}, body, logger_);
        });
        std::unique_lock lock(mutex_);
        arrived_.wait(lock, [&] { return received_.load() >= target; });
    }

    // CPU seconds of the server's event loop (the engine thread's share).
    double server_cpu_seconds() { return server_loop_.cpu_seconds(); }

private:
    void read(client& c) {
        c.socket.async_read_some(boost::asio::buffer(c.buffer), [this, &c](boost::system::error_code ec,
                                                                            std::size_t n) {
            if (ec)
                return;
            auto frames = static_cast<std::uint64_t>(std::count(c.buffer.begin(), c.buffer.begin() + n, '\0'));
            if (frames && (received_ += frames) >= target_.load()) {
                std::lock_guard lock(mutex_);
                arrived_.notify_all();
            }
            read(c);
        });
    }

    std::shared_ptr<kerrow::line_logger> logger_ = std::make_shared<kerrow::line_logger>("stomp", 50);
    loop_thread server_loop_;
    loop_thread client_loop_;
    std::shared_ptr<stomp::stomp_host> server_;
    std::vector<std::unique_ptr<client>> clients_;
    std::atomic<std::uint64_t> received_{0};
    std::atomic<std::uint64_t> target_{0};
    std::mutex mutex_;
    std::condition_variable arrived_;
};

fanout_rig& rig() {
    static fanout_rig instance;
    return instance;
}

void BM_stomp_fanout(benchmark::State& state) {
    auto& r = rig();
    std::string const body(static_cast<std::size_t>(state.range(0)), 'x');
    double const cpu_before = r.server_cpu_seconds();
    for (auto _ : state)
        r.publish(messages_per_round, body);
    auto const messages = static_cast<double>(state.iterations()) * messages_per_round;
    // What one message costs the loop that runs the server (on the engine,
    // the engine thread): queueing, the sessions' writes.
    state.counters["loop_ms/msg"] = (r.server_cpu_seconds() - cpu_before) * 1e3 / messages;
    state.counters["messages/s"] = benchmark::Counter(messages, benchmark::Counter::kIsRate);
    state.counters["frames/s"] = benchmark::Counter(messages * session_count, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_stomp_fanout)->ArgName("body")->Arg(100)->Arg(1000)->Arg(10000)->UseRealTime()->Unit(
    benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
