// How late the commands of items due at one moment reach a render-engine
// stand-in on 127.0.0.1: N elements of a renderer handler (the plexo actor
// on the system clock: pre, the item coroutine woken at the run phase, the
// command sender, the engine connection) against a thread that writes the
// same N commands on a plain asio socket at the same moment. Reports when
// the first and the last command arrived after the moment for both, and
// the ratios. Arguments: the number of items.
// Measured (Release, loaded shared machine, three runs): 1 item, 0.34 to
// 0.52 ms against 0.12 to 0.32 ms raw; 10 items, the last after 0.85 to
// 1.1 ms against 0.34 to 0.43 ms; 100 items, the first after 0.45 to
// 0.56 ms and the last after 3.0 to 3.6 ms against 0.29 to 0.36 ms and
// 1.1 to 1.5 ms raw (ratio of the last about 2.3 to 3).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>

#include "kerrow/async/asyncore.hpp"
#include "kerrow/async/watchdog.hpp"
#include "kerrow/log/logger.hpp"
#include "plexo/actor.hpp"
#include "sequencer/item.hpp"
#include "sequencer/plugin_skeleton.hpp"
#include "sequencer/sequencer.hpp"
#include "trevo/document.hpp"
#include "trevo/document_lock.hpp"
#include "trevo/treeutil/xml.hpp"
#include "engine_stand_in.hpp"

namespace {

using namespace tollary;
namespace asio = boost::asio;
using asio::ip::tcp;

std::string const marker = "RENDERER*BENCH SET ";

// Answers every request at once (the id -1 too) and notes when each
// marked command came.
class receiver {
public:
    explicit receiver(std::shared_ptr<kerrow::timer> timer)
        : server_(std::move(timer), [this](kerrow::time now, std::string const&, std::string const& command) {
              return handle(now, command);
          }) {}
    unsigned short port() const { return server_.port(); }
    std::vector<kerrow::time> arrivals() {
        std::lock_guard<std::mutex> lock(mutex_);
        return arrivals_;
    }
    bool saw(std::string const& command) {
        std::lock_guard<std::mutex> lock(mutex_);
        return seen_.count(command) != 0;
    }

private:
    static std::string answer_for(std::string const& c) {
        if (c == "MAIN VERSION")
            return "Version: 3.8.3";
        if (c == "TC*TC_INFO GET")
            return "";
        return "OK";
    }
    std::optional<std::string> handle(kerrow::time now, std::string const& command) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (command.compare(0, marker.size(), marker) == 0)
                arrivals_.push_back(now);
            else
                seen_.insert(command);
        }
        return answer_for(command);
    }

    std::mutex mutex_;
    std::vector<kerrow::time> arrivals_;
    std::multiset<std::string> seen_;
    bench_support::engine_stand_in server_; // last: its thread goes before what it writes to
};

struct spread {
    double first_us = 0, last_us = 0;
};

spread spread_of(std::vector<kerrow::time> arrivals, kerrow::time moment) {
    spread s;
    if (arrivals.empty())
        return s;
    std::sort(arrivals.begin(), arrivals.end());
    s.first_us = static_cast<double>((arrivals.front() - moment).count()) / 1000.0;
    s.last_us = static_cast<double>((arrivals.back() - moment).count()) / 1000.0;
    return s;
}

using bench_support::wait_until;

// The same N commands, one write each with the link's framing, at the
// moment on one plain socket.
spread raw_writes(std::shared_ptr<kerrow::timer> const& timer, int count) {
    receiver r(timer);
    asio::io_context io;
    tcp::socket s(io);
    s.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), r.port()));
    s.set_option(tcp::no_delay(true));
    kerrow::time const moment = timer->now() + kerrow::timedelta::milliseconds(200);
    wait_until(timer, moment);
    for (int k = 0; k < count; ++k) {
        std::string const out = std::to_string(k + 1) + " " + marker + std::to_string(k) + std::string(1, '\0');
        asio::write(s, asio::buffer(out));
    }
    for (int i = 0; i < 400 && static_cast<int>(r.arrivals().size()) < count; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return spread_of(r.arrivals(), moment);
}

