// Resuming a paused element: shifting adjustable children, the fixed
// program, local times, and the running-over-time figure.

#include <cstdlib>
#include <ctime>

#include "clockfire_fixture.hpp"

namespace tollary::schedule::testing {
namespace {

struct utc_zone {
    utc_zone() {
        // Some children here have begin times without a zone designator. With UTC as the local
        // zone, 00:04:00 is 240 s on the test clock, the same as with a Z.
        setenv("TZ", "UTC", 1);
        tzset();
    }
} const utc;

std::string const pause = R"(pause_after_scheduling="yes")";
// A child opts in to being shifted with this attribute; one without it counts as a fixed program,
// and the shift does not go past it.
std::string const adjust = R"(adjust_begin_at_after_resume="yes")";

// The shift is measured from the first child after the pause: 210.5 - 120 = 90.5 s, plus the
// millisecond. e moves from 180 to 270.501, still before the fixed 300. The child at 400 is
// adjustable too but comes after the fixed one, so it stays.
TEST_F(clockfire_test, resuming_late_shifts_the_adjustable_children_up_to_the_fixed_program) {
    start(child("live", 60, pause) + child("d", 120, adjust) + child("e", 180, adjust) + child("fixed", 300) +
          child("after", 400, adjust));
    execute("/show/cf");
    host->run_until(210.5);
    resume();
    EXPECT_TRUE(logged("Resumed scheduling at: /show/cf")) << host->log();
    // 90.5 s late plus one millisecond: the first shifted child starts just
    // after the resume.
    EXPECT_EQ(attr("d", "begin_at"), at_utc(210.501, true));
    EXPECT_EQ(attr("e", "begin_at"), at_utc(270.501, true));
    EXPECT_EQ(attr("fixed", "begin_at"), at_utc(300));
    EXPECT_EQ(attr("after", "begin_at"), at_utc(400));
    // The offset is recorded on the child that held the pause, not on the shifted ones, and with
    // two decimals, so the extra millisecond does not show.
    EXPECT_EQ(attr("live", "adjusted_offset"), "90.50");
    EXPECT_TRUE(logged("Adjusted begin_at on /show/cf/d."));
    EXPECT_TRUE(logged("The adjusted_offset on /show/cf/live is: 90.50"));
    EXPECT_EQ(host->attribute("/show/cf", "paused_at"), "");
    host->run_until(600);
    EXPECT_EQ(ran_at("d"), "210.501");
    EXPECT_EQ(ran_at("e"), "270.501");
    EXPECT_EQ(ran_at("fixed"), "300.000");
    EXPECT_EQ(ran_at("after"), "400.000");
    // Rewriting begin_at while resuming must not lead to a second plan of the same child.
    for (char const* name : {"d", "e", "fixed", "after"}) EXPECT_EQ(runs(name), "1") << name;
}

// With a shift of 90.501 s, e would move from 200 to 290.501, beyond the fixed 250. It is held at
// 250 instead and marked, but it still runs, together with the fixed program.
TEST_F(clockfire_test, a_shift_into_the_fixed_program_stops_at_its_begin_time) {
    start(child("live", 60, pause) + child("d", 120, adjust) + child("e", 200, adjust) + child("fixed", 250));
    execute("/show/cf");
    host->run_until(210.5);
    resume();
    EXPECT_EQ(attr("d", "begin_at"), at_utc(210.501, true));
    EXPECT_EQ(attr("e", "begin_at"), at_utc(250, true));
    EXPECT_EQ(attr("e", "timeline_error"), "Begin time is overlapping begin time of fixed program.");
    // The log quotes the begin time from before the shift, 200 s, while the attribute already
    // holds the new one.
    EXPECT_TRUE(logged("Begin time is overlapping begin time of fixed program. /show/cf/e begin_at: " + at_utc(200)))
        << host->log();
    host->run_until(600);
    EXPECT_EQ(ran_at("e"), "250.000");
    EXPECT_EQ(ran_at("fixed"), "250.000");
}

// The fixed program is the first child after the pause, so the shift ends before it reaches e,
// which keeps 180 s. At 130 s the fixed time of 120 has gone by, so that child is marked and not
// run.
TEST_F(clockfire_test, a_fixed_program_right_after_the_live_event_shifts_nothing) {
    start(child("live", 60, pause) + child("fixed", 120) + child("e", 180, adjust));
    execute("/show/cf");
    host->run_until(130);
    resume();
    EXPECT_EQ(attr("fixed", "timeline_error"), "Begin time has passed.");
    EXPECT_EQ(attr("e", "begin_at"), at_utc(180));
    // Nothing was shifted, so no offset is recorded.
    EXPECT_EQ(attr("live", "adjusted_offset"), "");
    host->run_until(600);
    EXPECT_EQ(runs("fixed"), "");
    EXPECT_EQ(ran_at("e"), "180.000");
}

TEST_F(clockfire_test, resuming_early_moves_the_adjustable_children_earlier) {
    start(child("live", 60, pause) + child("d", 120, adjust) + R"(<testplug name="e" begin_at="2024-01-01T01:02:30+01:00" )" +
          adjust + "/>");
    execute("/show/cf");
    host->run_until(100);
    resume();
    EXPECT_EQ(attr("d", "begin_at"), at_utc(100.001, true));
    // Its own zone designator stays.
    EXPECT_EQ(attr("e", "begin_at"), "2024-01-01T01:02:10.001+01:00");
    // The hundredths are cut off, not rounded: -19.999 would round to -20.00.
    EXPECT_EQ(attr("live", "adjusted_offset"), "-19.99");
    host->run_until(600);
    EXPECT_EQ(ran_at("d"), "100.001");
    EXPECT_EQ(ran_at("e"), "130.001");
}

// With no difference between now and the upcoming time, the extra millisecond is not added either.
// d, due at this very moment, still runs.
TEST_F(clockfire_test, resuming_exactly_at_the_upcoming_time_rewrites_nothing) {
    start(child("live", 60, pause) + child("d", 120, adjust) + child("e", 180, adjust));
    execute("/show/cf");
    host->run_until(120);
    resume();
    EXPECT_EQ(attr("d", "begin_at"), at_utc(120));
    EXPECT_EQ(attr("live", "adjusted_offset"), "");
    host->run_until(600);
    EXPECT_EQ(ran_at("d"), "120.000");
    EXPECT_EQ(ran_at("e"), "180.000");
}

// The first child after the pause has a local time and cannot serve as the reference, so e does:
// 210.5 - 180 = 30.5 s. A local time is passed over and does not end the shift as a fixed program
// would.
TEST_F(clockfire_test, local_times_are_not_shifted_and_the_offset_comes_from_the_next_child) {
    start(child("live", 60, pause) + R"(<testplug name="local" begin_at="2024-01-01T00:02:00" )" + adjust + "/>" +
          child("e", 180, adjust) + R"(<testplug name="local2" begin_at="2024-01-01T00:04:00" )" + adjust + "/>");
    execute("/show/cf");
    host->run_until(210.5);
    resume();
    std::string const report = "Not support auto adjust begin time with local time format.";
    EXPECT_EQ(attr("local", "begin_at"), "2024-01-01T00:02:00");
    EXPECT_EQ(attr("local", "timeline_error"), report);
    EXPECT_EQ(attr("local2", "timeline_error"), report);
    EXPECT_TRUE(logged(report + " /show/cf/local begin_at: 2024-01-01T00:02:00")) << host->log();
    EXPECT_EQ(attr("e", "begin_at"), at_utc(210.501, true));
    EXPECT_EQ(attr("live", "adjusted_offset"), "30.50");
    host->run_until(600);
    // It kept 120 s, which has passed at the resume. local2 carries the same report but its 240 s
    // is still ahead, so it runs unshifted.
    EXPECT_EQ(runs("local"), "");
    EXPECT_EQ(ran_at("e"), "210.501");
    EXPECT_EQ(ran_at("local2"), "240.000");
}

// The shift is 150 - 120 + 0.001 = 30.001 s, which moves the next pause from 180 to 210.001. The
// child inserted at 200 s is planned only because the pause is taken at its shifted time.
TEST_F(clockfire_test, resuming_pauses_again_at_the_next_pause_child) {
    start(child("live", 60, pause) + child("d", 120, adjust) + child("second", 180, pause + " " + adjust) +
          child("f", 240));
    execute("/show/cf");
    host->run_until(150);
    resume();
    EXPECT_EQ(host->attribute("/show/cf", "paused_at"), "/show/cf/second");
    EXPECT_EQ(attr("second", "begin_at"), at_utc(210.001, true));
    // The listener is back after the resume: an insertion before the new
    // pause is planned.
    host->insert("/show/cf", child("new", 200));
    host->run_until(600);
    EXPECT_EQ(ran_at("d"), "150.001");
    EXPECT_EQ(ran_at("new"), "200.000");
    EXPECT_EQ(ran_at("second"), "210.001");
    EXPECT_EQ(runs("f"), "");
}

// The figure belongs to the paused child but counts from the begin time of the next one, 120 s. It
// is first written there as 0.00 and then at each period, 5 s by default.
TEST_F(clockfire_test, running_over_time_counts_from_the_upcoming_begin_time_until_the_pause_ends) {
    start(child("live", 60, pause) + child("next", 120));
    execute("/show/cf");
    EXPECT_TRUE(logged("Scheduled updating running_over_time for /show/cf/live at 2024-01-01T00:02:00.000000000Z."))
        << host->log();
    host->run_until(119.5);
    EXPECT_EQ(attr("live", "running_over_time"), "");
    host->run_until(120);
    EXPECT_EQ(attr("live", "running_over_time"), "0.00");
    EXPECT_TRUE(logged("Started running_over_time for /show/cf/live."));
    host->run_until(127);
    // Between two updates the old value stands: at 127 s it is still the one written at 125 s.
    EXPECT_EQ(attr("live", "running_over_time"), "5.00");
    host->run_until(130);
    EXPECT_EQ(attr("live", "running_over_time"), "10.00");
    EXPECT_TRUE(logged("The running_over_time on /show/cf/live is: 10.00"));
    resume();
    // The resume removes the figure instead of leaving its last value.
    EXPECT_EQ(attr("live", "running_over_time"), "");
    EXPECT_TRUE(logged("Cancelled updating running_over_time for /show/cf/live."));
    host->run_until(200);
    EXPECT_EQ(attr("live", "running_over_time"), "");
    // The timer is gone: nothing is left to do.
    EXPECT_TRUE(host->run_until_idle());
}

struct period_case {
    // The setting as raw text, since some cases do not read as a number.
    char const* text;
    char const* at_126; // the figure at 126 s
    // Empty where no message is expected; the log is then not checked.
    char const* logged;
};

class update_period : public clockfire_test, public ::testing::WithParamInterface<period_case> {};

TEST_P(update_period, sets_how_often_the_figure_is_written) {
    period_case const& c = GetParam();
    start(child("live", 60, pause) + child("next", 120),
          std::string("<auto_update_running_over_time>") + c.text + "</auto_update_running_over_time>");
    execute("/show/cf");
    // Six seconds after the upcoming time, which tells the periods apart: every 2 s the last
    // update is at 126 s and gives 6.00, every 5 s it is at 125 s and gives 5.00.
    host->run_until(126);
    EXPECT_EQ(attr("live", "running_over_time"), c.at_126);
    if (*c.logged) {
        EXPECT_TRUE(logged(c.logged)) << host->log();
    }
}

// Text, zero and a negative number fall back to 5 s, whereas a positive value that is too small is
// raised to 0.1 s, which again gives an update at 126 s.
INSTANTIATE_TEST_SUITE_P(
    cases, update_period,
    ::testing::Values(period_case{"2", "6.00", ""},
                    period_case{"soon", "5.00",
                                "Invalid auto_update_running_over_time(soon). Fallback to the default value: 5 seconds."},
                    period_case{"0", "5.00",
                                "Invalid auto_update_running_over_time(0). Fallback to the default value: 5 seconds."},
                    period_case{"-1", "5.00",
                                "Invalid auto_update_running_over_time(-1). Fallback to the default value: 5 seconds."},
                    period_case{"0.001", "6.00",
                                "auto_update_running_over_time(0.001) is shorter than 0.1 seconds. Using 0.1 seconds."}));

// No setting is passed to start(), so the text found here was put into the scheduler's
// configuration by the handler.
TEST_F(clockfire_test, the_default_period_setting_is_made_when_missing) {
    start(child("live", 60, pause) + child("next", 120));
    execute("/show/cf");
    EXPECT_EQ(host->text("/scheduler/clockfire/auto_update_running_over_time"), "5");
}

} // namespace
} // namespace tollary::schedule::testing
