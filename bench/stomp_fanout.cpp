// Fan-out of the STOMP server: 1000 sessions on loopback, all subscribed to
// one destination; each message queued on the server goes to every session.
// The server's event loop runs on one thread (as the engine thread runs it),
// the clients read on another. "loop_ms/msg" is the CPU time the server's
// loop spends per message fanned out (the engine-loop time of a fan-out).
//
// The reference is a plain asio loop on a thread of its own that writes the
// same MESSAGE frame to the same number of sockets: one buffer per session,
// what comes while a write is in flight appended to it and written next.
// `ratio: stomp_fanout_time_vs_raw_1000` is the server's loop time per
// message over the plain loop's, both with a 1 kB body.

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
#include <cstdio>
#include <map>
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

// The subscribed clients' side: each socket read on the client loop, its
// frames (NULs) counted.
class frame_readers {
public:
    explicit frame_readers(boost::asio::io_context& io) : io_(io) {}

    // Connects to `at`, says `hello` and waits for `answers` frames back.
    void connect(tcp::endpoint const& at, std::string const& hello, int answers) {
        auto c = std::make_unique<client>(io_);
        c->socket.connect(at);
        if (!hello.empty())
            boost::asio::write(c->socket, boost::asio::buffer(hello));
        int frames = 0;
        while (frames < answers) {
            auto n = c->socket.read_some(boost::asio::buffer(c->buffer));
            frames += static_cast<int>(std::count(c->buffer.begin(), c->buffer.begin() + n, '\0'));
        }
        clients_.push_back(std::move(c));
    }

    // On the client loop, once every client is connected.
    void start() {
        for (auto& c : clients_)
            read(*c);
    }

    // Returns the frame count to wait for after `count` more per client.
    std::uint64_t expect(int count) {
        std::uint64_t const target = received_.load() + static_cast<std::uint64_t>(count) * clients_.size();
        target_ = target;
        return target;
    }
    void wait_for(std::uint64_t target) {
        std::unique_lock lock(mutex_);
        arrived_.wait(lock, [&] { return received_.load() >= target; });
    }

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

    boost::asio::io_context& io_;
    std::vector<std::unique_ptr<client>> clients_;
    std::atomic<std::uint64_t> received_{0};
    std::atomic<std::uint64_t> target_{0};
    std::mutex mutex_;
    std::condition_variable arrived_;
};

void raise_file_limit() {
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
}

class fanout_rig {
public:
    fanout_rig() {
        raise_file_limit();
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
        for (int i = 0; i < session_count; ++i)
            readers_.connect(at, hello, 2);
        client_loop_.run([&] { readers_.start(); });
    }

    ~fanout_rig() {
        server_loop_.run([&] { server_.reset(); });
    }

    // Queues `count` messages and waits until every session has read them.
    void publish(int count, std::string const& body) {
        std::uint64_t const target = readers_.expect(count);
        server_loop_.run([&] {
            for (int i = 0; i < count; ++i)
                server_->queue_message("/bench", {{"content-type", "text/plain"}}, body, logger_);
        });
        readers_.wait_for(target);
    }

    // CPU seconds of the server's event loop (the engine thread's share).
    double server_cpu_seconds() { return server_loop_.cpu_seconds(); }

private:
    std::shared_ptr<kerrow::line_logger> logger_ = std::make_shared<kerrow::line_logger>("stomp", 50);
    loop_thread server_loop_;
    loop_thread client_loop_;
    std::shared_ptr<stomp::stomp_host> server_;
    frame_readers readers_{client_loop_.io};
};

// The reference: a plain loop with the same number of accepted sockets,
// writing the frame the server would write to each.
class raw_rig {
public:
    raw_rig() {
        raise_file_limit();
        tcp::acceptor acceptor(server_loop_.io, tcp::endpoint(boost::asio::ip::address_v4::loopback(), 0));
        tcp::endpoint const at = acceptor.local_endpoint();
        for (int i = 0; i < session_count; ++i) {
            std::thread connecting([&] { readers_.connect(at, "", 0); });
            auto s = std::make_unique<session>(server_loop_.io);
            acceptor.accept(s->socket);
            s->socket.set_option(tcp::no_delay(true));
            connecting.join();
            sessions_.push_back(std::move(s));
        }
        client_loop_.run([&] { readers_.start(); });
    }

