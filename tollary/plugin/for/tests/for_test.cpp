// The loop plug-in in a whole engine.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "for/for_handler.hpp"
#include "sequencer/testing/plugin_test_host.hpp"

namespace tollary::schedule::testing {
namespace {

// Wraps `init` so that its content sits under /logic/init, and puts `rest` beside the logic entry
// at the root. Data passed as `rest` is therefore reached from the root, as in /data/list or
// /fan/f1.
std::string doc(std::string const& init, std::string const& rest = "") {
    return R"(<entry><logic><entry name="init">)" + init + "</entry></logic>" + rest + "</entry>";
}

// The stamps varprobe writes, as seconds since the host's start.
std::vector<double> stamps(plugin_test_host& host, std::string const& path, std::string const& name) {
    std::istringstream in(host.attribute(path, name));
    std::vector<double> out;
    // The origin's count is taken as nanoseconds and turned into seconds before it is subtracted.
    double const origin = static_cast<double>(host.origin().count()) / 1e9;
    // Reading ends at the first token that is not a number, so an empty attribute gives an empty
    // vector and not an error.
    for (double t; in >> t;) out.push_back(t - origin);
    return out;
}

// Each loop test twice: with the module, and with the handler linked into
// the test, every range and dir worked out on the pool and one item made
// (or `in` child flattened) a piece.
struct for_loop : ::testing::TestWithParam<bool> {
    // Held as an optional because the host can only be built once a test gives its document, and
    // because TearDown must end it at a chosen moment. The reference that make returns is valid
    // until then.
    std::optional<plugin_test_host> made;
    plugin_test_host& make(std::string const& xml, std::vector<std::string> plugins) {
        // In the linked form the module must leave the list, so that the `for` handler comes from
        // link_plugin alone.
        if (GetParam()) plugins.erase(std::remove(plugins.begin(), plugins.end(), "for"), plugins.end());
        made.emplace(xml, plugins);
        if (GetParam()) {
            made->link_plugin(plugin::for_plugin());
            // The piece sizes are shared by the whole process, not owned by the host. They are set
            // here, before the test starts the engine, and stay in force until TearDown puts them
            // back.
            plugin::for_pieces =
                kerrow::piece_sizes{.at_once = 0, .steps_per_look = 1, .piece_time = std::chrono::microseconds(0)};
        }
        return *made;
    }
    void TearDown() override {
        // The host goes before the sizes change, so its engine works with one setting throughout.
        // Without the reset below, a later at_once test would inherit the tiny pieces.
        made.reset();
        plugin::for_pieces = kerrow::piece_sizes{.at_once = 4096, .steps_per_look = 64};
    }
};

TEST_P(for_loop, a_padded_range_runs_the_body_once_per_value_at_the_loops_moment) {
    plugin_test_host& host =
        make(doc(R"(<for name="f" var="n"><range pad="2">1-3</range><varprobe name="p" vars="n"/></for>)"),
             {"for", "varprobe"});
    host.start();
    host.run_until(3);
    EXPECT_EQ(host.attribute("/logic/init/f/p", "seen"), "{n=01}{n=02}{n=03}");
    // The doubles are compared exactly. All three runs share the loop's own moment, one second
    // after the origin, because the loop is not collapsed.
    EXPECT_EQ(stamps(host, "/logic/init/f/p", "when"), (std::vector<double>{1, 1, 1}));
}

TEST_P(for_loop, each_body_runs_for_the_values_collected_before_it) {
    plugin_test_host& host = make(doc(R"(<for name="f" var="v"><varprobe name="early" vars="v"/><item>a</item>
        <varprobe name="mid" vars="v"/><item></item><item>b</item><varprobe name="late" vars="v"/></for>)"),
                                  {"for", "varprobe"});
    host.start();
    host.run_until(3);
    // No value has been collected when the first body is reached, so it leaves no trace in `pre`
    // either.
    EXPECT_EQ(host.attribute("/logic/init/f/early", "pre"), "");
    EXPECT_EQ(host.attribute("/logic/init/f/mid", "seen"), "{v=a}");
    // The empty item counts as a value: it gives the run `{v=}` between a and b.
    EXPECT_EQ(host.attribute("/logic/init/f/late", "seen"), "{v=a}{v=}{v=b}");
}

TEST_P(for_loop, a_collapsed_loop_starts_each_run_when_the_one_before_is_done) {
    plugin_test_host& host = make(doc(R"(<for name="f" var="v" item_collapsed_loop="yes"><item>a</item><item>b</item>
        <item>c</item><varprobe name="p" vars="v" hold="2"/></for>)"),
                                  {"for", "varprobe"});
    host.start();
    // The first run starts at 1 and is held for 2 seconds, until 3. At 2 only `a` can have been
    // seen.
    host.run_until(2);
    EXPECT_EQ(host.attribute("/logic/init/f/p", "seen"), "{v=a}");
    EXPECT_TRUE(host.run_until_idle());
    EXPECT_EQ(host.attribute("/logic/init/f/p", "seen"), "{v=a}{v=b}{v=c}");
    // Each later run starts when the one before was released, at that moment.
    EXPECT_EQ(stamps(host, "/logic/init/f/p", "run_at"), (std::vector<double>{1, 3, 5}));
    // With a hold of 2 the starts are 1, 1 + 2 = 3 and 3 + 2 = 5.
    EXPECT_EQ(stamps(host, "/logic/init/f/p", "when"), (std::vector<double>{1, 3, 5}));
}

// `list` mixes an entry with a dir_name, loose text and an entry with only a name. `words` mixes
// an entry, plain text and a handler, so that each kind of child has to be flattened in its own
// way.
std::string const listing = R"(<data><entry name="list"><entry name="x" dir_name="X"/>loose<entry name="y"/></entry>
    <entry name="words"><entry name="w1">alpha</entry>beta<varprobe text="gamma"/></entry></data>)";

TEST_P(for_loop, dir_lists_entry_names_and_reports_other_nodes) {
    plugin_test_host& host =
        make(doc(R"(<for name="f" var="v"><dir>/data/list</dir><varprobe name="p" vars="v"/></for>)", listing),
             {"for", "varprobe"});
    host.start();
    host.run_until(3);
    // The dir_name X wins over the name x, while y has only its name to give. The loose text gives
    // no value and does not stop the listing.
    EXPECT_EQ(host.attribute("/logic/init/f/p", "seen"), "{v=X}{v=y}");
    EXPECT_NE(host.std_err().find("Unexpected non-element node in <for><dir> derective:\n  Node of wrong type: /data/list/"),
              std::string::npos)
        << host.std_err();
}

TEST_P(for_loop, in_gives_each_child_flattened) {
    plugin_test_host& host =
        make(doc(R"(<for name="f" var="v"><in>/data/words</in><varprobe name="p" vars="v"/></for>)", listing),
             {"for", "varprobe"});
    host.start();
    host.run_until(3);
    // Text directly under the target is a value for `in`, whereas `dir` reports it as a wrong
    // node.
    EXPECT_EQ(host.attribute("/logic/init/f/p", "seen"), "{v=alpha}{v=beta}{v=gamma}");
}

// `child` is the XML put between a good item and the probe. `reported` tells whether the log must
// name the missing entry.
struct missing_case {
    char const* child;
    bool reported;
};

class for_missing : public ::testing::TestWithParam<missing_case> {};

TEST_P(for_missing, a_target_that_is_not_there_ends_only_that_child) {
    plugin_test_host host(doc(std::string(R"(<for name="f" var="v"><item>a</item>)") + GetParam().child +
                              R"(<varprobe name="p" vars="v"/></for>)"),
                          {"for", "varprobe"});
    host.start();
    host.run_until(3);
    // The value collected before the missing target is kept, and the body after it still runs.
    EXPECT_EQ(host.attribute("/logic/init/f/p", "seen"), "{v=a}");
    // Comparing the search result with the flag checks both directions: with ignore_missing the
    // line must be absent, not merely optional.
    EXPECT_EQ(host.std_log().find("for: no entry named /data/none at:\n\t/logic/init/f/") != std::string::npos,
              GetParam().reported)
        << host.std_log();
}

INSTANTIATE_TEST_SUITE_P(cases, for_missing,
                         ::testing::Values(missing_case{"<dir>/data/none</dir>", true},
                                           missing_case{R"(<dir ignore_missing="yes">/data/none</dir>)", false},
                                           missing_case{"<in>/data/none</in>", true}));

TEST_P(for_loop, bad_range_parts_are_reported_and_skipped) {
    plugin_test_host& host =
        make(doc(R"(<for name="f" var="v"><range pad="x">a,3</range><varprobe name="p" vars="v"/></for>)"),
             {"for", "varprobe"});
    host.start();
    host.run_until(3);
    // Only the part `a` is dropped. The pad `x` is no number and leaves 3 without padding.
    EXPECT_EQ(host.attribute("/logic/init/f/p", "seen"), "{v=3}");
    EXPECT_NE(host.std_err().find("Bad value pattern \"a\"\n"), std::string::npos);
}

// 0-100005 holds 100006 values, six more than the limit of 100000, so the range is cut and the cut
// is reported.
TEST_P(for_loop, a_range_gives_at_most_its_limit_of_values) {
    // No body follows, so the values are only collected.
    plugin_test_host& host = make(doc(R"(<for name="f" var="v"><range>0-100005</range></for>)"), {"for"});
    host.start();
    host.run_until(3);
    EXPECT_NE(host.std_err().find("for: value pattern \"0-100005\" stopped after 100000 values\n"), std::string::npos)
        << host.std_err();
}

// Entries f1 ... f19, each referring twice to the next: one flatten of a
// reference to f1 follows 2^19 - 1 references, about half of what one
// request may follow.
std::string fan_out_19() {
    std::string xml;
    // The loop writes f1 to f18, and f19 ends the chain with plain text. Following a reference to
    // f19 costs 1, to f18 1 + 2 * 1 = 3, to f17 1 + 2 * 3 = 7, and so on up to 524287 for f1.
    for (int i = 1; i < 19; ++i) {
        std::string const next = "<ref>/fan/f" + std::to_string(i + 1) + "</ref>";
        xml += "<entry name=\"f" + std::to_string(i) + "\">" + next + next + "</entry>";
    }
    return "<fan>" + xml + "<entry name=\"f19\">x</entry></fan>";
}

// One item follows 524287 references, the two together 1048574, which is past the bound of
// 1000000. A count begun anew for each item would let this loop through.
TEST_P(for_loop, the_references_its_values_follow_add_up_to_one_bound) {
    // Each value alone lies within the bound, the two together past it:
    // the loop ends with the bound's error, and no body runs.
    plugin_test_host& host = make(doc(R"(<for name="f" var="v"><item><ref>/fan/f1</ref></item>
        <item><ref>/fan/f1</ref></item><varprobe name="p" vars="v"/></for>)",
                                      fan_out_19()),
                                  {"for", "ref", "varprobe"});
    host.start();
    host.run_until(3);
    EXPECT_EQ(host.attribute("/logic/init/f/p", "pre"), "");
    // A search that may only match at position 0 makes this a prefix test. The entry after /fan/
    // is left open, as the test does not fix where the count runs out.
    EXPECT_EQ(host.attribute("/scheduler/for", "status")
                  .rfind("fail: References followed more than 1000000 times in one text at: /fan/", 0),
              0u)
        << host.attribute("/scheduler/for", "status");
}

