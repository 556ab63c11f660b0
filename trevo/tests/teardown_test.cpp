// Dropping a tree takes the same stack whatever its depth: nodes, the
// contents a snapshot shares with them, and a snapshot left alone.

#include <gtest/gtest.h>
#include <pthread.h>

#include <functional>

#include "tree_test_support.hpp"
#include "trevo/treeutil/piecewise_release.hpp"

namespace {

using namespace trevo_test;

// Runs f on a thread whose stack is far smaller than a frame per level of
// the trees below would need.
void run_on_small_stack(std::function<void()> f) {
    pthread_attr_t attr;
    ASSERT_EQ(pthread_attr_init(&attr), 0);
    ASSERT_EQ(pthread_attr_setstacksize(&attr, 512 * 1024), 0);
    pthread_t thread;
    auto body = [](void* arg) -> void* {
        (*static_cast<std::function<void()>*>(arg))();
        return nullptr;
    };
    ASSERT_EQ(pthread_create(&thread, &attr, body, &f), 0);
    pthread_attr_destroy(&attr);
    ASSERT_EQ(pthread_join(thread, nullptr), 0);
}

constexpr int depth = 50000;

enum class snapshot_use { none, dropped_before, dropped_after };

TEST(teardown, a_deep_chain_is_dropped_in_constant_stack) {
    struct row {
        char const* name;
        snapshot_use snapshot;
    } const rows[] = {
        {"nodes only", snapshot_use::none},
        // The nodes' contents are shared, so each node leaves its children's
        // contents in its list when it goes.
        {"a snapshot taken and dropped first", snapshot_use::dropped_before},
        // The snapshot is the last holder of the whole content tree.
        {"a snapshot outliving the nodes", snapshot_use::dropped_after},
    };
    for (auto const& r : rows) {
        SCOPED_TRACE(r.name);
        tree t;
        // Built from the leaf up, outside the document: each insertion
        // then touches one parent only.
        node top = t.element("e");
        t.text("leaf", top);
        for (int i = 1; i < depth; ++i) {
            node up = t.element("e");
            up->insert_before(top, node::null);
            top = up;
        }
        const_node_data_ptr snapshot;
        if (r.snapshot != snapshot_use::none) snapshot = top->create_snapshot();
        if (r.snapshot == snapshot_use::dropped_before) snapshot.reset();
        // A teardown that recursed per level would overflow this stack.
        bool done = false;
        run_on_small_stack([&] {
            top = node();
            snapshot.reset();
            done = true;
        });
        EXPECT_TRUE(done);
    }
}

} // namespace

namespace {

using namespace trevo_test;

// A subtree taken apart a step at a time: each step removes or lets go of
// one node, from the last leaf on. Its nodes are looked at between steps
// only (a node held across a step would be taken out whole).
TEST(piecewise_release, takes_a_subtree_apart_one_node_a_step_from_the_last_leaf) {
    using tollary::trevo::treeutil::count_descendants;
    using tollary::trevo::treeutil::piecewise_release;
    // Branches too large to go whole.
    std::size_t const leaves = piecewise_release::small_branch;
    tree t;
    node const top = t.element("top", t.root);
    for (int i = 0; i < 3; ++i) {
        node const m = t.element("m", top);
        t.text("a", m);
        for (std::size_t j = 1; j < leaves; ++j) t.element("leaf", m);
    }
    t.root->remove_child(top);
    std::size_t const below = 3 * (leaves + 1);
    EXPECT_EQ(count_descendants(top.get(), 1000), below);
    EXPECT_EQ(count_descendants(top.get(), 4), 4u);
    piecewise_release release(top);
    int steps = 0;
    while (!release.step(1)) {
        ++steps;
        // The first branch keeps its children until the later ones are gone.
        if (top->number_of_children() > 1) {
            EXPECT_EQ(top->first_child()->number_of_children(), leaves);
        }
    }
    EXPECT_TRUE(release.done());
    // Each node below the top is removed and then let go, and the top
    // itself is let go: the last of these steps ends it.
    EXPECT_EQ(steps, static_cast<int>(2 * below));
    EXPECT_EQ(top->number_of_children(), 0u);
    EXPECT_TRUE(release.step(5)) << "nothing left";
}

// A small branch nobody else holds is removed and let go of in one go
// (its nodes counting towards the step's removals); one of `small_branch`
// nodes or more is taken apart node by node; one somebody holds is only
// taken out, whole, whatever its size: its holder still reads it.
TEST(piecewise_release, small_branches_go_whole_and_held_ones_stay_whole_for_their_holder) {
    using tollary::trevo::treeutil::piecewise_release;
    struct {
        char const* what;
        std::size_t leaves;
        bool held;
        int steps; // calls of step(1) before the one that ends it
    } const cases[] = {
        {"three small branches", 2, false, 3},
        {"three held small branches", 2, true, 3},
        {"three branches of small_branch leaves", piecewise_release::small_branch, false,
         static_cast<int>(3 * (2 * piecewise_release::small_branch + 2))},
        {"three held branches of small_branch leaves", piecewise_release::small_branch, true, 3},
    };
    for (auto const& k : cases) {
        tree t;
        node const top = t.element("top", t.root);
        std::vector<node> held;
        for (int i = 0; i < 3; ++i) {
            node const b = t.element("b", top);
            for (std::size_t j = 0; j < k.leaves; ++j) t.element("leaf", b);
            if (k.held) held.push_back(b);
        }
        t.root->remove_child(top);
        piecewise_release release(top);
        int steps = 0;
        while (!release.step(1)) ++steps;
        EXPECT_EQ(steps, k.steps) << k.what;
        EXPECT_EQ(top->number_of_children(), 0u) << k.what;
        for (node const& b : held) {
            EXPECT_EQ(b->parent(), nullptr) << k.what;
            EXPECT_EQ(b->number_of_children(), k.leaves) << k.what;
        }
    }
}

// A subtree taken out of a tree whose parent had been copied under a
// snapshot holds a content marked shared; once nothing else holds that
// content, taking it apart changes it in place instead of copying its
// list first (a large deleted element was copied whole).
TEST(piecewise_release, a_detached_top_held_by_nobody_else_is_changed_without_a_copy) {
    tree t;
    node const top = t.element("top", t.root);
    for (int i = 0; i < 50; ++i) t.element("c", top);
    {
        const_node_data_ptr const held = t.root->create_snapshot();
        t.root->set_attribute("v", "1"); // the root is copied: its children's contents are shared now
    }
    t.root->remove_child(top);
    std::uint64_t const copies = node_data::copies_made();
    top->remove_child(node(top->last_child()));
    EXPECT_EQ(node_data::copies_made(), copies) << "the top's list was copied";
    const_node_data_ptr const again = top->create_snapshot();
    top->remove_child(node(top->last_child()));
    EXPECT_EQ(node_data::copies_made(), copies + 1) << "shared again: copied";
    EXPECT_EQ(again->get_children().size(), 49u);
    EXPECT_EQ(top->number_of_children(), 48u);
}

} // namespace
