// The step filter in a running engine: one leaf forward or backward from a
// cursor below a top, the ends of the walk, and the input checks.

#include <gtest/gtest.h>

#include <string>

#include "sequencer/item.hpp"
#include "sequencer/testing/plugin_test_host.hpp"

namespace tollary::schedule::testing {
namespace {

// Text lies between a and g; g is entered, r is one leaf, rs (all its
// entries skipped) and s are passed over.
std::string const document = R"(<entry><scheduler><log_level>95</log_level></scheduler><show>
  <entry name="list" iterate="descend"><entry name="a"/>between<entry name="g" iterate="descend">
      <entry name="g1"/><entry name="g2"/></entry>
    <group name="r" iterate="run"><entry name="r1"/></group>
    <group name="rs" iterate="run"><entry name="x" iterate="skip"/></group>
    <group name="empty_run" iterate="run"/>
    <entry name="s" iterate="skip"/>
    <entry name="b"/>
  </entry>
  <entry name="plain"><entry name="p1"/></entry>
  <entry name="ctl"/></show></entry>)";

// Builds a new engine for each test, with only the step plug-in, and starts it before the test
// body runs.
struct step_filter : ::testing::Test {
    plugin_test_host host{document, {"step"}};
    void SetUp() override { host.start(); }

    // Puts the filter into a new entry below /show/ctl and flattens that entry's children, so the
    // result is the filter's own text. The filter then lies at /show/ctl/entry/step, and three
    // steps up lead to /show: "../../../list/a" means /show/list/a.
    std::string flatten(std::string const& filter_xml) {
        trevo::node holder = host.insert("/show/ctl", "<entry>" + filter_xml + "</entry>");
        return host.with_document(
            [&](trevo::node) { return item(host.engine(), holder, host.at(host.now())).flatten_children(); });
    }
    // Leaves the direction attribute out altogether when no direction is given, so that those
    // cases test the filter's default.
    static std::string filter(std::string const& cursor, std::string const& top, std::string const& direction = "") {
        return "<step" + (direction.empty() ? std::string() : " direction=\"" + direction + "\"") + "><cursor>" +
               cursor + "</cursor><top>" + top + "</top></step>";
    }
};

std::string const L = "/show/list";

struct walk_case {
    char const* name;
    std::string cursor, top, direction, result;
};

// Takes the parameter through WithParamInterface, because TestWithParam would bring in a second
// ::testing::Test base next to the one of step_filter.
class step_walk : public step_filter, public ::testing::WithParamInterface<walk_case> {};

TEST_P(step_walk, gives) {
    walk_case const& c = GetParam();
    EXPECT_EQ(flatten(filter(c.cursor, c.top, c.direction)), c.result);
}

// From r the walk forward passes rs, whose only entry is skipped, empty_run, which has none, and
// s, and so lands on b; backward from b it returns to r the same way. The entry plain is not
// marked "descend", so it is a leaf itself and p1 is never reached.
INSTANTIATE_TEST_SUITE_P(
    cases, step_walk,
    ::testing::Values(walk_case{"text_between_entries_is_never_given", L + "/a", L, "", L + "/g/g1"},
                      walk_case{"inside_a_group", L + "/g/g1", L, "", L + "/g/g2"},
                      walk_case{"a_run_group_is_one_leaf", L + "/g/g2", L, "", L + "/r"},
                      walk_case{"skipped_entries_and_groups_are_passed_over", L + "/r", L, "", L + "/b"},
                      walk_case{"past_the_last_leaf_the_top", L + "/b", L, "", L},
                      walk_case{"from_a_descend_top_the_first_leaf", L, L, "", L + "/a"},
                      walk_case{"from_a_plain_top_the_top_again", "/show/plain", "/show/plain", "", "/show/plain"},
                      walk_case{"backward_over_skipped_entries", L + "/b", L, "backward", L + "/r"},
                      walk_case{"backward_into_a_group", L + "/r", L, "backward", L + "/g/g2"},
                      walk_case{"backward_before_the_first_leaf_the_top", L + "/a", L, "backward", L},
                      walk_case{"backward_from_the_top_the_last_leaf", L, L, "backward", L + "/b"},
                      walk_case{"other_directions_step_forward", L + "/g/g1", L, "reverse", L + "/g/g2"},
                      walk_case{"relative_paths_start_at_the_filter", "../../../list/a", "../../../list", "",
                                L + "/g/g1"}),
    [](auto const& info) { return std::string(info.param.name); });

// The second call would give /show/list/b if the first had moved the cursor on from g2 to r.
TEST_F(step_filter, moves_nothing_so_the_same_cursor_gives_the_same_path) {
    EXPECT_EQ(flatten(filter(L + "/g/g2", L)), L + "/r");
    EXPECT_EQ(flatten(filter(L + "/g/g2", L)), L + "/r");
    EXPECT_TRUE(host.log_contains("Value of cursor is /show/list/g/g2\n"));
    EXPECT_TRUE(host.log_contains("flatten_called\n"));
}

// `first_log` is the line that names the cause; the general error line has to come after it.
struct input_case {
    char const* name;
    std::string filter;
    std::string first_log;
};

class step_input : public step_filter, public ::testing::WithParamInterface<input_case> {};

TEST_P(step_input, is_refused_with_the_error_text) {
    input_case const& c = GetParam();
    // Drops what the start wrote, so that the lines found below come from this call.
    host.clear_log();
    EXPECT_EQ(flatten(c.filter), "Error : Wrong input arguments");
    std::string const log = host.log();
    std::size_t const first = log.find(c.first_log);
    ASSERT_NE(first, std::string::npos) << log;
    // The search begins at the cause, so this also checks the order of the two lines.
    EXPECT_NE(log.find("Error parsing filter context variable\n", first), std::string::npos) << log;
}

// Each case breaks one input and leaves the other valid: a child without text, a child that is
// absent, and a path that leads nowhere.
INSTANTIATE_TEST_SUITE_P(
    cases, step_input,
    ::testing::Values(input_case{"empty_cursor", "<step><cursor/><top>/show/list</top></step>",
                                 "Input element cursor does not contain data\n"},
                      input_case{"missing_top", "<step><cursor>/show/list/a</cursor></step>",
                                 "No entries found for top\n"},
                      input_case{"cursor_names_nothing",
                                 "<step><cursor>/show/none</cursor><top>/show/list</top></step>",
                                 "Unable to find cursornode\n"}),
    [](auto const& info) { return std::string(info.param.name); });

// The document does not mention the filter, so the entry /scheduler/step must come from the
// plug-in's own initialisation. The log level has to be 95, since the constructor writes its line
// at that level.
TEST(step_plugin, is_made_at_start_up) {
    plugin_test_host host("<entry><scheduler><log_level>95</log_level></scheduler></entry>", {"step"});
    host.start();
    EXPECT_EQ(host.attribute("/scheduler/step", "type"), "step");
    EXPECT_TRUE(host.log_contains("step constructed\n"));
}

} // namespace
} // namespace tollary::schedule::testing
