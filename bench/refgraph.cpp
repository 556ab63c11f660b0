// The reference graph at 10 000 references (observing resolved content,
// resolving pending references by one insertion, one subtree holding all of
// them, a long chain) and smart replace at 1 000 x 1 000 children and more,
// with the peak of heap bytes a merge allocates.

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "trevo/document.hpp"
#include "trevo/node.hpp"
#include "trevo/refgraph/refgraph_service.hpp"
#include "trevo/smart_replace.hpp"

// Live and peak heap bytes of the whole process (every operator new).
namespace heap {
// Both counters have constant initial values, so allocations made during static initialisation,
// before main, already count correctly.
std::atomic<std::size_t> live{0};
std::atomic<std::size_t> peak{0};

// Counts the block's usable size rather than n, because give() receives only a pointer and must
// subtract exactly what was added here. A request for zero bytes becomes one byte, since operator
// new may not return null.
void* take(std::size_t n) {
    void* p = std::malloc(n ? n : 1);
    if (!p) throw std::bad_alloc();
    // fetch_add returns the total before the addition, so the size is added once more to get the
    // total this allocation produced.
    std::size_t const now = live.fetch_add(malloc_usable_size(p), std::memory_order_relaxed) + malloc_usable_size(p);
    std::size_t seen = peak.load(std::memory_order_relaxed);
    // Raises the peak without ever lowering it. With now at 900 and seen at 800, a thread that
    // stores 950 first makes the exchange fail and reload seen as 950, which ends the loop.
    while (now > seen && !peak.compare_exchange_weak(seen, now, std::memory_order_relaxed)) {
    }
    return p;
}
void give(void* p) noexcept {
    if (!p) return;
    // The size has to be read before free(), after which the block may no longer be examined.
    live.fetch_sub(malloc_usable_size(p), std::memory_order_relaxed);
    std::free(p);
}
// Starts a measurement: the peak is the live count from now on.
std::size_t start() {
    std::size_t const now = live.load(std::memory_order_relaxed);
    peak.store(now, std::memory_order_relaxed);
    return now;
}
} // namespace heap

