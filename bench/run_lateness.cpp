// How late run phases start against their items' moments when the engine
// runs on the system clock: 10 000 items, one every millisecond from one
// second ahead, through pre (5 s ahead), the run queue and the busy-waited
// run. Reports the 50th and 99th percentile and the largest lateness, and
// the CPU time of the process and of the engine thread over the run.

#include <benchmark/benchmark.h>

#include <time.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "kerrow/async/asyncore.hpp"
#include "kerrow/async/watchdog.hpp"
#include "kerrow/log/logger.hpp"
#include "sequencer/actor.hpp"
#include "sequencer/sequencer.hpp"
#include "trevo/document.hpp"
#include "trevo/document_lock.hpp"

namespace {

using namespace tollary;
using schedule::actor;
using schedule::item;
using schedule::sequencer;

// Measures how late each run starts on the engine's base timer.
class timing_actor : public schedule::actor_impl {
public:
    timing_actor(trevo::node config, std::vector<std::int64_t>* lateness, std::shared_ptr<kerrow::timer> timer)
        : actor_impl(std::move(config)), lateness_(lateness), timer_(std::move(timer)) {}
    // No work is done here, so an item's lateness holds only the engine's own delay and none from
    // preparation.
    void pre(item i) override { i.move_to_run_queue(); }
    void run(item i) override {
        // The clock is read before the push and before `deactivate`, so neither adds to this
        // item's figure. A run that starts early gives a negative value.
        lateness_->push_back((timer_->now() - i.when().system()).count());
        i.deactivate();
    }

private:
    // Not owned. The vector is declared before the engine's block in the benchmark, so it outlives
    // the engine that calls `run`.
    std::vector<std::int64_t>* lateness_;
    std::shared_ptr<kerrow::timer> timer_;
};

double cpu_seconds(clockid_t id) {
    timespec t{};
    clock_gettime(id, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

void BM_run_lateness(benchmark::State& state) {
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
        auto core = std::make_shared<kerrow::asyncore>(logger);
        auto watchdog = std::make_shared<kerrow::watchdog_impl>();
        std::shared_ptr<kerrow::timer> timer = kerrow::get_system_timer();
        std::vector<std::int64_t> lateness;
        // Room for one entry per item up front, so that no push during the run has to reallocate
        // and delay the items after it.
        lateness.reserve(static_cast<std::size_t>(count));
        {
            sequencer engine(sequencer::init_args().shared_core(core).logger(logger).root(settings).watchdog(watchdog));
            engine.add_actor_factory("timed", [&](sequencer, trevo::node config) {
                return actor(new timing_actor(config, &lateness, timer), config);
            });
            engine.ensure_handler("timed", "timed");
            {
                // Held while the cue is inserted and the items are scheduled; the block ends so
                // that the lock is released before `engine.run`.
                trevo::document_lock lock(doc);
                trevo::node cue = doc->create_element("timed");
                root->insert_before(cue, trevo::node::null);
                // Read once, so the moments stay exactly 1 ms apart however long the loop takes:
                // with 10000 items the last is due 9.999 s after the first. Scheduling has to fit
                // into the one second of lead, or the first items count its delay as lateness.
                kerrow::time const first = timer->now() + kerrow::timedelta::seconds(1);
                for (int k = 0; k < count; ++k)
                    item(engine, cue, schedule::moment(first + kerrow::timedelta::milliseconds(k))).schedule();
            }
            double const process_start = cpu_seconds(CLOCK_PROCESS_CPUTIME_ID);
            // This clock counts the calling thread only, which is the engine thread because `run`
            // is called from here. Both clocks are read after scheduling, leaving the setup out.
            double const thread_start = cpu_seconds(CLOCK_THREAD_CPUTIME_ID);
            engine.run(true, false);
            state.counters["cpu_process_s"] = cpu_seconds(CLOCK_PROCESS_CPUTIME_ID) - process_start;
            state.counters["cpu_engine_thread_s"] = cpu_seconds(CLOCK_THREAD_CPUTIME_ID) - thread_start;
            engine.destroy();
        }
        watchdog->stop();

        std::sort(lateness.begin(), lateness.end());
        auto at = [&](double q) {
            if (lateness.empty()) return 0.0;
            // The product is cut to an index into the sorted values: 10000 entries and q 0.99 give
            // index 9900. The `min` keeps q = 1 inside the vector, and the empty case has returned
            // already, as `size() - 1` would wrap around.
            std::size_t i = std::min(lateness.size() - 1, static_cast<std::size_t>(q * static_cast<double>(lateness.size())));
            return static_cast<double>(lateness[i]) / 1000.0;
        };
        // A value below the item count means that some items never ran; the percentiles cover only
        // those that did.
        state.counters["runs"] = static_cast<double>(lateness.size());
        state.counters["p50_us"] = at(0.50);
        state.counters["p99_us"] = at(0.99);
        state.counters["max_us"] = lateness.empty() ? 0.0 : static_cast<double>(lateness.back()) / 1000.0;
        state.counters["min_us"] = lateness.empty() ? 0.0 : static_cast<double>(lateness.front()) / 1000.0;
    }
}
// One iteration already lasts about 11 s, and a further one would overwrite the counters.
BENCHMARK(BM_run_lateness)->Arg(10000)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

} // namespace

BENCHMARK_MAIN();
