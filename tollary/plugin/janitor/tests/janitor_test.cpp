// The actor "janitor" in a whole engine: its node goes once the interval
// has passed since the janitor item's moment.

#include <gtest/gtest.h>

#include <string>

#include "sequencer/feedback.hpp"
#include "sequencer/testing/plugin_test_host.hpp"
#include "trevo/treeutil/paths.hpp"

namespace tollary::schedule::testing {
namespace {

// The start-up logic runs one second after the start: janitor items made
// there stand at 1 s.
std::string document(std::string const& janitor, std::string const& handler = "") {
    // `handler` lands inside the scheduler element, where a test can give the janitor handler its
    // own default interval. `janitor` lands in the start-up logic, so its elements are reached as
    // /logic/init/NAME.
    return R"(<entry><scheduler><log_level>60</log_level>)" + handler +
           R"(</scheduler><show><entry name="doomed"/><entry name="other"/></show>
              <logic><entry name="init">)" +
           janitor + "</entry></logic></entry>";
}

// Asks the engine about the janitor element below the start-up logic, so the element needs a
// `name` attribute to be found.
bool janitor_active(plugin_test_host& host, std::string const& name) {
    return host.with_document([&](trevo::node root) {
        return host.engine().is_subtree_active(trevo::treeutil::get_entry(root, "/logic/init/" + name));
    });
}

struct interval_case {
    char const* name;
    char const* janitor; // the janitor element
    // One second for the start-up logic plus the whole seconds of the interval: 00:00:30:00 gives
    // 31, the default day 86401.
    double removed_at;   // seconds after the start
    char const* logged;  // a level-30 line, or ""
};

class janitor_interval : public ::testing::TestWithParam<interval_case> {};

// Looks half a second before the expected moment and again at it, so a removal that comes too
// early fails as well as one that comes too late. Where the interval comes to zero seconds, the
// first look is at 0.5 s, before the janitor item has its turn.
TEST_P(janitor_interval, the_node_goes_when_the_interval_has_passed) {
    interval_case const& c = GetParam();
    plugin_test_host host(document(c.janitor), {"janitor"});
    host.start();
    host.run_until(c.removed_at - 0.5);
    EXPECT_TRUE(host.exists("/show/doomed")) << host.log();
    host.run_until(c.removed_at);
    EXPECT_FALSE(host.exists("/show/doomed")) << host.log();
    EXPECT_TRUE(host.exists("/show/other"));
    if (*c.logged) {
        EXPECT_TRUE(host.log_contains(c.logged)) << host.log();
    } else {
        // A case without an expected line must show neither of the two interval warnings.
        EXPECT_FALSE(host.log_contains("janitor actor does not consider frames")) << host.log();
        EXPECT_FALSE(host.log_contains("Defaulting to a 24h interval")) << host.log();
    }
    EXPECT_TRUE(host.run_until_idle());
    EXPECT_FALSE(janitor_active(host, "j"));
}

// The times follow from the parser. "30" is 30 hundredths, so no whole second is left and the node
// goes at 1 s. "1:2:3:4:5" loses its last piece and gives 3723 s, hence 3724. 6000 hours would be
// 2160000000 hundredths, more than 2147483647, and fall back to a day. The empty interval entry
// reads as zero without a warning. The relative path starts at the janitor element: three steps up
// lead over init and logic to the root entry.
INSTANTIATE_TEST_SUITE_P(
    cases, janitor_interval,
    ::testing::Values(
        interval_case{"thirty_seconds", R"(<janitor name="j" path="/show/doomed" interval="00:00:30:00"/>)", 31, ""},
        interval_case{"hundredths_only", R"(<janitor name="j" path="/show/doomed" interval="30"/>)", 1,
                      "The janitor actor does not consider frames in the timeout interval"},
        interval_case{"minutes_out_of_range", R"(<janitor name="j" path="/show/doomed" interval="00:60:00:00"/>)",
                      86401,
                      "Defaulting to a 24h interval due to parse error: Parse error for input to class timecode:\n"
                      "    input: 00:60:00:00\n    error: Range check error"},
        interval_case{"not_a_number", R"(<janitor name="j" path="/show/doomed" interval="00:xx:00:00"/>)", 86401,
                      "Defaulting to a 24h interval due to parse error: Parse error for input to class timecode:\n"
                      "    input: 00:xx:00:00\n    error: "},
        interval_case{"five_pieces", R"(<janitor name="j" path="/show/doomed" interval="1:2:3:4:5"/>)", 3724,
                      "The janitor actor does not consider frames in the timeout interval"},
        interval_case{"empty_pieces", R"(<janitor name="j" path="/show/doomed" interval="1::2"/>)", 2,
                      "The janitor actor does not consider frames in the timeout interval"},
        interval_case{"too_long_for_the_count", R"(<janitor name="j" path="/show/doomed" interval="6000:00:00:00"/>)",
                      86401, "Defaulting to a 24h interval due to parse error"},
        interval_case{"empty_entry", R"(<janitor name="j"><path>/show/doomed</path><interval/></janitor>)", 1, ""},
        interval_case{"relative_path", R"(<janitor name="j" path="../../../show/doomed" interval="2"/>)", 1,
                      "The janitor actor does not consider frames in the timeout interval"}),
    [](::testing::TestParamInfo<interval_case> const& info) { return std::string(info.param.name); });

// Two janitors in one engine show which interval wins: j has none and takes the handler's ten
// seconds, a keeps its own five. Counted from 1 s, a's node goes at 6 and j's at 11.
TEST(janitor, the_handler_default_fills_in_a_missing_interval) {
    plugin_test_host host(document(R"(<janitor name="j" path="/show/doomed"/><janitor name="a" path="/show/other" interval="00:00:05:00"/>)",
                                   R"(<handler name="janitor" type="janitor"><interval>00:00:10:00</interval></handler>)"),
                          {"janitor"});
    host.start();
    // Without entry or attribute the element gets an entry with the default;
    // the attribute wins and creates nothing.
    EXPECT_EQ(host.text("/logic/init/j/interval"), "00:00:10:00");
    EXPECT_FALSE(host.exists("/logic/init/a/interval"));
    host.run_until(6);
    EXPECT_FALSE(host.exists("/show/other"));
    EXPECT_TRUE(host.exists("/show/doomed"));
    host.run_until(11);
    EXPECT_FALSE(host.exists("/show/doomed"));
}

// The actor's constructor asks its settings for `interval` with a day as the default, and this
// leaves the entry in the tree even when no janitor item exists.
TEST(janitor, a_missing_handler_interval_is_a_day) {
    plugin_test_host host(document(""), {"janitor"});
    host.start();
    EXPECT_EQ(host.text("/scheduler/janitor/interval"), "24:00:00:00");
}

// In both cases pre returns before it sets item data or moves the item to the post queue.
TEST(janitor, a_missing_or_unknown_path_is_logged_and_plans_nothing) {
    plugin_test_host host(document(R"(<janitor name="nopath" interval="1"/><janitor name="nowhere" path="/show/none"/>)"),
                          {"janitor"});
    host.start();
    EXPECT_TRUE(host.run_until_idle());
    EXPECT_TRUE(host.log_contains("Attribute 'path' must be set in the scheduling environment")) << host.log();
    EXPECT_TRUE(host.log_contains("Given path inexistant: /show/none")) << host.log();
    EXPECT_TRUE(host.exists("/show/doomed"));
    // Had the second janitor been planned, its default interval would have kept the engine busy
    // for a day; idle before 10 s shows that nothing waits.
    EXPECT_LT(host.now(), 10);
}

// Covers the listener: it hears the node leave its parent and takes the waiting item out of the
// queue.
TEST(janitor, a_node_removed_by_someone_else_deactivates_the_item) {
    plugin_test_host host(document(R"(<janitor name="j" path="/show/doomed" interval="00:00:30:00"/>)"), {"janitor"});
    host.start();
    host.run_until(5);
    EXPECT_TRUE(janitor_active(host, "j"));
    host.with_document([](trevo::node root) {
        trevo::node const doomed = trevo::treeutil::get_entry(root, "/show/doomed");
        doomed->parent()->remove_child(doomed);
    });
    // The listener does not deactivate the item itself but adds a task for it, so the host has to
    // settle before the item's state is looked at.
    host.settle();
    EXPECT_FALSE(janitor_active(host, "j"));
    // Nothing else is removed later, and nothing is left to do.
    EXPECT_TRUE(host.run_until_idle());
    EXPECT_TRUE(host.exists("/show/other"));
    // The post moment would have been 31 s. Idle before that means the item was really taken from
    // its queue and not just marked.
    EXPECT_LT(host.now(), 31);
}

// A move counts as leaving: the listener passes child_moved_away on to child_removed. The node is
// then removed although post never runs, because the destructor of the item's data asks for the
// parent the node has at that time, here /show/other.
TEST(janitor, a_node_moved_away_deactivates_the_item_and_goes_from_its_new_place) {
    plugin_test_host host(document(R"(<janitor name="j" path="/show/doomed" interval="00:00:30:00"/>)") , {"janitor"});
    host.start();
    host.run_until(5);
    host.with_document([](trevo::node root) {
        trevo::node const doomed = trevo::treeutil::get_entry(root, "/show/doomed");
        trevo::treeutil::get_entry(root, "/show/other")->insert_before(doomed, trevo::node::null);
    });
    host.settle();
    EXPECT_FALSE(janitor_active(host, "j"));
    // The item's data goes with the deactivated item and takes the node
    // with it, from wherever it is.
    EXPECT_TRUE(host.run_until_idle());
    EXPECT_FALSE(host.exists("/show/other/doomed"));
    EXPECT_TRUE(host.exists("/show/other"));
    EXPECT_LT(host.now(), 31);
}

// A feedback writer hands its node to the janitor as it goes: the node
// goes once the interval has passed, with nothing asked of the environment.
TEST(janitor, a_feedback_node_handed_over_goes_after_the_interval) {
    // No janitor element is given, so the interval can come only from the handler's ten seconds.
    plugin_test_host host(
        document("", R"(<handler name="janitor" type="janitor"><interval>00:00:10:00</interval></handler>)"),
        {"janitor"});
    host.start();
    // Lets the start-up finish first, so what follows comes from the feedback alone.
    ASSERT_TRUE(host.run_until_idle());
    host.with_document([&](trevo::node root) {
        trevo_feedback(host.engine(), trevo::treeutil::acquire_entry(root, "/state/feedback/run1"), 50);
        return 0;
    });
    // The time is counted from the handing over and not from the start, as the clock may already
    // have moved on. The node must still be there after 9 s and be gone after 10.5 s, which leaves
    // half a second of room.
    double const handed_at = host.now();
    host.run_until(handed_at + 9);
    EXPECT_EQ(host.attribute("/state/feedback/run1/state", "status"), "success");
    host.run_until(handed_at + 10.5);
    EXPECT_FALSE(host.exists("/state/feedback/run1")) << host.log();
    EXPECT_TRUE(host.exists("/state/feedback"));
    // The handed node sits in the item's data, and pre takes it from there before it would look
    // for `path`. This line in the log would mean that the branch was missed.
    EXPECT_FALSE(host.log_contains("Attribute 'path' must be set")) << host.log();
    EXPECT_TRUE(host.run_until_idle());
}

} // namespace
} // namespace tollary::schedule::testing
