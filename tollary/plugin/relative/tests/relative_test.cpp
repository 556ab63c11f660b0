// The relative mode: offsets of children from their parent's moment.
// Children are testplug elements, which stamp their run time (seconds
// since the epoch) in `last_run`.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "relative_fixture.hpp"

namespace tollary::schedule::testing {
namespace {

// One row of the offsets table: a scheduler configuration, a child and the delay that should
// result. Both XML fragments are spliced into the document text as they stand, so they must be
// well formed and bring their own quotes.
struct offset_case {
    // Becomes the suffix of the test's name, so it has to be unique within its table and hold only
    // letters, digits and underscores, as GoogleTest demands.
    char const* name;
    char const* settings;  // handler entries below /scheduler
    char const* attributes; // of the child
    double expected;        // seconds after the parent's moment
};

class offsets : public ::testing::TestWithParam<offset_case> {};

TEST_P(offsets, plan_the_child_at_the_parent_moment_plus_the_offset) {
    offset_case const& c = GetParam();
    // The parent's `offset` attribute matters only to a child whose `timecodevar` names it. The
    // loose text after the child is there because a relative may hold nodes that are not elements,
    // and these must not disturb the planning.
    plugin_test_host host(std::string("<entry><scheduler>") + c.settings +
                              "</scheduler><logic><entry name=\"init\"><relative name=\"r\" offset=\"0:0:1.0\">"
                              "<testplug name=\"c\" " +
                              c.attributes + "/>text</relative></entry></logic></entry>",
                          {"relative", "testplug"});
    host.start();
    EXPECT_TRUE(host.run_until_idle());
    // The relative sits directly in /logic/init, so its own moment is init_at, and a row expecting
    // 5.5 has to be stamped 6.5 seconds after the start. Both sides are texts with three decimals,
    // which makes the comparison exact to the millisecond.
    EXPECT_EQ(host.attribute("/logic/init/r/c", "last_run"), stamp(host, init_at + c.expected));
    EXPECT_EQ(host.attribute("/logic/init/r/c", "timeline_error"), "");
    EXPECT_EQ(host.std_err(), "");
}

// Overrides the rate at which a frame count is turned into seconds; rows with empty settings get
// the default of 25.
char const* const fps_50 = R"(<handler name="relative" type="relative"><fps>50</fps></handler>)";

// A fourth field after a colon counts frames: 00:00:02:12 is 2 + 12/25 = 2.48 s at the default
// rate and 2 + 12/50 = 2.24 s at 50. After a point or comma come decimal fractions of a second, so
// 1:2:3,25 is 3600 + 120 + 3.25 = 3723.25 s. Minutes may exceed 59, and a bare number is seconds.
// A `timecodevar` that yields a value wins over `timecode` (1 s, not 9); one that yields nothing
// leaves `timecode` in force.
INSTANTIATE_TEST_SUITE_P(
    relative, offsets,
    ::testing::Values(offset_case{"decimal", "", R"(timecode="00:00:05.5")", 5.5},
                      offset_case{"decimal_with_comma", "", R"(timecode="1:2:3,25")", 3723.25},
                      offset_case{"decimal_fraction_digits", "", R"(timecode="0:0:1.04")", 1.04},
                      offset_case{"minutes_past_59", "", R"(timecode="0:90:0.0")", 5400},
                      offset_case{"time_span", "", R"(timecode="7.25")", 7.25},
                      offset_case{"frames_at_25", "", R"(timecode="00:00:02:12")", 2.48},
                      offset_case{"frames_at_the_handler_rate", fps_50, R"(timecode="00:00:02:12")", 2.24},
                      offset_case{"timecodevar_names_the_parent_attribute", "",
                                  R"(timecode="0:0:9.0" timecodevar="offset")", 1},
                      offset_case{"an_empty_timecodevar_value_keeps_the_timecode", "",
                                  R"(timecode="0:0:9.0" timecodevar="unset")", 9}),
    [](auto const& info) { return std::string(info.param.name); });

// One row of the error table. `timeline_error` must match the child's attribute in full, while
// `log_line` need only occur somewhere in the log; its closing newline pins the end of the path,
// so that a longer path cannot match.
struct error_case {
    char const* name;
    char const* settings;
    char const* attributes;
    char const* timeline_error;
    char const* log_line;
};

class offset_errors : public ::testing::TestWithParam<error_case> {};

// The faulty child stands in front of a good one, so the test also shows that an error ends the
// planning of that child alone and the loop goes on to its siblings.
TEST_P(offset_errors, leave_the_child_unplanned_with_the_reason) {
    error_case const& c = GetParam();
    plugin_test_host host(std::string("<entry><scheduler>") + c.settings +
                              "</scheduler><logic><entry name=\"init\"><relative name=\"r\">"
                              "<testplug name=\"c\" " +
                              c.attributes + "/><testplug name=\"ok\" timecode=\"1\"/></relative></entry></logic></entry>",
                          {"relative", "testplug"});
    host.start();
    EXPECT_TRUE(host.run_until_idle());
    // An empty `run` means that the child never ran, as opposed to having run at a wrong moment.
    EXPECT_EQ(host.attribute("/logic/init/r/c", "run"), "");
    EXPECT_EQ(host.attribute("/logic/init/r/ok", "run"), "1");
    EXPECT_EQ(host.attribute("/logic/init/r/c", "timeline_error"), c.timeline_error);
    EXPECT_TRUE(host.log_contains(c.log_line)) << host.log();
}

// A `timecodevar` that leads nowhere, with no `timecode` to fall back on, counts as missing. With
// an unusable rate the error names the child's timecode, not the setting. 99999999 hours has the
// right form but comes to about 3.6e11 seconds, and is refused with the same words as a malformed
// text.
INSTANTIATE_TEST_SUITE_P(
    relative, offset_errors,
    ::testing::Values(error_case{"missing", "", "", "timecode is missing.", "timecode is missing, on /logic/init/r/c\n"},
                      error_case{"unusable_timecodevar", "", R"(timecodevar="nothing")", "timecode is missing.",
                                 "timecode is missing, on /logic/init/r/c\n"},
                      error_case{"soon", "", R"(timecode="soon")",
                                 "Timecode error. Invalid timecode format (soon)",
                                 "Invalid timecode format (soon), on /logic/init/r/c\n"},
                      error_case{"frames_at_a_rate_that_is_no_number",
                                 R"(<handler name="relative" type="relative"><fps>fast</fps></handler>)",
                                 R"(timecode="00:00:02:12")", "Timecode error. Invalid timecode format (00:00:02:12)",
                                 "Invalid timecode format (00:00:02:12), on /logic/init/r/c\n"},
                      error_case{"too_far", "", R"(timecode="99999999:0:0.0")",
                                 "Timecode error. Invalid timecode format (99999999:0:0.0)",
                                 "Invalid timecode format (99999999:0:0.0), on /logic/init/r/c\n"}),
    [](auto const& info) { return std::string(info.param.name); });

// The error stays on the element between runs, so a later successful planning has to remove it, or
// the child would go on showing a fault that has been mended.
TEST(relative, a_child_planned_again_after_its_error_clears_it) {
    plugin_test_host host(R"(<entry><show><relative name="r"><testplug name="c"/></relative></show></entry>)",
                          {"relative", "testplug"});
    host.start();
    start(host, "/show/r", 10);
    // Runs past the relative's own moment, so that the first planning has failed and left its
    // error before the attribute is supplied.
    host.run_until(11);
    EXPECT_EQ(host.attribute("/show/r/c", "timeline_error"), "timecode is missing.");
    host.with_document([](trevo::node root) {
        trevo::treeutil::get_entry(root, "/show/r/c")->set_attribute("timecode", "0:0:2.0");
    });
    // A second item for the same element: the new timecode is read afresh, giving 20 + 2 = 22.
    start(host, "/show/r", 20);
    EXPECT_TRUE(host.run_until_idle());
    EXPECT_EQ(host.attribute("/show/r/c", "timeline_error"), "");
    EXPECT_EQ(host.attribute("/show/r/c", "last_run"), stamp(host, 22));
}

// The relative has no `offset` attribute here, so the value can only come from the variable set on
// its item: 10 + 1 = 11, where the child's own timecode would give 19.
TEST(relative, a_timecodevar_reads_the_item_variable) {
    plugin_test_host host(R"(<entry><show><relative name="r">
                               <testplug name="c" timecode="0:0:9.0" timecodevar="offset"/>
                             </relative></show></entry>)",
                          {"relative", "testplug"});
    host.start();
    start(host, "/show/r", 10, {{"offset", "0:0:1.0"}});
    EXPECT_TRUE(host.run_until_idle());
    EXPECT_EQ(host.attribute("/show/r/c", "last_run"), stamp(host, 11));
}

// The three grandchildren carry no timecode and still run without error, together at 1 + 10 = 11
// seconds: the `at` passes its moment on to them.
TEST(relative, an_at_child_plans_its_children_at_its_offset) {
    plugin_test_host host(R"(<entry><logic><entry name="init"><relative name="r">
                               <at name="later" timecode="0:0:10.0">
                                 <testplug name="x"/><testplug name="y"/><testplug name="z"/>
                               </at>
                             </relative></entry></logic></entry>)",
                          {"relative", "testplug"});
    host.start();
    EXPECT_TRUE(host.run_until_idle());
    for (char const* name : {"x", "y", "z"})
        EXPECT_EQ(host.attribute(std::string("/logic/init/r/later/") + name, "last_run"), stamp(host, init_at + 10))
            << name;
    EXPECT_EQ(host.attribute("/logic/init/r/later", "timeline_error"), "");
}

