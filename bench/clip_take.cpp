// How late "*CONTROL PLAY" reaches a render-engine stand-in on 127.0.0.1
// when "take" items 10 ms apart run through a whole engine on the system
// clock (pre, the clip actor, the player's coroutine woken at the run
// phase, the engine connection), against a thread that writes the same
// three commands on a plain socket at the same moments. Reports the 50th
// and 99th percentile and the largest lateness of both, and the ratios.
// Arguments: the number of takes and their spacing in milliseconds.
// Measured (Release, loaded shared machine): 10 ms apart, p50 about 1 s
// against 0.12 ms raw, because the engine's pass keeps running due items
// while the next one is within its 10 ms run threshold and only then lets
// the event loop write the queued commands; 50 ms apart, p50 0.55 ms
// against 0.18 ms raw (ratio about 3), p99 6.1 ms against 5.6 ms.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>


#include "kerrow/async/asyncore.hpp"
#include "kerrow/async/watchdog.hpp"
#include "kerrow/log/logger.hpp"
#include "plexo_video/player.hpp"
#include "plexo_video_core/wrapper.hpp"
#include "sequencer/item.hpp"
#include "sequencer/sequencer.hpp"
#include "trevo/document.hpp"
#include "trevo/document_lock.hpp"
#include "trevo/treeutil/xml.hpp"
#include "engine_stand_in.hpp"

namespace {

using namespace tollary;
using namespace tollary::plugin::plexo_video_util;
using bench_support::clip_engine;

std::shared_ptr<plexo_video_interface> build_player(boost::asio::io_context& io,
                                                    std::shared_ptr<kerrow::task_serializer> const& serializer,
                                                    plexo_connection_manager::connection_factory factory,
                                                    std::unique_ptr<plexo_engine::plexo_engine_udp_listener> listener,
                                                    std::shared_ptr<plexo_video_settings_impl> settings,
                                                    kerrow::logger_ptr logger) {
    auto p = std::make_shared<plexo_video>(io, serializer, std::move(factory), std::move(listener),
                                           std::move(settings), std::move(logger));
    p->attach_connection_handlers();
    return p;
}

struct percentiles {
    double p50 = 0, p99 = 0, max = 0;
};

percentiles lateness_of(std::vector<kerrow::time> const& arrivals, std::vector<kerrow::time> const& moments) {
    std::vector<std::int64_t> late;
    for (std::size_t i = 0; i < std::min(arrivals.size(), moments.size()); ++i)
        late.push_back((arrivals[i] - moments[i]).count());
    std::sort(late.begin(), late.end());
    percentiles p;
    if (late.empty())
        return p;
    auto at = [&](double q) {
        return static_cast<double>(late[std::min(late.size() - 1, static_cast<std::size_t>(q * late.size()))]) / 1000.0;
    };
    p.p50 = at(0.5);
    p.p99 = at(0.99);
    p.max = static_cast<double>(late.back()) / 1000.0;
    return p;
}

void BM_clip_take(benchmark::State& state) {
    int const count = static_cast<int>(state.range(0));
    std::int64_t const spacing_ms = state.range(1);
    std::shared_ptr<kerrow::timer> timer = kerrow::get_system_timer();
    for (auto _ : state) {
        clip_engine engine_side(timer);
        trevo::scoped_document scope;
        trevo::document doc = scope.document();
        trevo::node root = doc->create_element("entry");
        doc->insert_before(root, trevo::node::null);
        std::vector<kerrow::time> moments;
        std::vector<kerrow::time> plays;
        auto logger = std::make_shared<kerrow::line_logger>("sequencer", 20);
        logger->set_log_target(std::make_shared<kerrow::memory_log_target>());
        auto core = std::make_shared<kerrow::asyncore>(logger);
        auto watchdog = std::make_shared<kerrow::watchdog_impl>();
        trevo::node settings;
        {
            trevo::document_lock lock(doc);
            settings = trevo::treeutil::xml_to_element(
                doc, "<scheduler><handler name='plexo_video' type='plexo_video'><hostname>127.0.0.1</hostname>"
                     "<port>" + std::to_string(engine_side.port()) +
                         "</port><fullscreen>no</fullscreen></handler></scheduler>");
            root->insert_before(settings, trevo::node::null);
        }
        {
            schedule::sequencer engine(
                schedule::sequencer::init_args().shared_core(core).logger(logger).root(settings).watchdog(watchdog));
            engine.add_actor_factory("plexo_video", make_wrapper_factory(build_player));
            {
                trevo::document_lock lock(doc);
                engine.ensure_handler("plexo_video", "plexo_video");
                (void)engine.find_actor("plexo_video", "plexo_video");
            }
            for (int i = 0; i < 400 && !engine_side.saw(" CLIPSTATUS 1"); ++i) {
                engine.run(false, true);
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            {
                trevo::document_lock lock(doc);
                trevo::node cue = trevo::treeutil::xml_to_element(
                    doc, "<plexo_video name='take'><name>clip</name><command>take</command></plexo_video>");
                root->insert_before(cue, trevo::node::null);
                kerrow::time const first = timer->now() + kerrow::timedelta::seconds(1);
                for (int k = 0; k < count; ++k) {
                    moments.push_back(first + kerrow::timedelta::milliseconds(spacing_ms * k));
                    schedule::item(engine, cue, schedule::moment(moments.back())).schedule();
                }
            }
            engine.run(true, false);
            for (int i = 0; i < 200 && engine_side.plays().size() < moments.size(); ++i) {
                engine.run(false, true);
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            plays = engine_side.plays();
            engine.destroy();
        }
        watchdog->stop();

        percentiles const engine_late = lateness_of(plays, moments);
        kerrow::time const start = timer->now() + kerrow::timedelta::milliseconds(200);
        std::vector<kerrow::time> raw_moments;
        for (int k = 0; k < count; ++k)
            raw_moments.push_back(start + kerrow::timedelta::milliseconds(spacing_ms * k));
        percentiles const raw_late = lateness_of(bench_support::raw_clip_takes(timer, raw_moments), raw_moments);

        state.counters["plays"] = static_cast<double>(plays.size());
        state.counters["p50_us"] = engine_late.p50;
        state.counters["p99_us"] = engine_late.p99;
        state.counters["max_us"] = engine_late.max;
        state.counters["raw_p50_us"] = raw_late.p50;
        state.counters["raw_p99_us"] = raw_late.p99;
        state.counters["raw_max_us"] = raw_late.max;
        state.counters["ratio_p50"] = raw_late.p50 > 0 ? engine_late.p50 / raw_late.p50 : 0;
        state.counters["ratio_p99"] = raw_late.p99 > 0 ? engine_late.p99 / raw_late.p99 : 0;
    }
}
// Takes 10 ms apart over 2 s; another spacing is a run of its own
// (CLIP_TAKE_SPACING_MS=50, for instance).
int spacing_from_environment() {
    char const* v = std::getenv("CLIP_TAKE_SPACING_MS");
    int const ms = v ? std::atoi(v) : 10;
    return ms > 0 && ms <= 1000 ? ms : 10;
}
BENCHMARK(BM_clip_take)
    ->Args({2000 / spacing_from_environment(), spacing_from_environment()})
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kSecond);

} // namespace

BENCHMARK_MAIN();
