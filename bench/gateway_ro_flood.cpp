// One running-order peer floods a gateway server port with 30,000 roCreate
// and reads nothing; a second peer from the same address sends heartbeats
// on its own connection of that port and times each answer. The answers
// go as in the gateway: a roAck to every connection of the type (as
// castlink sends), the heartbeat's answer on the connection it came on (as
// the heartbeat plug-in sends). The reference is the same heartbeats
// without the flood. Prints the median answer time of both and
// `ratio: ro_heartbeat_ms_during_flood` (the median during the flood, in
// milliseconds).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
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

namespace {

using namespace plexogateway;
using steady = std::chrono::steady_clock;

constexpr int flood_messages = 30000;
constexpr int heartbeats = 20;
std::string const answer_marker = "<heartbeatAnswer/>";

using bench_support::connect_to;

// Answers as the gateway's routes do.
class answering_connector : public connector {
public:
    void process(std::string, message_ptr m) override {
        auto mgr = connectionmgr::get();
        auto factory = messagefactory::get();
        if (!mgr || !factory) return;
        if (m->message_type() == "heartbeat") {
            auto out = factory->create_message("HEARTBEAT", "", "<mos>" + answer_marker + "</mos>", "NCS1", "m", "",
                                               "", "", "heartbeat");
            mgr->send(out, m->actor_type(), m->source_ip(), m->get_extract("source_port"));
        } else {
            auto out = factory->create_message("QORMOS", "", "<mos><roAck/></mos>", "NCS1", "m", "", "", "", "roAck");
            mgr->send_to_all(out, m->actor_type());
        }
    }
};

// The median time, in ms, from sending a heartbeat to reading its answer;
// the connection reads everything else it is sent on the way.
double heartbeat_median_ms(int port) {
    int const fd = connect_to(port);
    std::vector<double> times;
    std::string const ping = "<mos><heartbeat/></mos>";
    for (int k = 0; k < heartbeats; ++k) {
        auto const t0 = steady::now();
        if (::send(fd, ping.data(), ping.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(ping.size())) break;
        std::string got;
        bool answered = false;
        while (!answered && steady::now() - t0 < std::chrono::seconds(10)) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) continue;
            char buf[65536];
            auto const n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0) break;
            got.append(buf, static_cast<std::size_t>(n));
            answered = got.find(answer_marker) != std::string::npos;
            // Keep only what may hold the start of a marker.
            if (!answered && got.size() > answer_marker.size()) got.erase(0, got.size() - answer_marker.size());
        }
        times.push_back(answered ? std::chrono::duration<double, std::milli>(steady::now() - t0).count() : 10000.0);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::close(fd);
    std::sort(times.begin(), times.end());
    return times.empty() ? 0 : times[times.size() / 2];
}

struct result {
    double quiet_ms = 0;
    double flood_ms = 0;
};

result run() {
    gateway_bench::kernel k(30, std::make_shared<kerrow::memory_log_target>());
    k.dispatcher->add_routing_entry("NCS-RO-server", "heartbeat", "ANSWER");
    k.dispatcher->add_routing_entry("NCS-RO-server", "roCreate", "ANSWER");
    k.dispatcher->install_connector("ANSWER", new answering_connector);
    int const port = k.mgr->create_port(0, "NCS-RO-server", "mos", "");

    result r;
    r.quiet_ms = heartbeat_median_ms(port);
    // The flood: written from a thread of its own (the socket fills once
    // the gateway stops reading it), never read.
    int const flooder = connect_to(port);
    std::atomic<bool> stop{false};
    std::thread flood([&] {
        std::string const one = "<mos><roCreate/></mos>";
        for (int sent = 0; sent < flood_messages && !stop.load(); ++sent) {
            pollfd p{flooder, POLLOUT, 0};
            while (!stop.load() && ::poll(&p, 1, 100) <= 0) {
            }
            if (stop.load() || ::send(flooder, one.data(), one.size(), MSG_NOSIGNAL) <= 0) break;
        }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    r.flood_ms = heartbeat_median_ms(port);
    stop.store(true);
    ::shutdown(flooder, SHUT_RDWR);
    flood.join();
    ::close(flooder);
    return r;
}

} // namespace

int main() {
    result const r = run();
    std::printf("heartbeat answer on a second running-order connection: median %.2f ms alone, %.2f ms while the "
                "other floods %d roCreate and reads nothing\n",
                r.quiet_ms, r.flood_ms, flood_messages);
    std::printf("ratio: ro_heartbeat_ms_during_flood %.2f\n", r.flood_ms);
    std::printf("ratio: ro_heartbeat_flood_vs_alone %.2f\n", r.quiet_ms > 0 ? r.flood_ms / r.quiet_ms : 0.0);
    return 0;
}