// The offset of -8 puts the child at second 2, ahead of its parent's second 10. Only the fact that
// it runs once is checked, not its time, since such an item runs late.
TEST(relative, a_moment_already_passed_in_pre_is_planned_all_the_same) {
    plugin_test_host host(R"(<entry><show><relative name="r">
                               <testplug name="c" timecode="-8"/>
                             </relative></show></entry>)",
                          {"relative", "testplug"});
    host.start();
    start(host, "/show/r", 10);
    EXPECT_TRUE(host.run_until_idle());
    EXPECT_EQ(host.attribute("/show/r/c", "run"), "1");
    EXPECT_EQ(host.attribute("/show/r/c", "timeline_error"), "");
}

// Starting from an empty document, the one plug-in has to create the entries of both handlers,
// defaults included.
TEST(relative, makes_its_settings_and_both_handlers_at_start) {
    plugin_test_host host("<entry/>", {"relative"});
    host.start();
    EXPECT_EQ(host.text("/scheduler/relative/fps"), "25.0");
    EXPECT_TRUE(host.exists("/scheduler/relative/framepulse"));
    EXPECT_EQ(host.text("/scheduler/composite/fps"), "25.0");
    EXPECT_EQ(host.attribute("/scheduler/composite", "type"), "composite");
    EXPECT_EQ(host.std_err(), "");
}

