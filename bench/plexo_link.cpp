// Render-engine link against a raw asio loop with the same NUL framing.
// An echo engine on its own thread answers every request "ID OK". Measured:
// latency, one command at a time (send, answer, coroutine resumed); and
// throughput, batches of 100 commands in flight. Prints both figures for
// both and the ratios (link / raw); `ratio: plexo_link_vs_raw` is the
// throughput's with the link on the engine's loop (its tasks ahead of I/O),
// and the link with every step a plain post to the I/O context is printed
// beside it for information. Each of the rounds (--rounds, 5) runs the
// raw loop and the link back to back, the order turned every round, so
// that load on the machine weighs on both sides of a pair alike; the
// figures printed last are the medians of the pairs' ratios.
//
//   plexo_link_bench [--rounds 5]
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "coro/spawn.hpp"
#include "kerrow/async/asyncore.hpp"
#include "kerrow/async/task_serializer.hpp"
#include "plexo_engine/command_sender.hpp"
#include "plexo_engine/connection.hpp"
#include "plexo_engine/wire.hpp"
#include "bench_support.hpp"

namespace pe = tollary::plexo_engine;
namespace pu = tollary::plugin::plexo_util;
using tcp = boost::asio::ip::tcp;
using clock_type = std::chrono::steady_clock;

namespace {

constexpr int latency_rounds = 5000;
constexpr int batches = 200;
constexpr int batch_size = 100;

// Answers every NUL-ended request "ID OK", one thread per connection, for
// the given number of connections.
class echo_engine {
public:
    explicit echo_engine(int connections)
        : acceptor_(io_, tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0)) {
        thread_ = std::thread([this, connections] {
            for (int n = 0; n < connections; ++n) {
                tcp::socket s(io_);
                boost::system::error_code ec;
                acceptor_.accept(s, ec);
                if (ec)
                    return;
                s.set_option(tcp::no_delay(true), ec);
                workers_.emplace_back([s = std::move(s)]() mutable { serve(s); });
            }
        });
    }
    ~echo_engine() {
        thread_.join();
        for (auto& w : workers_)
            w.join();
    }
    std::string port() const { return std::to_string(acceptor_.local_endpoint().port()); }

private:
    static void serve(tcp::socket& s) {
        std::string buffer, out;
        boost::system::error_code ec;
        for (;;) {
            auto n = boost::asio::read_until(s, boost::asio::dynamic_buffer(buffer), '\0', ec);
            if (ec)
                return;
            out.clear();
            // Answer everything that is complete, in one write.
            std::size_t at = 0;
            while (at < buffer.size()) {
                auto nul = buffer.find('\0', at);
                if (nul == std::string::npos)
                    break;
                auto blank = buffer.find(' ', at);
                out.append(buffer, at, blank - at).append(" OK").push_back('\0');
                at = nul + 1;
            }
            buffer.erase(0, at);
            (void)n;
            boost::asio::write(s, boost::asio::buffer(out), ec);
            if (ec)
                return;
        }
    }
    boost::asio::io_context io_;
    tcp::acceptor acceptor_;
    std::thread thread_;
    std::vector<std::thread> workers_;
};

// Tasks posted to the I/O context: the engine thread runs both.
class post_serializer : public kerrow::task_serializer {
public:
    explicit post_serializer(boost::asio::io_context& io) : io_(io) {}
    void add_task(kerrow::task_function task, std::string const&) override { boost::asio::post(io_, std::move(task)); }
    void add_delayed_task(kerrow::task_function task, std::string const& name, kerrow::timedelta) override {
        add_task(std::move(task), name);
    }

private:
    boost::asio::io_context& io_;
};

struct figures {
    double latency_us;
    double per_second;
};

figures run_raw(std::string const& port) {
    boost::asio::io_context io;
    tcp::socket s(io);
    s.connect(tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(std::stoi(port))));
    s.set_option(tcp::no_delay(true));
    std::string in, out;
    std::int64_t id = 0;
    auto const t0 = clock_type::now();
    for (int i = 0; i < latency_rounds; ++i) {
        out.clear();
        pe::append_request(out, ++id, "SCENE*A*TREE*X*FUNCTION*Y SET 1");
        boost::asio::write(s, boost::asio::buffer(out));
        auto n = boost::asio::read_until(s, boost::asio::dynamic_buffer(in), '\0');
        in.erase(0, n);
    }
    auto const t1 = clock_type::now();
    for (int b = 0; b < batches; ++b) {
        out.clear();
        for (int i = 0; i < batch_size; ++i)
            pe::append_request(out, ++id, "SCENE*A*TREE*X*FUNCTION*Y SET 1");
        boost::asio::write(s, boost::asio::buffer(out));
        for (int i = 0; i < batch_size; ++i) {
            auto n = boost::asio::read_until(s, boost::asio::dynamic_buffer(in), '\0');
            in.erase(0, n);
        }
    }
    auto const t2 = clock_type::now();
    return {std::chrono::duration<double, std::micro>(t1 - t0).count() / latency_rounds,
            batches * batch_size / std::chrono::duration<double>(t2 - t1).count()};
}

