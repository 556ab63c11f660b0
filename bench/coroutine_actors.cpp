// What suspended coroutine actors cost in memory: n items of a coroutine
// actor are taken through their pre phase, so each routine runs to its
// wait for the run phase and stays suspended there. Reports the growth of
// the resident set and of the heap in use (malloc's own count, which takes
// in the coroutine stacks) per coroutine, and the stack size that each
// coroutine allocates.

#include <benchmark/benchmark.h>

#include <malloc.h>
#include <unistd.h>

#include <boost/coroutine/stack_traits.hpp>
#include <cstdio>
#include <memory>

#include "kerrow/async/asyncore.hpp"
#include "kerrow/async/watchdog.hpp"
#include "kerrow/log/logger.hpp"
#include "kerrow/time/clock.hpp"
#include "sequencer/coroutine_actor.hpp"
#include "sequencer/sequencer.hpp"
#include "trevo/document.hpp"
#include "trevo/document_lock.hpp"

#include "bench_support.hpp"

namespace {

using namespace tollary;
using schedule::item;
using schedule::sequencer;

class waiting_actor : public schedule::coroutine_actor {
public:
    waiting_actor(sequencer const& engine, int* suspended) : coroutine_actor(engine), suspended_(suspended) {}
    void run_coroutine(coro::yield_context yield, item) override {
        ++*suspended_;
        schedule::wait_for_run_phase(yield);
        --*suspended_;
    }

private:
    int* suspended_;
};

double heap_bytes() {
    struct mallinfo2 m = mallinfo2();
    return static_cast<double>(m.uordblks + m.hblkhd);
}

void BM_suspended_coroutine_actors(benchmark::State& state) {
    int const count = static_cast<int>(state.range(0));
    for (auto _ : state) {
        trevo::scoped_document scope;
        trevo::document doc = scope.document();
        trevo::node root = doc->create_element("entry");
        doc->insert_before(root, trevo::node::null);
        trevo::node settings = doc->create_element("scheduler");
        root->insert_before(settings, trevo::node::null);

        auto logger = std::make_shared<kerrow::line_logger>("sequencer", 20);
        logger->set_log_target(std::make_shared<kerrow::memory_log_target>());
        auto clock = std::make_shared<kerrow::manual_clock>();
        auto core = std::make_shared<kerrow::asyncore>(logger, clock);
        auto watchdog = std::make_shared<kerrow::watchdog_impl>(kerrow::timedelta::seconds(3600));
        int suspended = 0;
        {
            sequencer engine(
                sequencer::init_args().timer(clock).shared_core(core).logger(logger).root(settings).watchdog(watchdog));
            // Registered like a plug-in's handler, so that the engine ends
            // its items (and their coroutines) when it is destroyed.
            engine.add_actor_factory("waiting", [&suspended](sequencer e, trevo::node config) {
                return schedule::actor(new waiting_actor(e, &suspended), config);
            });
            engine.ensure_handler("waiting", "waiting");
            {
                trevo::document_lock lock(doc);
                trevo::node cue = doc->create_element("waiting");
                root->insert_before(cue, trevo::node::null);
                // Due in a minute: the pre phases come 5 s ahead, the runs
                // never while measuring.
                schedule::moment const due(clock->now() + kerrow::timedelta::seconds(60));
                for (int k = 0; k < count; ++k) item(engine, cue, due).schedule();
            }
            engine.run(false, true);
            malloc_trim(0);
            double const rss_before = bench_support::resident_bytes();
            double const heap_before = heap_bytes();

            clock->advance(kerrow::timedelta::seconds(56));
            engine.run(false, true);
            double const rss_after = bench_support::resident_bytes();
            double const heap_after = heap_bytes();
            if (suspended != count) state.SkipWithError("not every routine reached its wait");

            state.counters["suspended"] = suspended;
            state.counters["stack_bytes"] = static_cast<double>(boost::coroutines::stack_traits::default_size());
            state.counters["rss_per_actor_bytes"] = (rss_after - rss_before) / count;
            state.counters["heap_per_actor_bytes"] = (heap_after - heap_before) / count;
            state.counters["rss_total_MiB"] = (rss_after - rss_before) / (1024.0 * 1024.0);
            engine.destroy();
        }
        watchdog->stop();
    }
}
BENCHMARK(BM_suspended_coroutine_actors)->Arg(1000)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
