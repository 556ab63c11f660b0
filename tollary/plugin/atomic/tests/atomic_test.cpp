// Atomic groups in a real engine: in and out blocks, and takeovers of the
// component between groups. Children are testplug elements, which count
// their runs in `run` and stamp the last one in `last_run`.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "sequencer/item.hpp"
#include "sequencer/moment_timer.hpp"
#include "sequencer/testing/plugin_test_host.hpp"
#include "trevo/treeutil/paths.hpp"

namespace tollary::schedule::testing {
namespace {

// Gives the text `last_run` should hold for a run `seconds` after the host's start: the origin's
// nanoseconds turned into seconds, plus the offset, with three decimals. An origin at 1000 s and
// an offset of 13.5 give "1013.500". The checks compare strings, so the three decimals are part of
// the match.
std::string stamp(plugin_test_host const& host, double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", static_cast<double>(host.origin().count()) / 1e9 + seconds);
    return text;
}

// Only plans the element; nothing runs before the test calls `run_until_idle` or `run_until`. Two
// groups can therefore be started one after the other in the code and still overlap in engine
// time.
void start(plugin_test_host& host, std::string const& path, double seconds) {
    host.with_document([&](trevo::node root) {
        item(host.engine(), trevo::treeutil::get_entry(root, path), host.at(seconds)).schedule();
    });
}

// Group A runs from 10 s: its in block `i` plans itself every second; its
// out block `o` comes 10 s later.
std::string document(std::string const& a_claim, std::string const& a_out_extra, std::string const& b) {
    // `times` is far above what ten seconds can hold, so a low run count of `i` shows that the
    // block was ended and not that its repeats ran out. `a_out_extra` lands inside A's out block,
    // `a_claim` directly in A, and `b` beside A as its sibling.
    return R"(<entry><show>
        <atomic name="A"><in><testplug name="i" every="1" times="100"/><duration>10</duration></in>
          <out><testplug name="o"/>)" +
           a_out_extra + "</out>" + a_claim + "</atomic>" + b + "</show></entry>";
}

TEST(atomic, runs_the_in_block_then_the_out_block) {
    // Of the three durations only the middle one is a number. The out block at 20 s, ten after the
    // start, shows that it is the one that counts, whatever stands before or after it.
    plugin_test_host host(R"(<entry><show><atomic name="A">
        <in><testplug name="i"/><duration>bad</duration><duration>10</duration><duration>worse</duration></in>
        <out><testplug name="o"/></out><receives>alone</receives></atomic></show></entry>)",
                          {"atomic", "testplug"});
    host.start();
    start(host, "/show/A", 10);
    EXPECT_TRUE(host.run_until_idle());
    EXPECT_EQ(host.attribute("/show/A/in/i", "last_run"), stamp(host, 10));
    EXPECT_EQ(host.attribute("/show/A/out/o", "last_run"), stamp(host, 20));
    // The two unreadable durations are passed over without a message.
    EXPECT_EQ(host.std_err(), "");
}

TEST(atomic, a_group_without_out_gets_an_empty_one) {
    plugin_test_host host(R"(<entry><show><atomic name="A"><in><testplug name="i"/></in></atomic></show></entry>)",
                          {"atomic", "testplug"});
    host.start();
    // Checked before the start, so that finding the block afterwards can only be the effect of
    // running the group.
    EXPECT_FALSE(host.exists("/show/A/out"));
    start(host, "/show/A", 10);
    EXPECT_TRUE(host.run_until_idle());
    EXPECT_TRUE(host.exists("/show/A/out"));
    // Comparing the whole XML also shows that the added block has no children.
    EXPECT_EQ(host.xml("/show/A/out"), "<entry name=\"out\"/>");
    EXPECT_EQ(host.attribute("/show/A/in/i", "run"), "1");
}

// One pairing of A and B. The claims are XML put into each group, and an empty string means that
// the group names no component.
struct takeover_case {
    char const* name;
    char const* a_claim;
    char const* out_extra;
    char const* b_claim;
    // True: `o` runs at the moment B takes over. False: it does not run at all, neither then nor
    // at its regular time.
    bool out_runs_at_once;
};