// The link's coroutine on `serializer`, its connection on `io`; `run`
// turns the loop until `done`.
template <class Serializer, class Run>
figures run_link_on(std::string const& port, boost::asio::io_context& io, std::shared_ptr<Serializer> serializer,
                    Run&& run) {
    coro::task_serializer_handler handler(serializer);
    auto connection = std::make_shared<pe::plexo_engine_connection_impl>("127.0.0.1", port, io, 30, 30,
                                                                         pe::make_default_timer_factory());
    auto alive = std::make_shared<std::atomic<bool>>(true);
    figures f{};
    bool done = false;
    coro::spawn(handler, [&](coro::yield_context yield) {
        pu::command_sender sender(connection, nullptr, alive);
        auto const t0 = clock_type::now();
        for (int i = 0; i < latency_rounds; ++i)
            sender.send("SCENE*A*TREE*X*FUNCTION*Y SET 1").get(yield);
        auto const t1 = clock_type::now();
        for (int b = 0; b < batches; ++b) {
            std::vector<coro::future<std::string>> answers;
            answers.reserve(batch_size);
            for (int i = 0; i < batch_size; ++i)
                answers.push_back(sender.send("SCENE*A*TREE*X*FUNCTION*Y SET 1"));
            for (auto& a : answers)
                a.get(yield);
        }
        auto const t2 = clock_type::now();
        f = {std::chrono::duration<double, std::micro>(t1 - t0).count() / latency_rounds,
             batches * batch_size / std::chrono::duration<double>(t2 - t1).count()};
        connection.reset();
        done = true;
    });
    run(done);
    return f;
}

// Every task a plain post to the I/O context: each resumption waits
// behind the context's own poll of its sockets.
figures run_link(std::string const& port) {
    boost::asio::io_context io;
    return run_link_on(port, io, std::make_shared<post_serializer>(io), [&](bool&) { io.run(); });
}

// As the engine runs it: the coroutine's steps are tasks of the engine's
// loop, which serves its tasks ahead of the I/O handlers.
figures run_link_on_engine_loop(std::string const& port) {
    auto loop = std::make_shared<kerrow::asyncore>();
    auto f = run_link_on(port, loop->get_io_service(), loop, [&](bool& done) {
        while (!done)
            loop->process(kerrow::timedelta::milliseconds(100));
    });
    // What the closed connection still has to do.
    for (int i = 0; i < 10 && loop->process(kerrow::timedelta::zero()); ++i) {
    }
    return f;
}

} // namespace

int main(int argc, char** argv) {
    int rounds = 5;
    for (int i = 1; i + 1 < argc; i += 2)
        if (std::string(argv[i]) == "--rounds") rounds = std::max(1, std::atoi(argv[i + 1]));
    echo_engine engine(3 * rounds);
    std::vector<double> posted_ratios, latency_ratios, rate_ratios;
    for (int round = 1; round <= rounds; ++round) {
        figures raw{}, link{};
        if (round % 2) {
            raw = run_raw(engine.port());
            link = run_link_on_engine_loop(engine.port());
        } else {
            link = run_link_on_engine_loop(engine.port());
            raw = run_raw(engine.port());
        }
        auto const posted = run_link(engine.port());
        std::printf("round %d: raw %.1f us, %.0f commands per second; link %.1f us, %.0f commands per second; "
                    "link with every step posted %.1f us, %.0f commands per second\n",
                    round, raw.latency_us, raw.per_second, link.latency_us, link.per_second, posted.latency_us,
                    posted.per_second);
        posted_ratios.push_back(posted.per_second / raw.per_second);
        latency_ratios.push_back(link.latency_us / raw.latency_us);
        rate_ratios.push_back(link.per_second / raw.per_second);
    }
    using bench_support::median;
    std::printf("link with every step posted to the I/O context: commands per second ratio %.2f (median)\n",
                median(posted_ratios));
    std::printf("send-to-resume latency: link / raw %.2f (median of %d pairs)\n", median(latency_ratios), rounds);
    std::printf("commands per second (100 in flight): link / raw %.2f (median of %d pairs)\n", median(rate_ratios),
                rounds);
    std::printf("ratio: plexo_link_vs_raw %.3f\n", median(rate_ratios));
    return 0;
}