// -- the clock form ----------------------------------------------------------------

class clock_form : public ::testing::Test {
protected:
    // The handler names a clock but sets no rate, and the clock is not registered here: each test
    // decides before making its item whether `house` exists.
    clock_form()
        : host(R"(<entry><scheduler>
                    <handler name="relative" type="relative"><framepulse>house</framepulse></handler>
                  </scheduler><show><relative name="r"><testplug name="c" timecode="00:00:02:12"/></relative></show>
                  </entry>)",
               {"relative", "testplug"}) {
        host.start();
    }

    // The moment of the child's sub-item, once the parent's pre has run.
    std::optional<moment> child_moment(item const& parent) {
        // Looks among the parent's live sub-items, so it finds the child only between its planning
        // and its end; otherwise the result is empty, and callers must check it.
        return host.with_document([&](trevo::node) -> std::optional<moment> {
            for (item const& child : lock_child_items_still_alive(parent))
                if (child.element()->get_entry_name() == "c") return child.when();
            return std::nullopt;
        });
    }

    plugin_test_host host;
};

TEST_F(clock_form, reads_frames_at_the_clock_rate_and_keeps_only_that_clock) {
    // The clock has to be registered before the item is made, because `start` takes the clock
    // readings into the item's moment at that point. The rate of 50 differs from the default 25,
    // so the two give different results.
    host.engine().register_framepulse("house", [] { return timecode::location(90000, 50.0); });
    item parent = start(host, "/show/r", 10);
    // By second 6 the pre of the item due at 10 has run and planned the child, while the child
    // itself, due after 12, is still waiting and can be inspected.
    host.run_until(6);
    std::optional<moment> m = child_moment(parent);
    ASSERT_TRUE(m);
    // The frames count at the clock's rate: 10 + 2 + 12/50 = 12.24.
    EXPECT_EQ(m->system(), host.at(12.24).system());
    ASSERT_TRUE(m->all_timecodes().map());
    EXPECT_EQ(m->all_timecodes().map()->size(), 1u);
    // The first part of a reading is the key under which a moment files that clock's position,
    // needed to look it up in both parent and child.
    auto reading = host.engine().get_framepulse("house")();
    ASSERT_TRUE(reading);
    auto own = parent.when().timecode(reading->first);
    ASSERT_TRUE(own);
    // The offset in clock positions is 2 * 50 + 12 = 112. Measuring from the parent's own position
    // keeps the check independent of where the clock stands.
    EXPECT_EQ(m->timecode(reading->first)->get_position(), own->get_position() + 112);
    EXPECT_TRUE(host.run_until_idle());
    EXPECT_EQ(host.attribute("/show/r/c", "last_run"), stamp(host, 12.24));
}

// A clock that is named but not registered is no error: the default rate applies, and 10 + 2 +
// 12/25 gives 12.48.
TEST_F(clock_form, without_the_clock_falls_back_to_the_handler_rate) {
    item parent = start(host, "/show/r", 10);
    EXPECT_TRUE(host.run_until_idle());
    EXPECT_EQ(host.attribute("/show/r/c", "last_run"), stamp(host, 12.48));
}

} // namespace
} // namespace tollary::schedule::testing
