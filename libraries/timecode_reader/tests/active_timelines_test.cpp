// The sample stream on its own: which samples advance the timelines, the
// messages of skips, leaps, backward steps, repetitions and spans, the
// range notes of BCD words, and the word of the virtual clock.

#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include "kerrow/testing/captured_stream.hpp"
#include "timecode_reader/active_timelines.hpp"
#include "timecode_reader/bcd_word.hpp"

namespace tollary::plugin {
namespace {

using kerrow::testing::scoped_capture;

// Records every advance as (previous, new) in seconds of the day.
struct recording_timeline : timeline_interface {
    std::vector<std::pair<double, double>> steps;
    void advance(kerrow::time previous, kerrow::time now, std::string const&, schedule::moment const&) override {
        steps.emplace_back(kerrow::as_seconds(previous - kerrow::time::zero), kerrow::as_seconds(now - kerrow::time::zero));
    }
};

std::uint32_t word(int h, int m, int s, int f) { return encode_bcd_word({h, m, s, f}); }

// The captures are declared before the stream, so they are in place when it is built and outlive
// it. `line` is destroyed before `stream`, so TearDown takes its pointer out first.
struct stream_fixture : ::testing::Test {
    scoped_capture log{std::clog};
    scoped_capture err{std::cerr};
    active_timelines stream{25};
    recording_timeline line;
    void SetUp() override { stream.insert(&line); }
    void TearDown() override { stream.remove(&line); }
    void add(std::uint32_t w) { stream.add_bcd_sample(w, schedule::moment()); }
    // Ten accepted frames from 10:00:00:00 (the first sample only sets the reference).
    void start_span(int frames) {
        // Adds frames + 1 words but gives only `frames` advances. Keep `frames` below 25: a frame
        // field of 25 is out of range and writes a note to the error stream.
        add(word(10, 0, 0, 0));
        for (int f = 1; f <= frames; ++f) add(word(10, 0, 0, f));
    }
};

TEST_F(stream_fixture, the_first_sample_is_a_skip_and_the_next_ones_advance) {
    start_span(2);
    // The first word is measured against zero: 10 h * 3600 = 36000 s, far above the 5 s limit, so
    // it is logged as a skip and not passed on.
    EXPECT_EQ(log.text(), "timecode_reader: [initial]--10000000: Forward time skip. 36000.000000000\n");
    ASSERT_EQ(line.steps.size(), 2u);
    EXPECT_DOUBLE_EQ(line.steps[0].first, 36000.0);
    EXPECT_DOUBLE_EQ(line.steps[0].second, 36000.04);
    EXPECT_DOUBLE_EQ(line.steps[1].first, 36000.04);
    EXPECT_DOUBLE_EQ(line.steps[1].second, 36000.08);
}

// A run of repeats is reported only when a different word arrives, and only from two repeats on.
// The final span counts 01, 02 and 03 once each, giving 3 frames although 01 came three times and
// 02 twice. The last difference is 32400 - 36000.12 = -3600.12 s.
TEST_F(stream_fixture, repetitions_are_counted_from_two_and_do_not_end_the_span) {
    start_span(1);
    log.clear();
    add(word(10, 0, 0, 1));
    add(word(10, 0, 0, 1));
    EXPECT_EQ(log.text(), "");
    add(word(10, 0, 0, 2));
    EXPECT_EQ(log.text(), "timecode_reader: 10000001 repeated 2 times. (Now 10000002)\n");
    log.clear();
    add(word(10, 0, 0, 2));
    add(word(10, 0, 0, 3));
    EXPECT_EQ(log.text(), "") << "a single repetition is not reported";
    add(word(9, 0, 0, 0));
    EXPECT_EQ(log.text(),
              "timecode_reader: 10000003--09000000: Backwards time delta. -3600.120000000\n"
              "Last valid timecode span: 10000001--10000003, 3 sampled frames.\n");
}

// A span begins at the first accepted word, 10000001, not at the reference before it. From frame
// 10 to frame 5 is -5 * 0.04 = -0.2 s and no advance, so ten steps remain. The rejected word still
// becomes the new reference, and 06 to 08 make the next span of three.
TEST_F(stream_fixture, a_backward_step_after_ten_accepted_samples_ends_the_span) {
    start_span(10);
    log.clear();
    add(word(10, 0, 0, 5));
    EXPECT_EQ(log.text(),
              "timecode_reader: 10000010--10000005: Backwards time delta. -0.200000000\n"
              "Last valid timecode span: 10000001--10000010, 10 sampled frames.\n");
    EXPECT_EQ(line.steps.size(), 10u);
    log.clear();
    add(word(10, 0, 0, 6));
    add(word(10, 0, 0, 7));
    add(word(10, 0, 0, 8));
    add(word(11, 0, 0, 0));
    EXPECT_EQ(log.text(),
              "timecode_reader: 10000008--11000000: Forward time skip. 3599.680000000\n"
              "Last valid timecode span: 10000006--10000008, 3 sampled frames.\n")
        << "the span restarts after a rejected sample, from the jumped-to position";
}

// Two accepted samples are too few for a span line, three are enough. The skip still discards the
// two, since the next span starts at 12000001 and counts 3, not 5.
TEST_F(stream_fixture, a_span_of_two_is_not_reported_but_reset) {
    start_span(2);
    log.clear();
    add(word(12, 0, 0, 0));
    EXPECT_EQ(log.text(), "timecode_reader: 10000002--12000000: Forward time skip. 7199.920000000\n");
    log.clear();
    add(word(12, 0, 0, 1));
    add(word(12, 0, 0, 2));
    add(word(12, 0, 0, 3));
    add(word(11, 0, 0, 0));
    EXPECT_NE(log.text().find("Last valid timecode span: 12000001--12000003, 3 sampled frames.\n"), std::string::npos)
        << log.text();
}

// With a repeat pending, the skip writes its own line only and leaves the count of three standing.
// The next accepted word makes it four, so the span runs from 10000001 across the jump to
// 10001001.
TEST_F(stream_fixture, a_repetition_then_a_skip_keeps_the_span) {
    start_span(3);
    add(word(10, 0, 0, 3));
    log.clear();
    add(word(10, 0, 10, 0));
    EXPECT_EQ(log.text(), "timecode_reader: 10000003--10001000: Forward time skip. 9.880000000\n");
    log.clear();
    add(word(10, 0, 10, 1));
    EXPECT_EQ(log.text(), "") << "the repeat count is reset silently";
    add(word(9, 0, 0, 0));
    EXPECT_NE(log.text().find("Last valid timecode span: 10000001--10001001, 4 sampled frames.\n"), std::string::npos)
        << log.text();
}

struct step_case {
    int seconds, frames; // forward step after 10:00:00:00
    char const* message;
    bool accepted;
};

// The limits lie between these cases: 12 frames are 480 ms and silent, 13 are 520 ms and a leap
// that still advances, and 5 s plus one frame is 5.04 s, a skip that gives no advance.
TEST_F(stream_fixture, forward_steps_by_size) {
    std::vector<step_case> const cases = {
        {0, 1, "", true},
        {0, 12, "", true}, // 480 ms
        {0, 13, "timecode_reader: 10000000--10000013: Forward time leap. 0.520000000\n", true},
        {3, 0, "timecode_reader: 10000000--10000300: Forward time leap. 3.000000000\n", true},
        {5, 0, "timecode_reader: 10000000--10000500: Forward time leap. 5.000000000\n", true},
        {5, 1, "timecode_reader: 10000000--10000501: Forward time skip. 5.040000000\n", false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.seconds * 100 + c.frames);
        active_timelines s(25);
        recording_timeline r;
        s.insert(&r);
        s.add_bcd_sample(word(10, 0, 0, 0), {});
        log.clear();
        s.add_bcd_sample(word(10, 0, c.seconds, c.frames), {});
        EXPECT_EQ(log.text(), c.message);
        EXPECT_EQ(r.steps.size(), c.accepted ? 1u : 0u);
        s.remove(&r);
    }
}

// add_sample takes a time directly, which allows 500 ms, or 12.5 frames, a difference no two words
// at 25 frames can have. From b to c is 5500 - 500 = 5000 ms, still accepted, so both steps count.
TEST_F(stream_fixture, exactly_500_ms_is_silent_and_exactly_5_s_a_leap) {
    kerrow::time const ten = kerrow::time::zero + kerrow::timedelta::seconds(36000);
    stream.add_sample(ten, "a", {});
    log.clear();
    stream.add_sample(ten + kerrow::timedelta::milliseconds(500), "b", {});
    EXPECT_EQ(log.text(), "");
    stream.add_sample(ten + kerrow::timedelta::milliseconds(5500), "c", {});
    EXPECT_EQ(log.text(), "timecode_reader: b--c: Forward time leap. 5.000000000\n");
    EXPECT_EQ(line.steps.size(), 2u);
}

struct range_case {
    std::uint32_t word;
    char const* notes;
    double seconds; // the time of the sample
};

// Each digit is weighted as it stands, even above 9: 0xFF reads as 15 * 10 + 15 = 165, and 0x0A as
// frame 10, which is 0.4 s and in range, hence no note.
TEST_F(stream_fixture, out_of_range_words_are_reported_and_processed) {
    std::vector<range_case> const cases = {
        {0x25000000, "Bad BCD timecode: 25000000 hours >= 24.\n", 90000.0},
        {0x10000025, "Bad BCD timecode: 10000025 frames >= 25.\n", 36001.0},
        {0x00600000, "Bad BCD timecode: 00600000 minutes >= 60.\n", 3600.0},
        {0x00006000, "Bad BCD timecode: 00006000 seconds >= 60.\n", 60.0},
        {0xFFFFFFFF,
         "Bad BCD timecode: ffffffff hours >= 24.\nBad BCD timecode: ffffffff minutes >= 60.\n"
         "Bad BCD timecode: ffffffff seconds >= 60.\nBad BCD timecode: ffffffff frames >= 25.\n",
         ((165.0 * 60 + 165) * 60 + 165) + 165 * 0.04},
        {0x0000000A, "", 0.4},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(bcd_word_text(c.word));
        err.clear();
        active_timelines s(25);
        s.add_bcd_sample(c.word, {});
        EXPECT_EQ(err.text(), c.notes);
        EXPECT_NEAR(kerrow::as_seconds(s.time_of(c.word) - kerrow::time::zero), c.seconds, 1e-9);
    }
}

TEST_F(stream_fixture, a_word_at_25_hours_still_reaches_the_timelines) {
    add(word(25, 0, 0, 0));
    add(word(25, 0, 0, 1));
    ASSERT_EQ(line.steps.size(), 1u);
    EXPECT_DOUBLE_EQ(line.steps[0].second, 90000.04);
}

TEST_F(stream_fixture, a_rate_below_one_counts_as_25) {
    for (int fps : {0, -3}) {
        active_timelines s(fps);
        EXPECT_EQ(s.frames_per_second(), 25);
        EXPECT_EQ((s.time_of(word(0, 0, 0, 1)) - kerrow::time::zero).count(), 40000000);
    }
}

TEST(difference_text, whole_seconds_and_nine_digits) {
    EXPECT_EQ(difference_text(kerrow::timedelta::milliseconds(40)), "0.040000000");
    EXPECT_EQ(difference_text(kerrow::timedelta::nanoseconds(-1040000000)), "-1.040000000");
    EXPECT_EQ(difference_text(kerrow::timedelta::zero()), "0.000000000");
    // The smallest value has no positive counterpart in 64 bits, so a conversion that simply
    // negated it would overflow.
    EXPECT_EQ(difference_text(kerrow::timedelta::min()), "-9223372036.854775808");
}

struct local_case {
    char const* tz;
    std::int64_t microseconds;
    std::uint32_t word;
};

// Fractions of a frame are cut off: 0.789 s * 25 = 19.7 gives frame 19, and 0.999999 s gives 24.
// Etc/GMT-2 is two hours ahead of UTC, as the sign in these zone names is reversed, so hour 12
// becomes 14.
TEST(local_time_bcd_word, local_time_of_day_at_25_frames) {
    // 2026-03-02 12:34:56.789 UTC is 1772454896.789 s after the epoch.
    std::vector<local_case> const cases = {
        {"UTC", 1772454896789000, 0x12345619},
        {"UTC", 1772409600000000, 0x00000000},  // midnight
        {"UTC", 1772409599999999, 0x23595924},  // the last frame of the day
        {"UTC", 1772454896039999, 0x12345600},  // 39.999 ms is still frame 0
        {"Etc/GMT-2", 1772454896789000, 0x14345619},
    };
    char const* old = std::getenv("TZ");
    // The text is copied because setenv may invalidate what getenv returned; `old` serves later
    // only to tell an unset variable from a set one.
    std::string const saved = old ? old : "";
    for (auto const& c : cases) {
        SCOPED_TRACE(c.microseconds);
        setenv("TZ", c.tz, 1);
        tzset();
        EXPECT_EQ(bcd_word_text(local_time_bcd_word(c.microseconds)), bcd_word_text(c.word));
    }
    if (old)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    // Without this call, later tests in the process could go on with the zone of the last case.
    tzset();
}

} // namespace
} // namespace tollary::plugin
