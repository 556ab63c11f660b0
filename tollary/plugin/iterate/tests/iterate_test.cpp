// The iterate filter in a running engine: cursor walks over a tree and over
// siblings, forward and backward, to both ends, and the failure texts.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sequencer/item.hpp"
#include "sequencer/testing/plugin_test_host.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/text.hpp"

namespace tollary::schedule::testing {
namespace {

using texts = std::vector<std::string>;

// g is a group by its tag, p by its presentation, d by `iterate`; r is run
// as one leaf; s1, s2 and d1 are skipped.
std::string const document = R"(<entry><state/><show><entry name="list">
    <entry name="a"/>
    <group name="g"><entry name="g1"/><entry name="g2"/></group>
    <entry name="s1" iterate="skip"/>
    <entry name="b"/>
    <entry name="r" iterate="run"><entry name="r1"/></entry>
    <entry name="p" presentation="group"><entry name="p1"/></entry>
    <entry name="d" iterate="descend"><entry name="d1" iterate="skip"/></entry>
    <entry name="c"/>
    <entry name="s2" iterate="skip"/>
  </entry><entry name="ctl"/></show></entry>)";

// Both children name state nodes rather than the places themselves: the text of /state/cur is the
// path of the current leaf, the text of /state/top the path of the node the walk stays below.
std::string const tree_filter =
    "<iterate><statepath>/state/cur</statepath><topstate>/state/top</topstate></iterate>";
// The two children stand in the other order here, so the backward tests also show that either one
// may come first.
std::string const reverse_tree_filter =
    "<iterate direction=\"reverse\"><topstate>/state/top</topstate><statepath>/state/cur</statepath></iterate>";

// Gives each test its own engine with the plug-in loaded and the top set to /show/list. A test
// sets a cursor, flattens a filter and then looks at the returned text, the cursor node and the
// handler's status.
struct iterate_filter : ::testing::Test {
    plugin_test_host host{document, {"iterate"}};
    void SetUp() override {
        host.start();
        set("/state/top", "/show/list");
    }