void BM_plexo_send(benchmark::State& state) {
    int const count = static_cast<int>(state.range(0));
    std::shared_ptr<kerrow::timer> timer = kerrow::get_system_timer();
    for (auto _ : state) {
        receiver engine_side(timer);
        trevo::scoped_document scope;
        trevo::document doc = scope.document();
        trevo::node root = doc->create_element("entry");
        doc->insert_before(root, trevo::node::null);
        auto logger = std::make_shared<kerrow::line_logger>("sequencer", 20);
        logger->set_log_target(std::make_shared<kerrow::memory_log_target>());
        auto core = std::make_shared<kerrow::asyncore>(logger);
        auto watchdog = std::make_shared<kerrow::watchdog_impl>();
        trevo::node settings;
        std::vector<trevo::node> cues;
        {
            trevo::document_lock lock(doc);
            settings = trevo::treeutil::xml_to_element(
                doc, "<scheduler><handler name='gfx' type='plexo'><entry name='host'>127.0.0.1</entry>"
                     "<entry name='port'>" + std::to_string(engine_side.port()) + "</entry></handler></scheduler>");
            root->insert_before(settings, trevo::node::null);
            std::string show = "<show><gfx name='warm'>MAIN VERSION</gfx>";
            for (int k = 0; k < count; ++k)
                show += "<gfx name='c" + std::to_string(k) + "'>" + marker + std::to_string(k) + "</gfx>";
            trevo::node const shown = trevo::treeutil::xml_to_element(doc, show + "</show>");
            root->insert_before(shown, trevo::node::null);
            for (trevo::node_impl* c = shown->first_child(); c; c = c->next_sibling())
                cues.emplace_back(c);
        }
        kerrow::time moment;
        std::vector<kerrow::time> arrivals;
        {
            schedule::sequencer engine(
                schedule::sequencer::init_args().shared_core(core).logger(logger).root(settings).watchdog(watchdog));
            engine.add_actor_factory("plexo", plugin::make_actor_handler<plugin::plexo>("tollary::plugin::plexo"));
            {
                // One item first, so that the connection is up.
                trevo::document_lock lock(doc);
                schedule::item(engine, cues.front(), schedule::moment(timer->now())).schedule();
            }
            engine.run(true, false);
            for (int i = 0; i < 400 && !engine_side.saw("MAIN VERSION"); ++i) {
                engine.run(false, true);
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            {
                trevo::document_lock lock(doc);
                moment = timer->now() + kerrow::timedelta::seconds(1);
                for (std::size_t k = 1; k < cues.size(); ++k)
                    schedule::item(engine, cues[k], schedule::moment(moment)).schedule();
            }
            engine.run(true, false);
            for (int i = 0; i < 400 && static_cast<int>(engine_side.arrivals().size()) < count; ++i) {
                engine.run(false, true);
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            arrivals = engine_side.arrivals();
            engine.destroy();
        }
        watchdog->stop();

        spread const engine_spread = spread_of(arrivals, moment);
        spread const raw = raw_writes(timer, count);
        state.counters["arrived"] = static_cast<double>(arrivals.size());
        state.counters["first_us"] = engine_spread.first_us;
        state.counters["last_us"] = engine_spread.last_us;
        state.counters["raw_first_us"] = raw.first_us;
        state.counters["raw_last_us"] = raw.last_us;
        state.counters["ratio_first"] = raw.first_us > 0 ? engine_spread.first_us / raw.first_us : 0;
        state.counters["ratio_last"] = raw.last_us > 0 ? engine_spread.last_us / raw.last_us : 0;
    }
}
BENCHMARK(BM_plexo_send)->Arg(1)->Arg(10)->Arg(100)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
