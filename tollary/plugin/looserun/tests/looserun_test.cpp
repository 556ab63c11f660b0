// The looserun handler in a running engine: the first child runs as a
// detached top-level item with a copy of the variables.

#include <gtest/gtest.h>

#include <string>

#include "sequencer/item.hpp"
#include "sequencer/sequencer_impl.hpp"
#include "sequencer/testing/plugin_test_host.hpp"
#include "trevo/treeutil/paths.hpp"

namespace tollary::schedule::testing {
namespace {

// Checks the handler in two ways: by calling pre directly and reading the pre queue, and by
// scheduling an item and letting the engine's time run on. The tests share this document. "loose"
// has two children, so that starting just the first one shows, and "bare" has none. Log level 85
// lets through the actor's creation message, which is written at that level.
std::string const document = R"(<entry><scheduler><log_level>85</log_level></scheduler><show>
    <entry name="outer">
      <looserun name="loose"><varprobe name="child" vars="v,own" hold="100"/><varprobe name="second"/></looserun>
    </entry>
    <looserun name="bare"/>
  </show></entry>)";

// GoogleTest builds a new fixture for each test, so queue, log and document changes don't carry
// over.
struct looserun_handler : ::testing::Test {
    plugin_test_host host{document, {"looserun", "varprobe"}};
    void SetUp() override { host.start(); }

    trevo::node node(std::string const& path) {
        return host.with_document([&](trevo::node root) { return trevo::treeutil::get_entry(root, path); });
    }
    bool active(std::string const& path) {
        return host.with_document(
            [&](trevo::node root) { return host.engine().is_subtree_active(trevo::treeutil::get_entry(root, path)); });
    }
};

TEST_F(looserun_handler, the_first_child_becomes_a_top_level_item_with_its_own_variables) {
    host.with_document([&](trevo::node root) {
        item outer(host.engine(), trevo::treeutil::get_entry(root, "/show/outer"), host.at(5));
        outer.set_variable("v", "inherited");
        item start(outer, trevo::treeutil::get_entry(root, "/show/outer/loose"));
        start.set_variable("own", "mine");
        // Called directly rather than scheduled, so the new item is still in the pre queue to be
        // looked at.
        host.engine().find_actor("looserun", "looserun").impl().pre(start);

        item_queue& q = host.engine().impl().pre_queue();
        // An assertion that ends the lambda, since front() below needs an entry.
        ASSERT_EQ(q.size(), 1u);
        item detached = q.front();
        EXPECT_EQ(detached.element()->get_entry_name(), "child");
        EXPECT_TRUE(detached.parent().is_null());
        EXPECT_EQ(detached.when(), start.when());
        EXPECT_EQ(detached.variable("v"), "inherited");
        EXPECT_EQ(detached.variable("own"), "mine");

        // Copies: neither side sees the other's later changes.
        outer.set_variable("v", "changed");
        detached.set_variable("own", "theirs");
        EXPECT_EQ(detached.variable("v"), "inherited");
        EXPECT_EQ(start.variable("own"), "mine");
        // Taken out of the queue again, so that the engine has no child left to run.
        detached.remove_from_container();
    });
    EXPECT_TRUE(host.log_contains("looserun actor created.\n"));
}

TEST_F(looserun_handler, the_detached_item_outlives_the_deactivation_of_its_starters) {
    item outer = host.with_document([&](trevo::node root) {
        item o(host.engine(), trevo::treeutil::get_entry(root, "/show/outer"), host.at(5));
        item start(o, trevo::treeutil::get_entry(root, "/show/outer/loose"));
        // "v" is not set in this test, so the child reports "{v=,own=x}".
        start.set_variable("own", "x");
        start.schedule();
        // Handed out so that the starting item's ancestor can be deactivated later.
        return o;
    });
    host.run_until(10);
    EXPECT_EQ(host.attribute("/show/outer/loose/child", "run"), "1");
    EXPECT_EQ(host.attribute("/show/outer/loose/child", "seen"), "{v=,own=x}");
    EXPECT_EQ(host.attribute("/show/outer/loose/second", "pre"), "");
    ASSERT_TRUE(active("/show/outer/loose/child"));

    host.with_document([&](trevo::node) { outer.deactivate(); });
    // The child's element lies below this one, yet its item has no parent item and stays active.
    // node() enters with_document again inside this call, so the host has to allow nesting.
    host.with_document([&](trevo::node) { host.engine().deactivate(node("/show/outer/loose")); });
    host.run_until(20);
    EXPECT_TRUE(active("/show/outer/loose/child"));

    host.with_document([&](trevo::node) { host.engine().deactivate(node("/show/outer/loose/child")); });
    // 200 is well past 105, the start at 5 plus the hold of 100, so the empty "post" isn't just a
    // matter of looking too early.
    host.run_until(200);
    EXPECT_FALSE(active("/show/outer/loose/child"));
    EXPECT_EQ(host.attribute("/show/outer/loose/child", "post"), "");
}

TEST_F(looserun_handler, an_element_without_children_schedules_nothing) {
    host.with_document([&](trevo::node root) {
        item start(host.engine(), trevo::treeutil::get_entry(root, "/show/bare"), host.at(5));
        host.engine().find_actor("looserun", "looserun").impl().pre(start);
        // pre returns before it builds an item, so nothing reaches the queue.
        EXPECT_TRUE(host.engine().impl().pre_queue().empty());
    });
    EXPECT_TRUE(host.log_contains("looserun actor didn't find any child to schedule.\n"));
}

} // namespace
} // namespace tollary::schedule::testing