    // Makes the node when it is missing. The document starts with an empty state element, so
    // /state/top and the cursors come into being here.
    void set(std::string const& path, std::string const& text) {
        host.with_document([&](trevo::node root) {
            trevo::treeutil::set_simple_text(trevo::treeutil::acquire_entry(root, path), text);
        });
    }
    // Each call inserts a new holder under /show/ctl and flattens its children through an item
    // made for that holder, so no logic has to run. What carries over between calls is the cursor
    // in the tree and the handler's status.
    std::string flatten(std::string const& filter_xml) {
        trevo::node holder = host.insert("/show/ctl", "<entry>" + filter_xml + "</entry>");
        return host.with_document(
            [&](trevo::node) { return item(host.engine(), holder, host.at(host.now())).flatten_children(); });
    }
    // Results come oldest first. A flattening returns the path from before its step, so the first
    // result is the cursor the test has set.
    texts flatten_times(std::string const& filter_xml, int times) {
        texts out;
        while (times-- > 0) out.push_back(flatten(filter_xml));
        return out;
    }
    std::string status() { return host.attribute("/scheduler/iterate", "status"); }
};

std::string const L = "/show/list/";

TEST_F(iterate_filter, tree_form_walks_the_leaves_forward_and_stays_on_the_last) {
    set("/state/cur", L + "a");
    // After g/g2 the walk passes over s1 to b. It gives r itself and not r1, then p/p1; d adds
    // nothing because its one child is skipped. The seventh call returns c and finds only s2
    // behind it, so the cursor stays and the last two calls return c again.
    EXPECT_EQ(flatten_times(tree_filter, 9), (texts{L + "a", L + "g/g1", L + "g/g2", L + "b", L + "r", L + "p/p1",
                                                    L + "c", L + "c", L + "c"}));
    EXPECT_EQ(host.text("/state/cur"), L + "c");
    // Reaching the end is not a failure: the handler's status is untouched.
    EXPECT_EQ(status(), "");
}

TEST_F(iterate_filter, tree_form_walks_the_leaves_backward_and_stays_on_the_first) {
    set("/state/cur", L + "c");
    EXPECT_EQ(flatten_times(reverse_tree_filter, 8),
              (texts{L + "c", L + "p/p1", L + "r", L + "b", L + "g/g2", L + "g/g1", L + "a", L + "a"}));
}

struct start_case {
    char const* name;
    std::string cursor;
    std::string filter;
    // Text of /state/cur after one step. The result itself is compared with `cursor`, since a
    // flattening returns the old place.
    std::string cursor_after;
};

class iterate_tree_start : public iterate_filter, public ::testing::WithParamInterface<start_case> {};

TEST_P(iterate_tree_start, steps_once) {
    start_case const& c = GetParam();
    set("/state/cur", c.cursor);
    EXPECT_EQ(flatten(c.filter), c.cursor);
    EXPECT_EQ(host.text("/state/cur"), c.cursor_after);
}

// The cursor may stand on a node that is no leaf. On the top itself nothing moves; on a group the
// group's own path is returned and the step goes to its first leaf. Backward from p/p1 the walk
// climbs out of p and takes r whole, without entering it for r1. From g/g2 it leaves the group and
// passes over s1 to reach b.
INSTANTIATE_TEST_SUITE_P(
    cases, iterate_tree_start,
    ::testing::Values(start_case{"on_the_top_no_step", "/show/list", tree_filter, "/show/list"},
                      start_case{"on_a_group_descends_into_it", L + "g", tree_filter, L + "g/g1"},
                      start_case{"on_a_presentation_group_descends", L + "p", tree_filter, L + "p/p1"},
                      start_case{"run_group_is_one_leaf_backward", L + "p/p1", reverse_tree_filter, L + "r"},
                      start_case{"after_the_last_leaf_of_a_group_the_next_leaf", L + "g/g2", tree_filter, L + "b"},
                      start_case{"only_skipped_leaves_follow_no_move", L + "c", tree_filter, L + "c"}),
    [](auto const& info) { return std::string(info.param.name); });

struct failure_case {
    char const* name;
    std::string filter;
    std::string cursor; // text of /state/cur
    std::string result;
    // Status of the handler afterwards; empty where the failure is reported in the result alone.
    std::string status;
};

class iterate_failure : public iterate_filter, public ::testing::WithParamInterface<failure_case> {};

TEST_P(iterate_failure, is_reported_and_leaves_the_cursor) {
    failure_case const& c = GetParam();
    set("/state/cur", c.cursor);
    EXPECT_EQ(flatten(c.filter), c.result);
    EXPECT_EQ(status(), c.status);
    EXPECT_EQ(host.text("/state/cur"), c.cursor);
}

std::string warn(std::string const& t) { return "warn: " + t; }

// Two kinds of failure differ in form. Wrong children give the bare text and leave the status
// empty; the other cases give the text in brackets and the same text after "warn: " in the status.
// When adding a case, fill `result` and `status` to match its kind.
INSTANTIATE_TEST_SUITE_P(
    cases, iterate_failure,
    ::testing::Values(
        failure_case{"topstate_not_among_the_first_two",
                     "<iterate><statepath>/state/cur</statepath><x/><topstate>/state/top</topstate></iterate>",
                     L + "a", "Incorrect parameters for iterate", ""},
        failure_case{"a_single_child", "<iterate><statepath>/state/cur</statepath></iterate>", L + "a",
                     "Incorrect parameters for iterate", ""},
        failure_case{"empty_statepath", "<iterate><statepath/><topstate>/state/top</topstate></iterate>", L + "a",
                     "[iterate state is invalid - no node specified]",
                     warn("iterate state is invalid - no node specified")},
        failure_case{"missing_state_node",
                     "<iterate><statepath>/state/none</statepath><topstate>/state/top</topstate></iterate>",
                     L + "a", "[iterate state is invalid - no state node]",
                     warn("iterate state is invalid - no state node")},
        failure_case{"empty_state", tree_filter, "", "[iterate state is invalid - empty state.]",
                     warn("iterate state is invalid - empty state.")},
        failure_case{"state_names_nothing", tree_filter, L + "zz", "[iterate state is invalid - cannot find node]",
                     warn("iterate state is invalid - cannot find node")},
        failure_case{"missing_top_state",
                     "<iterate><statepath>/state/cur</statepath><topstate>/state/none</topstate></iterate>",
                     L + "a", "[iterate state is invalid - cannot find top node]",
                     warn("iterate state is invalid - cannot find top node")},
        failure_case{"flat_missing_state_node", "<iterate>/state/none</iterate>", L + "a",
                     "[cannot find state node]", warn("cannot find state node")},
        failure_case{"flat_names_nothing", "<iterate>/state/cur</iterate>", L + "zz",
                     "[iterate state is invalid - cannot find node]",
                     warn("iterate state is invalid - cannot find node")}),
    [](auto const& info) { return std::string(info.param.name); });

// A success does not clear the status, so a warning found there may belong to an earlier
// flattening than the last one.
TEST_F(iterate_filter, the_status_keeps_the_last_failure_after_a_success) {
    set("/state/cur", L + "zz");
    flatten(tree_filter);
    set("/state/cur", L + "a");
    EXPECT_EQ(flatten(tree_filter), L + "a");
    EXPECT_EQ(status(), warn("iterate state is invalid - cannot find node"));
}

// Here the state node exists and its text leads nowhere, while the case missing_top_state lacks
// the state node itself. Both end in the same message.
TEST_F(iterate_filter, the_top_path_must_name_a_node) {
    set("/state/cur", L + "a");
    set("/state/top", "/show/none");
    EXPECT_EQ(flatten(tree_filter), "[iterate state is invalid - cannot find top node]");
}

TEST_F(iterate_filter, flat_form_moves_through_siblings_and_stays_on_the_ends) {
    set("/state/flat", L + "d");
    // The flat form looks at siblings alone: it does not enter d, and it stops on s2 although that
    // is marked as skipped. The cursor is still on s2 when the reverse calls begin, so they return
    // s2 and then c.
    EXPECT_EQ(flatten_times("<iterate>/state/flat</iterate>", 4), (texts{L + "d", L + "c", L + "s2", L + "s2"}));
    EXPECT_EQ(flatten_times("<iterate direction=\"reverse\">/state/flat</iterate>", 2), (texts{L + "s2", L + "c"}));
    set("/state/flat", L + "a");
    EXPECT_EQ(flatten_times("<iterate direction=\"reverse\">/state/flat</iterate>", 2), (texts{L + "a", L + "a"}));
}

// The step from a leads to the group g itself, not to g/g1 as in the tree form. The setting is
// written while the engine is running and the very next flattening follows it, so it must not be
// read just once at the start.
TEST_F(iterate_filter, flat_form_without_a_path_uses_the_setting_then_state_iterate) {
    set("/state/iterate", L + "a");
    EXPECT_EQ(host.text("/scheduler/iterate/state_path"), "");
    EXPECT_EQ(flatten("<iterate/>"), L + "a");
    EXPECT_EQ(host.text("/state/iterate"), L + "g");
    set("/scheduler/iterate/state_path", "/state/other");
    set("/state/other", L + "b");
    EXPECT_EQ(flatten("<iterate/>"), L + "b");
    EXPECT_EQ(host.text("/state/other"), L + "r");
}

} // namespace
} // namespace tollary::schedule::testing
