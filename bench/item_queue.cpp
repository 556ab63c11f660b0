// Costs of the engine's item queues: inserting n items and taking them all
// from the front again, for items at depth 1 (top-level), 10 and 60 (the
// depth of the queued items' ancestor chains). Ascending moments are the
// usual case; one shared moment makes the order rest on the ancestor
// chains alone.

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "sequencer/item.hpp"
#include "sequencer/item_impl.hpp"
#include "sequencer/item_queue.hpp"
#include "trevo/document.hpp"

namespace {

using namespace tollary;
using schedule::item;

struct population {
    trevo::scoped_document scope;
    std::vector<item> ancestors;
    std::vector<item> items;

    population(std::int64_t n, std::int64_t depth, bool same_moment) {
        trevo::node e = scope.document()->create_element("clip");
        scope.document()->insert_before(e, trevo::node::null);
        kerrow::time start = kerrow::time::from_seconds(1704067200);
        item parent;
        for (std::int64_t d = 1; d < depth; ++d) {
            parent = parent ? item(parent, e) : item(kerrow::weak_task_serializer(), e);
            ancestors.push_back(parent);
        }
        items.reserve(static_cast<std::size_t>(n));
        for (std::int64_t k = 0; k < n; ++k) {
            item i = parent ? item(parent, e) : item(kerrow::weak_task_serializer(), e);
            i.when(schedule::moment(same_moment ? start : start + kerrow::timedelta::milliseconds(k)));
            items.push_back(std::move(i));
        }
    }
};

void run(benchmark::State& state, bool same_moment) {
    population p(state.range(0), state.range(1), same_moment);
    schedule::item_queue queue;
    for (auto _ : state) {
        for (item const& i : p.items) schedule::move_to_container(i, &queue);
        while (!queue.empty()) queue.front().remove_from_container();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_item_queue_ascending(benchmark::State& state) { run(state, false); }
void BM_item_queue_same_moment(benchmark::State& state) { run(state, true); }

void sizes(benchmark::internal::Benchmark* b) {
    for (std::int64_t n : {100000, 1000000})
        for (std::int64_t depth : {1, 10, 60}) b->Args({n, depth});
    b->ArgNames({"items", "depth"})->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_item_queue_ascending)->Apply(sizes);
BENCHMARK(BM_item_queue_same_moment)->Apply(sizes);

} // namespace

BENCHMARK_MAIN();
