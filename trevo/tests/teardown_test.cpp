// Dropping a tree takes the same stack whatever its depth: nodes, the
// contents a snapshot shares with them, and a snapshot left alone.

#include <gtest/gtest.h>
#include <pthread.h>

#include <functional>

#include "tree_test_support.hpp"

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
