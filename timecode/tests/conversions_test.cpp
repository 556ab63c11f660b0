/*
 * Checks make_location and make_duration on text, and make_duration on time spans. Accepted text
 * is either a timecode or a plain number of seconds, and both end up as a frame count at the given
 * rate. One table of refused texts serves both functions, since they must give the same message
 * under different exception types.
 */
#include "timecode/conversions.hpp"

#include <boost/math/policies/error_handling.hpp>
#include <gtest/gtest.h>

#include <limits>

namespace tc = tollary::timecode;

namespace {

double const nan = std::numeric_limits<double>::quiet_NaN();

// Drop-frame labels skip numbers, not frames: "00:10:00;00" is 10 * 60 * 30 = 18000 less 2 for
// each of nine minutes, 17982. Seconds are multiplied by the rate and truncated, so 0.039 s at 25
// is 0.975 and gives 0. Seconds also work at rate 0, where every count is 0, although a timecode
// is refused there.
TEST(make_location, accepted_texts) {
    struct {
        char const* text;
        double rate;
        std::uint32_t position;
    } const cases[] = {
        {"00:00:01:00", 25, 25},
        {"00:01:00;02", 29.97, 1800},
        {"00:10:00;00", 29.97, 17982},
        {"00:01:00;04", 59.94, 3600},
        {"00:00:00;00", 59.94, 0},
        {"01:00:00:00", 50, 180000},
        {"00:01:00:00", 30, 1800},
        {"10", 25, 250},
        {"0.5", 25, 12},     // 12.5 frames, truncated
        {"1.", 25, 25},
        {".5", 25, 12},
        {"0.04", 25, 1},
        {"0.039", 25, 0},
        {"10", 0.0, 0},
        {"0", -25, 0},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.text);
        tc::location l = tc::make_location(c.text, c.rate);
        EXPECT_EQ(l.get_position(), c.position);
        EXPECT_EQ(l.get_frequency(), c.rate);
    }
}

// The message is compared whole, including its closing newline and the rate as printed.
struct refused {
    char const* text;
    double rate;
    char const* message;
};

// The message depends on how far the text gets. A four-field timecode with a bad field or rate is
// "not a valid timecode", and an unknown shape is "not recognized". A number of seconds can itself
// be too large, or give too many frames: 200000000 s at 25 would be 5000000000, beyond 32 bits.
std::vector<refused> const refused_texts = {
    {"00:01:00;00", 29.97, "Input was not a valid timecode: 00:01:00;00 (framerate = 29.97)\n"},
    {"00:01:00;03", 59.94, "Input was not a valid timecode: 00:01:00;03 (framerate = 59.94)\n"},
    {"00:00:60:00", 25, "Input was not a valid timecode: 00:00:60:00 (framerate = 25)\n"},
    {"00:00:00:30", 30, "Input was not a valid timecode: 00:00:00:30 (framerate = 30)\n"},
    {"00:00:01:00", 0.0, "Input was not a valid timecode: 00:00:01:00 (framerate = 0)\n"},
    {"00:00:01:00", -25, "Input was not a valid timecode: 00:00:01:00 (framerate = -25)\n"},
    {"00:00:01:00", nan, "Input was not a valid timecode: 00:00:01:00 (framerate = nan)\n"},
    {"1:00", 25, "Timecode format was not recognized: 1:00\n"},
    {"1:2:3:4", 25, "Timecode format was not recognized: 1:2:3:4\n"},
    {"00:00:01.00", 25, "Timecode format was not recognized: 00:00:01.00\n"},
    {"-5", 25, "Timecode format was not recognized: -5\n"},
    {"10 ", 25, "Timecode format was not recognized: 10 \n"},
    {"", 25, "Timecode format was not recognized: \n"},
    {"99999999999999999999", 25, "Input was not valid: 99999999999999999999\n"},
    {"200000000", 25, "kerrow::time input leads to overflow: 200000000000000000 ns  (framerate = 25)\n"},
    {"10", -25, "kerrow::time input leads to overflow: 10000000000 ns  (framerate = -25)\n"},
    {"10", nan, "kerrow::time input leads to overflow: 10000000000 ns  (framerate = nan)\n"},
};

TEST(make_location, refused_texts_and_their_messages) {
    for (auto const& c : refused_texts) {
        SCOPED_TRACE(c.text);
        try {
            tc::make_location(c.text, c.rate);
            // Reached only when nothing was thrown; an exception of another type escapes the catch
            // and fails the test as well.
            ADD_FAILURE() << "accepted";
        } catch (tc::make_location_bad_input const& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
}

// The duration is the frame number behind the label, not the label's digits: "00:01:00;02" is 1800
// frames long.
TEST(make_duration, from_text_counts_from_frame_zero) {
    EXPECT_EQ(tc::make_duration("00:00:01:00", 25), tc::duration(25, 25));
    EXPECT_EQ(tc::make_duration("00:01:00;02", 29.97), tc::duration(1800, 29.97));
    EXPECT_EQ(tc::make_duration("2", 50), tc::duration(100, 50));
}

TEST(make_duration, refused_texts_carry_the_same_message) {
    for (auto const& c : refused_texts) {
        SCOPED_TRACE(c.text);
        try {
            tc::make_duration(c.text, c.rate);
            ADD_FAILURE() << "accepted";
        } catch (tc::make_duration_bad_input const& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
}

// The last argument selects rounding: 20 ms at 25 is 0.5 frames, which gives 1 when rounded and 0
// when truncated.
TEST(make_duration, from_time_span_rounds_or_truncates) {
    using kerrow::timedelta;
    struct {
        timedelta span;
        double rate;
        bool nearest;
        int diff;
    } const cases[] = {
        {timedelta::seconds(1), 25, false, 25},
        {timedelta::milliseconds(20), 25, true, 1},   // half a frame, away from zero
        {timedelta::milliseconds(20), 25, false, 0},
        {timedelta::seconds(1), 29.97, true, 30},
        {timedelta::seconds(1), 29.97, false, 29},
        {timedelta::zero(), 25, true, 0},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.span.count());
        EXPECT_EQ(tc::make_duration(c.span, c.rate, c.nearest), tc::duration(c.diff, c.rate));
    }
}

TEST(make_duration, span_before_zero_is_an_overflow) {
    try {
        tc::make_duration(kerrow::timedelta::seconds(-1), 25, true);
        ADD_FAILURE() << "accepted";
    } catch (tc::make_duration_bad_input const& e) {
        // The message shows the span as an unsigned 64-bit number, so -1000000000 ns appears as
        // 2^64 - 10^9.
        EXPECT_STREQ(e.what(), "kerrow::time input leads to overflow: 18446744072709551616 ns  (framerate = 25)\n");
    }
    // With a NaN rate the error type depends on the mode: rounding lets Boost's error through,
    // while truncating reports bad input.
    EXPECT_THROW(tc::make_duration(kerrow::timedelta::seconds(1), nan, true), boost::math::rounding_error);
    EXPECT_THROW(tc::make_duration(kerrow::timedelta::seconds(1), nan, false), tc::make_duration_bad_input);
}

} // namespace