class takeovers : public ::testing::TestWithParam<takeover_case> {};

TEST_P(takeovers, end_the_first_group_with_or_without_its_out_block) {
    takeover_case const& c = GetParam();
    plugin_test_host host(document(c.a_claim, c.out_extra,
                                   std::string(R"(<atomic name="B"><in><testplug name="j"/></in>)") + c.b_claim +
                                       "</atomic>"),
                          {"atomic", "testplug"});
    host.start();
    start(host, "/show/A", 10);
    // Half a second off the whole-second runs of `i`, so no run falls on the moment of the
    // takeover and the count of 4 does not hang on the order of two simultaneous events.
    start(host, "/show/B", 13.5);
    EXPECT_TRUE(host.run_until_idle());
    // B begins at its own time in each case, also when A's out block runs at that same moment.
    EXPECT_EQ(host.attribute("/show/B/in/j", "last_run"), stamp(host, 13.5));
    // The in block's runs at 10, 11, 12 and 13; the rest is cancelled.
    EXPECT_EQ(host.attribute("/show/A/in/i", "run"), "4");
    if (c.out_runs_at_once)
        EXPECT_EQ(host.attribute("/show/A/out/o", "last_run"), stamp(host, 13.5));
    else
        EXPECT_EQ(host.attribute("/show/A/out/o", "run"), "");
}

// Receiving and stealing are each tried with a plain out block and with one lasting 5 s, which is
// dropped. In the last case neither group has a claim, and B still ends A. The names become part
// of the test names, so they must be unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    atomic, takeovers,
    ::testing::Values(
        takeover_case{"receives_out_in_time", "<receives>logo</receives>", "", "<receives>logo</receives>", true},
        takeover_case{"receives_out_too_long", "<receives>logo</receives>", "<duration>5</duration>",
                      "<receives>logo</receives>", false},
        takeover_case{"steals_out_in_time", "<receives>logo</receives>", "", "<steals>logo</steals>", true},
        takeover_case{"steals_out_too_long", "<receives>logo</receives>", "<duration>5</duration>",
                      "<steals>logo</steals>", false},
        takeover_case{"unnamed_components_exclude_each_other", "", "", "", true}),
    [](auto const& info) { return std::string(info.param.name); });

TEST(atomic, groups_with_other_components_leave_each_other_alone) {
    plugin_test_host host(
        document("<receives>logo</receives>", "", R"(<atomic name="B"><in><testplug name="j"/></in>
                 <receives>clock</receives></atomic>)"),
        {"atomic", "testplug"});
    host.start();
    start(host, "/show/A", 10);
    start(host, "/show/B", 13.5);
    // Stops between two whole seconds, just after the out block is due at 20, so no event sits on
    // the edge of the run.
    host.run_until(20.5);
    EXPECT_EQ(host.attribute("/show/B/in/j", "run"), "1");
    // The runs at 10, 11 and so on up to 20, both ends included. A takeover at 13.5 would have
    // left 4.
    EXPECT_EQ(host.attribute("/show/A/in/i", "run"), "11");
    EXPECT_EQ(host.attribute("/show/A/out/o", "last_run"), stamp(host, 20));
}

TEST(atomic, a_takeover_after_the_out_block_ran_is_quiet) {
    plugin_test_host host(R"(<entry><show>
        <atomic name="A"><in><testplug name="i"/><duration>1</duration></in><out><testplug name="o"/></out>
          <receives>logo</receives></atomic>
        <atomic name="B"><in><testplug name="j"/></in><receives>logo</receives></atomic></show></entry>)",
                          {"atomic", "testplug"});
    host.start();
    start(host, "/show/A", 10);
    // A is long over by then: `i` runs at 10 and `o` one second later, at 11.
    start(host, "/show/B", 30);
    EXPECT_TRUE(host.run_until_idle());
    // Still one run: B's claim on the same component does not bring the out block back.
    EXPECT_EQ(host.attribute("/show/A/out/o", "run"), "1");
    EXPECT_EQ(host.attribute("/show/B/in/j", "run"), "1");
    EXPECT_EQ(host.std_err(), "");
}

} // namespace
} // namespace tollary::schedule::testing
