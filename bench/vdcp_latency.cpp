// Frame-to-reply latency of the VDCP device over TCP on 127.0.0.1: a
// blocking client sends PORT STATUS REQUEST and reads the 6-byte reply.
// Device: tcp_transport -> vdcp_transport (own I/O thread) -> engine
// strand -> session -> back. The engine loop runs on a thread of its own,
// idle, or busy with a stream of 50 us tasks. Reference: a raw asio server
// on one thread that answers the same 6 bytes to every frame. Prints the
// median and 99th percentile of each and the ratios (device / raw).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include "device_transport/tcp_transport.hpp"
#include "kerrow/log/logger.hpp"
#include "sequencer/moment_timer.hpp"
#include "vdcp_core/frame.hpp"
#include "vdcp_core/sense_requests.hpp"
#include "vdcp_core/vdcp_session.hpp"
#include "vdcp_core/vdcp_transport.hpp"

namespace vdcp = tollary::plugin::vdcp;
namespace dt = tollary::device_transport;
using tcp = boost::asio::ip::tcp;
using clock_type = std::chrono::steady_clock;

namespace {

constexpr int rounds = 3000;
std::string const request("\x02\x03\x30\x05\x00\xcb", 6);

class system_moment_timer : public tollary::schedule::moment_timer {
public:
    tollary::schedule::moment now() const override { return tollary::schedule::moment(kerrow::get_system_clock()->now()); }
    std::shared_ptr<kerrow::timer> base_timer() const override { return kerrow::get_system_clock(); }
};

struct stats {
    double median_us, p99_us;
};

stats measure(std::uint16_t port) {
    boost::asio::io_context io;
    tcp::socket s(io);
    s.connect(tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), port));
    s.set_option(tcp::no_delay(true));
    std::vector<double> us;
    us.reserve(rounds);
    std::string reply(6, '\0');
    for (int i = 0; i < rounds + 100; ++i) {
        auto const start = clock_type::now();
        boost::asio::write(s, boost::asio::buffer(request));
        boost::asio::read(s, boost::asio::buffer(reply.data(), reply.size()));
        auto const took = std::chrono::duration<double, std::micro>(clock_type::now() - start).count();
        if (i >= 100) us.push_back(took);
        if (reply != std::string("\x02\x03\x30\x85\x00\x4b", 6)) std::fprintf(stderr, "bad reply\n");
    }
    std::sort(us.begin(), us.end());
    return {us[us.size() / 2], us[us.size() * 99 / 100]};
}

// The reference: the same answer from a plain asio server.
std::uint16_t raw_echo(boost::asio::io_context& io, std::thread& t) {
    auto acceptor = std::make_shared<tcp::acceptor>(io, tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0));
    std::uint16_t const port = acceptor->local_endpoint().port();
    t = std::thread([acceptor] {
        tcp::socket s(acceptor->get_executor());
        acceptor->accept(s);
        s.set_option(tcp::no_delay(true));
        std::string in(6, '\0');
        std::string const out("\x02\x03\x30\x85\x00\x4b", 6);
        boost::system::error_code ec;
        for (;;) {
            boost::asio::read(s, boost::asio::buffer(in.data(), in.size()), ec);
            if (ec) return;
            boost::asio::write(s, boost::asio::buffer(out), ec);
            if (ec) return;
        }
    });
    return port;
}

stats device(bool busy) {
    auto session = std::make_shared<vdcp::vdcp_session>(kerrow::logger_ptr());
    session->register_command(vdcp::make_port_status_command(*session, false));
    boost::asio::io_context engine_io;
    auto work = boost::asio::make_work_guard(engine_io);
    std::atomic<bool> stop{false};
    // A busy engine: a task of 50 us queued behind every one that ends.
    std::function<void()> load = [&] {
        auto const until = clock_type::now() + std::chrono::microseconds(50);
        while (clock_type::now() < until) {
        }
        if (!stop) boost::asio::post(engine_io, load);
    };
    if (busy) boost::asio::post(engine_io, load);
    std::thread engine([&] { engine_io.run(); });
    stats result{};
    {
        auto framing = std::make_unique<vdcp::vdcp_transport>(kerrow::logger_ptr(), session,
                                                              std::make_shared<system_moment_timer>(), engine_io);
        auto t = std::make_shared<dt::tcp_transport>(*framing, framing->io_context(), 0, kerrow::logger_ptr());
        framing->set_byte_transport(t);
        result = measure(t->local_port());
        // The framing layer goes on the engine thread (its rule).
        stop = true;
        std::promise<void> done;
        boost::asio::post(engine_io, [&] {
            framing.reset();
            done.set_value();
        });
        done.get_future().wait();
    }
    work.reset();
    engine_io.stop();
    engine.join();
    return result;
}

} // namespace

int main() {
    boost::asio::io_context io;
    std::thread raw_thread;
    std::uint16_t const raw_port = raw_echo(io, raw_thread);
    stats const raw = measure(raw_port);
    raw_thread.join();
    stats const idle = device(false);
    stats const busy = device(true);
    std::printf("vdcp frame-to-reply latency over TCP, %d rounds (microseconds)\n", rounds);
    std::printf("  raw asio echo : median %8.1f  p99 %8.1f\n", raw.median_us, raw.p99_us);
    std::printf("  device, idle  : median %8.1f  p99 %8.1f  ratio %.2f\n", idle.median_us, idle.p99_us,
                idle.median_us / raw.median_us);
    std::printf("  device, busy  : median %8.1f  p99 %8.1f  ratio %.2f\n", busy.median_us, busy.p99_us,
                busy.median_us / raw.median_us);
    return 0;
}