// The two findings come from children read before the failing items, and they go to different
// places: the missing entry to the log, the bad range part to the error output. Both must survive
// although no body runs.
TEST_P(for_loop, what_the_reading_found_wrong_is_reported_when_it_fails_later) {
    // A missing target and a bad range part, then values past the bound.
    plugin_test_host& host = make(doc(R"(<for name="f" var="v"><dir>/data/none</dir><range>a,3</range>
        <item><ref>/fan/f1</ref></item><item><ref>/fan/f1</ref></item><varprobe name="p" vars="v"/></for>)",
                                      fan_out_19()),
                                  {"for", "ref", "varprobe"});
    host.start();
    host.run_until(3);
    EXPECT_EQ(host.attribute("/logic/init/f/p", "pre"), "");
    EXPECT_NE(host.std_log().find("for: no entry named /data/none at:"), std::string::npos) << host.std_log();
    EXPECT_NE(host.std_err().find("Bad value pattern \"a\"\n"), std::string::npos) << host.std_err();
}

// Only the for_loop tests run in both forms; for_missing has its own parameter and uses the
// module. False becomes at_once and true in_pieces in the test names.
INSTANTIATE_TEST_SUITE_P(forms, for_loop, ::testing::Bool(),
                         [](auto const& info) { return info.param ? "in_pieces" : "at_once"; });

} // namespace
} // namespace tollary::schedule::testing
