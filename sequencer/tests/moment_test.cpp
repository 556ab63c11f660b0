/*
 * Checks how a moment, a system time with an optional map of timecode locations by clock id, is
 * moved, subtracted, compared and printed. Most tests start at noon with a small map and look at
 * the time and the locations separately, since comparing two moments says nothing about their
 * locations. What is added decides what happens to the map: a span or a duration moves the clocks
 * in it, while a moment_diff also drops clocks it does not hold.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>

#include "sequencer/moment.hpp"

namespace tollary::schedule {
namespace {

using kerrow::time;
using kerrow::timedelta;
using timecode::duration;
using timecode::location;

// Distinct ids, so that one side of a difference can hold a clock the other lacks.
timecode_clock_id const clock_a(1001);
timecode_clock_id const clock_b(1002);
timecode_clock_id const clock_c(1003);

time const noon = time::from_seconds(1704110400); // 2024-01-01T12:00:00Z

moment with_clocks(std::vector<std::pair<timecode_clock_id, location>> const& clocks) {
    return moment(noon, timecode_locations::from_pairs(clocks));
}

struct frame_case {
    char const* span;
    std::int64_t frames; // added to 1000 at 25 fps
};

class frame_arithmetic : public ::testing::TestWithParam<frame_case> {};

TEST_P(frame_arithmetic, span_moves_each_clock_by_rounded_frames_at_25_fps) {
    // Starting at frame 1000 leaves room for the negative spans: -40 s is -1000 frames and ends
    // exactly at 0.
    moment m = with_clocks({{clock_a, location(1000, 25.0)}});
    timedelta span = timedelta::from_string(GetParam().span);
    m += span;
    EXPECT_EQ(m.system(), noon + span);
    ASSERT_TRUE(m.timecode(clock_a));
    EXPECT_EQ(m.timecode(clock_a)->get_position(), 1000 + GetParam().frames);
    EXPECT_EQ(m.timecode(clock_a)->get_frequency(), 25.0);
}

// Halves round away from zero: 1.5 s is 37.5 frames and gives 38, -1.5 s gives -38, and 0.02 s is
// half a frame and gives 1. Just below half, 0.019 s is 0.475 frames and gives 0.
INSTANTIATE_TEST_SUITE_P(cases, frame_arithmetic,
                         ::testing::Values(frame_case{"1.5", 38}, frame_case{"-1.5", -38}, frame_case{"0.02", 1},
                                           frame_case{"-0.02", -1}, frame_case{"0.06", 2}, frame_case{"0.039", 1},
                                           frame_case{"0.019", 0}, frame_case{"40", 1000}, frame_case{"0", 0},
                                           frame_case{"-40", -1000}));

TEST(moment, each_clock_moves_in_its_own_frames) {
    moment m = with_clocks({{clock_a, location(0, 25.0)}, {clock_b, location(0, 50.0)}});
    m += timedelta::from_string("1.5");
    // 1.5 s is 37.5 frames at 25 fps, rounded to 38, but exactly 75 at 50 fps; rounding is done
    // for each clock at its own rate.
    EXPECT_EQ(m.timecode(clock_a)->get_position(), 38u);
    EXPECT_EQ(m.timecode(clock_b)->get_position(), 75u);
}

TEST(moment, span_beyond_the_frame_range_is_refused) {
    moment m = with_clocks({{clock_a, location(0, 25.0)}});
    // 100000000 s at 25 fps would be 2500000000 frames.
    EXPECT_THROW(m += timedelta::seconds(100000000), std::overflow_error);
    // Without clocks there is nothing to convert.
    moment plain(noon);
    plain += timedelta::seconds(100000000);
    EXPECT_EQ(plain.system(), noon + timedelta::seconds(100000000));
}

// Having no map and having an empty one are different states, and adding a span or a duration must
// not turn one into the other.
TEST(moment, missing_and_empty_maps_stay_as_they_are) {
    moment none(noon);
    none += timedelta::seconds(1);
    EXPECT_FALSE(none.all_timecodes().has_map());

    moment empty(noon, timecode_locations::from_pairs({}));
    empty += timedelta::seconds(1);
    ASSERT_TRUE(empty.all_timecodes().has_map());
    EXPECT_TRUE(empty.all_timecodes().map()->empty());

    empty += duration(5, 25.0);
    EXPECT_TRUE(empty.all_timecodes().has_map());
    none += duration(5, 25.0);
    EXPECT_FALSE(none.all_timecodes().has_map());
}

TEST(moment, adding_a_duration_moves_time_and_locations) {
    moment m = with_clocks({{clock_a, location(100, 25.0)}});
    // 50 frames at 25 fps are 2 s, so the system time moves by 2 s and the clock from 100 to 150.
    m += duration(50, 25.0);
    EXPECT_EQ(m.system(), noon + timedelta::seconds(2));
    EXPECT_EQ(m.timecode(clock_a)->get_position(), 150u);
}

TEST(moment, copies_share_the_map_and_changes_build_a_new_one) {
    moment a = with_clocks({{clock_a, location(100, 25.0)}});
    moment b = a;
    EXPECT_EQ(a.all_timecodes().map(), b.all_timecodes().map());
    // The map is shared with a, so it must not be changed in place: a would move from 100 to 125
    // as well.
    b += timedelta::seconds(1);
    EXPECT_EQ(a.timecode(clock_a)->get_position(), 100u);
    EXPECT_EQ(b.timecode(clock_a)->get_position(), 125u);
}

TEST(moment, difference_keeps_clocks_present_on_both_sides) {
    moment a = with_clocks({{clock_a, location(100, 25.0)}, {clock_b, location(500, 25.0)}});
    moment b(noon - timedelta::seconds(2),
             timecode_locations::from_pairs({{clock_b, location(450, 25.0)}, {clock_c, location(7, 25.0)}}));
    // Only clock_b is on both sides: 500 - 450 gives 50 frames.
    moment_diff d = a - b;
    EXPECT_EQ(d.system(), timedelta::seconds(2));
    EXPECT_FALSE(d.timecode(clock_a));
    EXPECT_FALSE(d.timecode(clock_c));
    ASSERT_TRUE(d.timecode(clock_b));
    EXPECT_EQ(d.timecode(clock_b)->get_diff(), 50);

    // If one side has no map, the result has no map either, rather than an empty one.
    EXPECT_FALSE((a - moment(noon)).all_timecodes().has_map());
}

TEST(moment, adding_a_difference_keeps_common_clocks_only) {
    moment m = with_clocks({{clock_a, location(100, 25.0)}, {clock_b, location(200, 25.0)}});
    moment_diff d(timedelta::seconds(1), timecode_durations::from_pairs({{clock_b, duration(25, 25.0)}}));
    // Unlike adding a plain span, this drops clock_a, for which the difference has no entry.
    m += d;
    EXPECT_EQ(m.system(), noon + timedelta::seconds(1));
    EXPECT_FALSE(m.timecode(clock_a));
    EXPECT_EQ(m.timecode(clock_b)->get_position(), 225u);

    moment n = with_clocks({{clock_a, location(100, 25.0)}});
    // A difference without a map removes the whole map, even though the same second added as a
    // timedelta would have kept it.
    n += moment_diff(timedelta::seconds(1));
    EXPECT_FALSE(n.all_timecodes().has_map());
}

TEST(moment, comparisons_use_the_time_alone) {
    EXPECT_EQ(moment(), moment(time::zero));
    EXPECT_EQ(moment(), moment(time::zero, timecode_locations::from_pairs({{clock_a, location(5, 25.0)}})));
    moment a = with_clocks({{clock_a, location(1, 25.0)}});
    moment b = with_clocks({{clock_a, location(999, 25.0)}});
    // Frames 1 and 999 still compare equal, so equality cannot stand in for a check of the
    // locations.
    EXPECT_TRUE(a == b);
    EXPECT_FALSE(a < b);
    EXPECT_TRUE(a <= b && a >= b);
    EXPECT_TRUE(moment(noon) < moment(noon + timedelta::nanoseconds(1)));
    EXPECT_TRUE(moment(noon) != moment(noon + timedelta::nanoseconds(1)));
}

TEST(moment, prints_time_then_timecodes) {
    std::ostringstream plain, empty, one;
    plain << moment(noon);
    empty << moment(noon, timecode_locations::from_pairs({}));
    // 2160000 frames at 25 fps are 86400 s; the hours print as 24 and do not wrap to 00.
    one << with_clocks({{clock_a, location(2160000, 25.0)}});
    EXPECT_EQ(plain.str(), "2024-01-01T12:00:00.000000000Z");
    EXPECT_EQ(empty.str(), "2024-01-01T12:00:00.000000000Z()");
    EXPECT_EQ(one.str(), "2024-01-01T12:00:00.000000000Z(24:00:00:00)");

    std::ostringstream two;
    two << timecode_locations::from_pairs({{clock_a, location(25, 25.0)}, {clock_b, location(50, 25.0)}});
    // The order of clocks in the map is not fixed, so both orders are accepted.
    EXPECT_TRUE(two.str() == "(00:00:01:00,00:00:02:00)" || two.str() == "(00:00:02:00,00:00:01:00)") << two.str();
}

TEST(timecode_clock_id, drawn_ids_follow_one_counter) {
    timecode_clock_id first = timecode_clock_id::draw();
    timecode_clock_id second = timecode_clock_id::draw();
    // Holds as long as nothing else draws an id between the two calls.
    EXPECT_EQ(second.value(), first.value() + 1);
    EXPECT_EQ(timecode_clock_id(7), timecode_clock_id(7));
}

} // namespace
} // namespace tollary::schedule
