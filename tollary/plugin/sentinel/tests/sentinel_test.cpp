// The actor "sentinel" in a whole engine: hooks run with the variables of
// each change of the watched entry's children. The hooks hold the test
// actor "hookprobe", which records its variables below /probe.

#include <gtest/gtest.h>

#include <string>

#include "sentinel_testing.hpp"
#include "trevo/treeutil/paths.hpp"

namespace tollary::schedule::testing {
namespace {

// Each test here starts an engine whose handler "watch" watches one entry, changes the tree, lets
// the queued hooks run and compares what they recorded below /probe. The fixture serves the tests
// that share one list of three children; the tests outside it build their own host, since they
// need other hooks, another path or no handler. A change and its hooks are two steps: the tree is
// altered first, and the records appear only once the engine has run until idle. Records pile up
// in /probe, so `after` clears it between steps.
struct watched_list : ::testing::Test {
    plugin_test_host host{document("/show/list", all_hooks,
                                   R"(<entry name="list"><entry name="a" x="1"><entry name="deep"/></entry>
                                        <entry name="b"/><entry name="c"/></entry><entry name="elsewhere"/>)"),
                          {"sentinel", "hookprobe"}};

    watched_list() { host.start(); }

    // Runs `change` on the tree, then the hooks it queued.
    template <class F>
    std::string after(F change) {
        host.with_document([&](trevo::node root) { change(root); });
        host.run_until_idle();
        // The records are copied out before /probe is removed, so the next call sees only its own.
        // When no hook ran there is no /probe, get_entry gives null and the removal is skipped.
        std::string const seen = records(host);
        host.with_document([](trevo::node root) {
            if (trevo::node probe = trevo::treeutil::get_entry(root, "/probe")) root->remove_child(probe);
        });
        return seen;
    }
    // This only looks up and creates nothing. The tests use the result without a null check, so
    // the path must exist at that moment.
    static trevo::node at(trevo::node const& root, std::string const& path) {
        return trevo::treeutil::get_entry(root, path);
    }
};

TEST_F(watched_list, starts_watching_and_marks_the_entry) {
    EXPECT_EQ(host.attribute("/show/list", "log"), "nothing yet - patience");
    EXPECT_EQ(host.std_err().find("Sentinel on"), std::string::npos) << host.std_err();
    // The children a, b and c were there before the watcher, and `all_hooks` has no
    // on_existing_children, so starting records nothing.
    EXPECT_FALSE(host.exists("/probe"));
}

TEST_F(watched_list, each_inserted_child_runs_the_hook_with_its_name) {
    EXPECT_EQ(after([&](trevo::node root) {
                  host.insert("/show/list", R"(<entry name="d"/>)");
                  host.insert("/show/list", R"(<entry name="e"/>)");
                  (void)root;
              }),
              R"(<entry name="probe"><seen by="inserted" child_name="d"/><seen by="inserted" child_name="e"/></entry>)");
}

TEST_F(watched_list, removed_and_moved_away_children_run_the_removal_hook) {
    EXPECT_EQ(after([&](trevo::node root) {
                  trevo::node const b = at(root, "/show/list/b");
                  b->parent()->remove_child(b);
                  // The move is one insert_before under another parent, with no remove_child
                  // before it, and must still count as a removal from the list. The new parent is
                  // not watched, so c's arrival there adds no record.
                  at(root, "/show/elsewhere")->insert_before(at(root, "/show/list/c"), trevo::node::null);
              }),
              R"(<entry name="probe"><seen by="removed" child_name="b"/><seen by="removed" child_name="c"/></entry>)");
    // Moving one in counts as an insertion.
    EXPECT_EQ(after([&](trevo::node root) {
                  // This step needs the one before it: c is under /show/elsewhere only because the
                  // first change moved it there.
                  at(root, "/show/list")->insert_before(at(root, "/show/elsewhere/c"), trevo::node::null);
              }),
              R"(<entry name="probe"><seen by="inserted" child_name="c"/></entry>)");
}

TEST_F(watched_list, attribute_changes_of_children_give_the_old_and_new_value) {
    // The expected text has the attributes in alphabetical order, not in the order hookprobe sets
    // them, which begins with `by`.
    EXPECT_EQ(after([&](trevo::node root) { at(root, "/show/list/a")->set_attribute("x", "2"); }),
              R"(<entry name="probe"><seen attribute_name="x" attribute_old="1" attribute_path="/show/list/a" )"
              R"(attribute_value="2" by="changed" child_name="a"/></entry>)");
    // The watched entry itself and its grandchildren are not watched.
    EXPECT_EQ(after([&](trevo::node root) {
                  at(root, "/show/list")->set_attribute("y", "1");
                  at(root, "/show/list/a/deep")->set_attribute("y", "1");
              }),
              "");
}

TEST(sentinel, existing_children_run_their_hook_once_each_in_order) {
    plugin_test_host host(document("/show/list", R"(<entry name="on_existing_children"><hookprobe name="found" vars="child_name"/></entry>)",
                                   R"(<entry name="list"><entry name="a"/><entry name="b"/><entry name="c"/></entry>)"),
                          {"sentinel", "hookprobe"});
    host.start();
    host.run_until_idle();
    EXPECT_EQ(records(host), R"(<entry name="probe"><seen by="found" child_name="a"/>)"
                                  R"(<seen by="found" child_name="b"/><seen by="found" child_name="c"/></entry>)");
    // No other hook: later changes run nothing.
    host.insert("/show/list", R"(<entry name="d"/>)");
    host.run_until_idle();
    // The quotes are part of the search: a bare d would also be found in "found" or "child_name".
    EXPECT_EQ(host.xml("/probe").find("\"d\""), std::string::npos);
}

TEST(sentinel, a_missing_entry_is_created_and_watched) {
    plugin_test_host host(document("/show/new/deeper", all_hooks, ""), {"sentinel", "hookprobe"});
    host.start();
    // The mark is read straight after the start, so the entry must have been made by then, before
    // anything is inserted into it.
    EXPECT_EQ(host.attribute("/show/new/deeper", "log"), "nothing yet - patience");
    host.insert("/show/new/deeper", R"(<entry name="x"/>)");
    host.run_until_idle();
    EXPECT_EQ(records(host), R"(<entry name="probe"><seen by="inserted" child_name="x"/></entry>)");
}

TEST(sentinel, an_instance_without_a_path_watches_nothing) {
    plugin_test_host host("<entry/>", {"sentinel"});
    host.start();
    // The default instance: its setting is made, but no hooks.
    EXPECT_TRUE(host.exists("/scheduler/sentinel/path_to_watch"));
    EXPECT_EQ(host.text("/scheduler/sentinel/path_to_watch"), "");
    EXPECT_FALSE(host.exists("/scheduler/sentinel/hooks"));
}

TEST(sentinel, the_watcher_leaves_its_entry_when_the_handler_goes) {
    plugin_test_host host(document("/show/list", all_hooks, R"(<entry name="list"/>)"), {"sentinel", "hookprobe"});
    host.start();
    host.with_document([](trevo::node root) {
        trevo::treeutil::get_entry(root, "/scheduler/watch")->set_attribute("mode", "disabled");
    });
    // The engine must act on the disabled mode before the insertion; otherwise the watcher could
    // still be in place and queue a hook for "late".
    host.run_until_idle();
    host.insert("/show/list", R"(<entry name="late"/>)");
    host.run_until_idle();
    EXPECT_FALSE(host.exists("/probe"));
}

} // namespace
} // namespace tollary::schedule::testing
