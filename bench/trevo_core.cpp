// Costs of the document tree core: string map copies, attribute changes
// with and without snapshots, child lookup by name, snapshots of big trees.

#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <string>

#include "trevo/document.hpp"
#include "trevo/node.hpp"
#include "trevo/stringmap.hpp"

namespace {

using namespace tollary::trevo;

std::map<std::string, std::string> sample_pairs(int n) {
    std::map<std::string, std::string> pairs;
    for (int i = 0; i < n; ++i) pairs["attribute_" + std::to_string(i)] = "value number " + std::to_string(i);
    return pairs;
}

// The source map is built outside the loop. The copy dies at the end of each iteration, so its
// destruction is timed as well.
void BM_stringmap_copy(benchmark::State& state) {
    stringmap frozen(sample_pairs(static_cast<int>(state.range(0))));
    for (auto _ : state) {
        stringmap copy(frozen);
        benchmark::DoNotOptimize(copy);
    }
}
BENCHMARK(BM_stringmap_copy)->Arg(10)->Arg(1000);

// The baseline for the case above, with the same pairs: a std::map copy allocates a node per pair
// and copies both strings, so its cost grows with n.
void BM_std_map_copy(benchmark::State& state) {
    auto pairs = sample_pairs(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        std::map<std::string, std::string> copy(pairs);
        benchmark::DoNotOptimize(copy);
    }
}
BENCHMARK(BM_std_map_copy)->Arg(10)->Arg(1000);

// A tree 4 levels deep, 8 children per level; changes hit a leaf.
struct deep_tree {
    // Declared before the handles, so it is constructed first and destroyed last; root and leaf
    // are released while the scope still exists.
    scoped_document scope;
    node root, leaf;
    deep_tree() {
        document doc = scope.document();
        root = doc->create_element("root");
        doc->insert_before(root, node::null);
        node parent = root;
        for (int level = 0; level < 4; ++level) {
            node next;
            for (int i = 0; i < 8; ++i) {
                node e = doc->create_element("e");
                e->set_attribute("a", "1");
                parent->insert_before(e, node::null);
                // Only the fifth child of each level gets children of its own. The tree therefore
                // has 1 + 4 * 8 = 33 nodes rather than thousands, and the leaf lies four levels
                // below the root.
                if (i == 4) next = e;
            }
            parent = next;
        }
        leaf = parent;
    }
};

void BM_set_attribute_without_snapshot(benchmark::State& state) {
    deep_tree t;
    char const* values[] = {"x", "y"};
    int i = 0;
    // i alternates between 1 and 0, so the writes go y, x, y and so on. Each one changes the
    // value, and a setter that skipped equal values would still have work to do.
    for (auto _ : state) t.leaf->set_attribute("k", values[i ^= 1]);
}
BENCHMARK(BM_set_attribute_without_snapshot);

void BM_set_attribute_with_snapshot(benchmark::State& state) {
    deep_tree t;
    char const* values[] = {"x", "y"};
    int i = 0;
    for (auto _ : state) {
        // Taken anew in each iteration and released at its end, so every change meets one live
        // snapshot, and the time covers taking and releasing it too. The path from root to leaf is
        // five nodes.
        const_node_data_ptr snap = t.root->create_snapshot(); // outstanding while the leaf changes
        t.leaf->set_attribute("k", values[i ^= 1]);
        benchmark::DoNotOptimize(snap);
    }
}
BENCHMARK(BM_set_attribute_with_snapshot);

void BM_child_lookup(benchmark::State& state) {
    scoped_document scope;
    document doc = scope.document();
    node parent = doc->create_element("parent");
    doc->insert_before(parent, node::null);
    int const n = static_cast<int>(state.range(0));
    // All children share the element name and differ only in the name attribute: child_0 to
    // child_8 for n = 9.
    for (int i = 0; i < n; ++i) {
        node e = doc->create_element("e");
        e->set_attribute("name", "child_" + std::to_string(i));
        parent->insert_before(e, node::null);
    }
    std::string const wanted = "child_" + std::to_string(n - 1); // the last: worst case of a scan
    for (auto _ : state) benchmark::DoNotOptimize(parent->child(wanted));
}
BENCHMARK(BM_child_lookup)->Arg(9)->Arg(10)->Arg(1000)->Arg(100000);

// Built once per size: root with sqrt(n) children of sqrt(n) children.
struct big_tree {
    scoped_document scope;
    node root;
    std::size_t nodes = 1;
    // Width 32 gives 1 + 32 * 33 = 1,057 nodes, width 1000 gives 1,001,001. Each child receives
    // its own children before it is inserted under the root.
    explicit big_tree(int width) {
        document doc = scope.document();
        root = doc->create_element("root");
        doc->insert_before(root, node::null);
        for (int i = 0; i < width; ++i) {
            node c = doc->create_element("c");
            for (int j = 0; j < width; ++j) c->insert_before(doc->create_element("g"), node::null);
            root->insert_before(c, node::null);
            nodes += 1 + static_cast<std::size_t>(width);
        }
    }
};

// operator[] leaves a null pointer for a new width, which is then filled. Later calls, from either
// snapshot benchmark, get the same tree, so the million nodes are built once, and changes made to
// it stay.
big_tree& tree_of_width(int width) {
    static std::map<int, std::unique_ptr<big_tree>> trees;
    auto& t = trees[width];
    if (!t) t = std::make_unique<big_tree>(width);
    return *t;
}

void BM_snapshot(benchmark::State& state) {
    big_tree& t = tree_of_width(static_cast<int>(state.range(0)));
    // The snapshot is a temporary, dropped within the iteration. Comparing the times of the two
    // widths shows whether the cost depends on the size of the tree.
    for (auto _ : state) benchmark::DoNotOptimize(t.root->create_snapshot());
    state.counters["nodes"] = static_cast<double>(t.nodes);
}
BENCHMARK(BM_snapshot)->Arg(32)->Arg(1000);

// A snapshot followed by the change that has to copy a path of it.
void BM_snapshot_then_change(benchmark::State& state) {
    big_tree& t = tree_of_width(static_cast<int>(state.range(0)));
    // A grandchild of the root, so the path to it is three nodes long at either width; what
    // differs is the number of siblings, 32 or 1,000 on each level.
    node target(t.root->first_child()->first_child());
    char const* values[] = {"x", "y"};
    int i = 0;
    for (auto _ : state) {
        const_node_data_ptr snap = t.root->create_snapshot();
        target->set_attribute("k", values[i ^= 1]);
        benchmark::DoNotOptimize(snap);
    }
    state.counters["nodes"] = static_cast<double>(t.nodes);
}
BENCHMARK(BM_snapshot_then_change)->Arg(32)->Arg(1000);

} // namespace

BENCHMARK_MAIN();