// Replacing the global operators also counts allocations made inside the document library and the
// benchmark library, not just those written here.
void* operator new(std::size_t n) { return heap::take(n); }
void* operator new[](std::size_t n) { return heap::take(n); }
// The nothrow forms report failure as null, so the bad_alloc from take() is caught here; leaving a
// noexcept function it would end the process.
void* operator new(std::size_t n, std::nothrow_t const&) noexcept {
    try {
        return heap::take(n);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t n, std::nothrow_t const&) noexcept {
    try {
        return heap::take(n);
    } catch (...) {
        return nullptr;
    }
}
void operator delete(void* p) noexcept { heap::give(p); }
void operator delete[](void* p) noexcept { heap::give(p); }
// The size the compiler passes is ignored: give() asks the allocator, which keeps the subtraction
// equal to the addition.
void operator delete(void* p, std::size_t) noexcept { heap::give(p); }
void operator delete[](void* p, std::size_t) noexcept { heap::give(p); }

namespace {

using namespace tollary::trevo;
using tollary::trevo::refgraph::fetcher;
using tollary::trevo::refgraph::refgraph_service;

// Counts and does nothing else.
class counting_fetcher : public fetcher {
public:
    // The count lives in the benchmark function, because the service owns its fetcher and both are
    // made anew in each iteration; the total therefore runs over all iterations.
    explicit counting_fetcher(std::size_t& count) : count_(count) {}
    // Nothing is delivered, so a missing target stays pending until the benchmark inserts it
    // itself.
    void fetch(std::string const&, node const&) override { ++count_; }
    void cancel(std::string const&, node const&) override {}

private:
    std::size_t& count_;
};

struct doc_fixture {
    // Declared before doc, which is initialised from it; members are also destroyed in reverse, so
    // the scope goes last.
    scoped_document scope;
    document doc = scope.document();
    node root;
    doc_fixture() {
        root = doc->create_element("root");
        doc->insert_before(root, node::null);
    }
    // A null parent leaves the new element detached, which lets a benchmark build a large subtree
    // first and attach it in one insertion. An empty name sets no attribute.
    node element(std::string const& tag, node const& parent, std::string const& name = std::string()) {
        node e = doc->create_element(tag);
        if (!name.empty()) e->set_attribute("name", name);
        if (parent) parent->insert_before(e, node::null);
        return e;
    }
    node reference(node const& parent, std::string const& path) {
        node r = element("ref", parent);
        r->insert_before(doc->create_text_node(path), node::null);
        return r;
    }
};

constexpr int groups = 100;
constexpr int per_group = 100; // 10 000 references in all

// /items/g<i> holds 100 references each; /targets holds what they name.
node build_items(doc_fixture& f, bool distinct_targets) {
    node items = f.element("items", f.root);
    for (int g = 0; g < groups; ++g) {
        node group = f.element("g", items, "g" + std::to_string(g));
        for (int i = 0; i < per_group; ++i) {
            // With distinct targets, reference 7 of group 3 names t307, so no two references share
            // an entry; otherwise it names t7, as does reference 7 in each of the other groups.
            int const target = distinct_targets ? g * per_group + i : i;
            f.reference(group, "/targets/t" + std::to_string(target));
        }
    }
    return items;
}

// The count must cover the highest number build_items used: per_group for shared targets, groups *
// per_group for distinct ones.
node build_targets(doc_fixture& f, int count, node const& parent) {
    node targets = f.element("targets", parent);
    for (int i = 0; i < count; ++i) f.element("t", targets, "t" + std::to_string(i));
    return targets;
}

// Every reference resolved: one when_complete on the node holding all of them.
void BM_refgraph_observe_10k_resolved(benchmark::State& state) {
    doc_fixture f;
    node items = build_items(f, false);
    build_targets(f, per_group, f.root);
    std::size_t fetches = 0;
    for (auto _ : state) {
        // A new service per iteration, so nothing learnt about the references carries over; its
        // construction and destruction are part of the measured time.
        refgraph_service service(f.doc, std::make_unique<counting_fetcher>(fetches));
        bool called = false;
        service.when_complete(items, [&] { called = true; });
        // The callback is expected to run inside when_complete, before it returns, as everything
        // is already resolvable.
        if (!called) state.SkipWithError("not complete");
    }
}
BENCHMARK(BM_refgraph_observe_10k_resolved)->Unit(benchmark::kMillisecond);

// 100 observed groups of 100 pending references to 10 000 missing entries
// (10 000 fetches), then one insertion that resolves all of them (10 000
// cancels, 100 callbacks).
void BM_refgraph_resolve_10k_pending(benchmark::State& state) {
    doc_fixture f;
    node items = build_items(f, true);
    std::size_t fetches = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // Built detached and with the timer stopped, so the timed part sees a single insertion
        // instead of 10,000.
        node targets = build_targets(f, groups * per_group, node());
        state.ResumeTiming();
        {
            // The inner block ends the service before the targets are taken out again, so it never
            // sees that removal.
            refgraph_service service(f.doc, std::make_unique<counting_fetcher>(fetches));
            int called = 0;
            for (node_impl* g = items->first_child(); g; g = g->next_sibling())
                service.when_complete(node(g), [&] { ++called; });
            f.root->insert_before(targets, node::null);
            if (called != groups) state.SkipWithError("not all complete");
        }
        state.PauseTiming();
        // Makes the references unresolvable again, so the next iteration starts from the same
        // state.
        f.root->remove_child(targets);
        state.ResumeTiming();
    }
    // Divides the running total by the iterations: 30,000 fetches over 3 iterations show as
    // 10,000.
    state.counters["fetches"] = benchmark::Counter(static_cast<double>(fetches), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_refgraph_resolve_10k_pending)->Unit(benchmark::kMillisecond);

// One observed subtree holding 10 000 pending references, resolved by one
// insertion: each resolution of the best reference scans the others.
void BM_refgraph_one_subtree_10k_pending(benchmark::State& state) {
    doc_fixture f;
    node items = build_items(f, true);
    std::size_t fetches = 0;
    for (auto _ : state) {
        state.PauseTiming();
        node targets = build_targets(f, groups * per_group, node());
        state.ResumeTiming();
        {
            refgraph_service service(f.doc, std::make_unique<counting_fetcher>(fetches));
            bool called = false;
            // A single callback waits for all the references, where the grouped benchmark
            // registers one for each 100.
            service.when_complete(items, [&] { called = true; });
            f.root->insert_before(targets, node::null);
            if (!called) state.SkipWithError("not complete");
        }
        state.PauseTiming();
        f.root->remove_child(targets);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_refgraph_one_subtree_10k_pending)->Unit(benchmark::kMillisecond);

// A chain /c0 -> /c1 -> ... whose last link is pending; observing the head
// and resolving the tail walk the whole chain. The graph finds one link per
// evaluation pass and each new link re-offers the depths along the chain
// behind it, so the cost grows with the square of the length.
void BM_refgraph_chain(benchmark::State& state) {
    int const length = static_cast<int>(state.range(0));
    doc_fixture f;
    node chain = f.element("chain", f.root);
    std::vector<node> links;
    for (int i = 0; i < length; ++i) {
        node link = f.element("c", chain, "c" + std::to_string(i));
        // Link i names link i + 1. With a length of 3, c0 names c1, c1 names c2 and c2 names c3,
        // which does not exist until the timed insertion.
        f.reference(link, "/chain/c" + std::to_string(i + 1));
        links.push_back(link);
    }
    std::size_t fetches = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // Holds no reference of its own, so the chain ends here once it is inserted.
        node last = f.doc->create_element("c");
        last->set_attribute("name", "c" + std::to_string(length));
        state.ResumeTiming();
        {
            refgraph_service service(f.doc, std::make_unique<counting_fetcher>(fetches));
            bool called = false;
            service.when_complete(links.front(), [&] { called = true; });
            chain->insert_before(last, node::null);
            if (!called) state.SkipWithError("not complete");
        }
        state.PauseTiming();
        // Leaves the last link pending again for the next iteration.
        chain->remove_child(last);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_refgraph_chain)->Arg(1000)->Arg(3000)->Unit(benchmark::kMillisecond);

// --- smart replace ------------------------------------------------------------

enum class change { none, reversed, all_new, one_in_the_middle, both_ends };

// Destination children c0..c<n-1>; the source as `how` says.
void fill(doc_fixture& f, node const& parent, int n, change how, bool source) {
    // For n = 1000, reversed starts with c999 and ends with c0, one_in_the_middle has n500 in
    // place of c500, and both_ends has n0 and n999. The prefix n never occurs in the destination,
    // so such a child has no namesake there.
    for (int k = 0; k < n; ++k) {
        int i = k;
        std::string prefix = "c";
        if (source) {
            switch (how) {
            case change::none: break;
            case change::reversed: i = n - 1 - k; break;
            case change::all_new: prefix = "n"; break;
            case change::one_in_the_middle:
                if (k == n / 2) prefix = "n";
                break;
            case change::both_ends:
                if (k == 0 || k == n - 1) prefix = "n";
                break;
            }
        }
        node e = f.element("e", parent, prefix + std::to_string(i));
        // In a changed source each tenth position differs in v as well, so children that match by
        // name still bring some attribute changes. It goes by position, not name: in a reversed
        // source of 1000, c999 is the first to get it.
        e->set_attribute("v", source && how != change::none && k % 10 == 0 ? "new" : "old");
    }
}

void merge(benchmark::State& state, change how) {
    int const n = static_cast<int>(state.range(0));
    doc_fixture f;
    std::size_t peak = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // Both trees are rebuilt for each iteration, since the merge alters the destination and a
        // second one would find it already changed.
        node destination = f.element("d", f.root);
        fill(f, destination, n, change::none, false);
        node source = f.element("s", node());
        fill(f, source, n, how, true);
        // Taken after both trees are built, so their memory belongs to the baseline and only what
        // the merge adds above it counts.
        std::size_t const before = heap::start();
        state.ResumeTiming();
        smart_replace(destination, source);
        state.PauseTiming();
        // Read before the teardown; the largest growth over all iterations is kept. A baseline of
        // 5 MiB and a peak of 6 MiB give 1 MiB.
        peak = std::max(peak, heap::peak.load() - before);
        f.root->remove_child(destination);
        // The handles are dropped while the timer is stopped, so whatever their release frees is
        // not timed.
        destination.reset();
        source.reset();
        state.ResumeTiming();
    }
    state.counters["peak_KiB"] = static_cast<double>(peak) / 1024.0;
}

void BM_smart_replace_identical(benchmark::State& state) { merge(state, change::none); }
void BM_smart_replace_reversed(benchmark::State& state) { merge(state, change::reversed); }
void BM_smart_replace_all_new(benchmark::State& state) { merge(state, change::all_new); }
void BM_smart_replace_one_in_the_middle(benchmark::State& state) { merge(state, change::one_in_the_middle); }
void BM_smart_replace_both_ends(benchmark::State& state) { merge(state, change::both_ends); }

BENCHMARK(BM_smart_replace_identical)->Arg(1000)->Arg(20000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_smart_replace_reversed)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_smart_replace_all_new)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_smart_replace_one_in_the_middle)->Arg(1000)->Arg(20000)->Unit(benchmark::kMillisecond);
// Fixed at one iteration, so the library does not repeat the merge to reach its minimum running
// time.
BENCHMARK(BM_smart_replace_both_ends)->Arg(1000)->Arg(20000)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