    ~raw_rig() {
        server_loop_.run([&] {
            for (auto& s : sessions_)
                s->socket.close();
        });
        // The aborted writes' handlers, queued by the close, run first.
        server_loop_.run([&] { sessions_.clear(); });
    }

    void publish(int count, std::string const& body) {
        std::uint64_t const target = readers_.expect(count);
        server_loop_.run([&] {
            for (int i = 0; i < count; ++i) {
                std::string const head = "MESSAGE\ncontent-type:text/plain\ndestination:/bench\nsubscription:0\n"
                                         "message-id:" + std::to_string(++message_id_) + "\n";
                std::string const tail = "content-length:" + std::to_string(body.size()) + "\n\n" + body + '\0';
                for (auto& s : sessions_) {
                    s->pending += head;
                    s->pending += tail;
                    if (!s->writing)
                        write(*s);
                }
            }
        });
        readers_.wait_for(target);
    }

    double server_cpu_seconds() { return server_loop_.cpu_seconds(); }

private:
    struct session {
        explicit session(boost::asio::io_context& io) : socket(io) {}
        tcp::socket socket;
        std::string pending, out; // kept, so their capacity is reused
        bool writing = false;
    };

    void write(session& s) {
        s.out.swap(s.pending);
        s.pending.clear();
        s.writing = true;
        boost::asio::async_write(s.socket, boost::asio::buffer(s.out), [this, &s](boost::system::error_code ec,
                                                                                 std::size_t) {
            s.writing = false;
            if (!ec && !s.pending.empty())
                write(s);
        });
    }

    loop_thread server_loop_;
    loop_thread client_loop_;
    frame_readers readers_{client_loop_.io};
    std::vector<std::unique_ptr<session>> sessions_;
    std::uint64_t message_id_ = 0;
};

fanout_rig& rig() {
    static fanout_rig instance;
    return instance;
}

raw_rig& reference_rig() {
    static raw_rig instance;
    return instance;
}

// Loop milliseconds per message by body size, for the ratio.
std::map<std::string, std::map<std::int64_t, double>> loop_ms;

template <class Rig> void run_fanout(benchmark::State& state, Rig& r, char const* name) {
    std::string const body(static_cast<std::size_t>(state.range(0)), 'x');
    double const cpu_before = r.server_cpu_seconds();
    for (auto _ : state)
        r.publish(messages_per_round, body);
    auto const messages = static_cast<double>(state.iterations()) * messages_per_round;
    // What one message costs the loop that runs the server (on the engine,
    // the engine thread): queueing, the sessions' writes.
    double const ms = (r.server_cpu_seconds() - cpu_before) * 1e3 / messages;
    loop_ms[name][state.range(0)] = ms;
    state.counters["loop_ms/msg"] = ms;
    state.counters["messages/s"] = benchmark::Counter(messages, benchmark::Counter::kIsRate);
    state.counters["frames/s"] = benchmark::Counter(messages * session_count, benchmark::Counter::kIsRate);
}

void BM_stomp_fanout(benchmark::State& state) { run_fanout(state, rig(), "stomp"); }
BENCHMARK(BM_stomp_fanout)->ArgName("body")->Arg(100)->Arg(1000)->Arg(10000)->UseRealTime()->Unit(
    benchmark::kMillisecond);

void BM_reference_raw_fanout(benchmark::State& state) { run_fanout(state, reference_rig(), "raw"); }
BENCHMARK(BM_reference_raw_fanout)->ArgName("body")->Arg(100)->Arg(1000)->Arg(10000)->UseRealTime()->Unit(
    benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    double const project = loop_ms["stomp"][1000], reference = loop_ms["raw"][1000];
    if (project > 0 && reference > 0)
        std::printf("ratio: stomp_fanout_time_vs_raw_1000 %.3f\n", project / reference);
    return 0;
}
