/*
 * Checks how frames are written to and read from standard streams. The rate and drop-frame mode
 * belong to the stream: setframerate stores them, and later insertions and extractions use them.
 * The tests also pin down what a read leaves behind, namely the stream state, the next character
 * and the frame's value after a failure.
 */
#include "timecode/frame.hpp"

#include <gtest/gtest.h>

#include <iomanip>
#include <sstream>

namespace tc = tollary::timecode;

namespace {

// Each call uses a new stream, so no rate set elsewhere can affect the text.
std::string written(tc::frame f) {
    std::ostringstream os;
    os << f;
    return os.str();
}

TEST(frame_stream, stream_without_rate_uses_25_non_drop) {
    EXPECT_EQ(written(25), "00:00:01:00");
    std::istringstream is("00:00:01:00");
    tc::frame f;
    is >> f;
    EXPECT_EQ(f.value, 25u);
}

TEST(frame_stream, manipulator_sets_rate_and_drop_frame) {
    std::ostringstream os;
    // One setframerate governs both frames, as the setting stays on the stream until it is
    // replaced.
    os << tc::setframerate(30, true) << tc::frame(1800) << ' ' << tc::frame(17982);
    EXPECT_EQ(os.str(), "00:01:00;02 00:10:00;00");
    os.str("");
    os << tc::setframerate(30, false) << tc::frame(1800);
    EXPECT_EQ(os.str(), "00:01:00:00");
}

// Without frames, a minute that drops numbers starts at its first existing
// frame.
TEST(frame_stream, drop_frame_reads_without_frames) {
    struct {
        char const* text;
        std::uint32_t frame;
    } const cases[] = {{"00:01:00", 1800}, {"00:10:00", 17982}, {"00:01:01", 1828}, {"60", 1800}, {"1:00", 1800}};
    // "00:01:01" is 61 * 30 = 1830 less the 2 numbers dropped at minute one, 1828. "60" is a count
    // of seconds and lands on the same frame as "1:00".
    for (auto const& c : cases) {
        SCOPED_TRACE(c.text);
        std::istringstream is(c.text);
        tc::frame f;
        is >> tc::setframerate(30, true) >> f;
        EXPECT_FALSE(is.fail());
        EXPECT_EQ(f.value, c.frame);
    }
}

// The ':' before the frames selects non-drop, giving 60 * 30 = 1800. In drop-frame mode number 00
// does not exist in this minute.
TEST(frame_stream, third_separator_overrides_drop_mode) {
    std::istringstream is("00:01:00:00");
    tc::frame f;
    is >> tc::setframerate(30, true) >> f;
    EXPECT_EQ(f.value, 1800u);
}

TEST(frame_stream, format_state_is_restored_and_ignored) {
    std::ostringstream os;
    os << std::hex << std::showbase << std::showpos << std::setfill('*');
    os.width(7);
    std::ios_base::fmtflags before = os.flags();
    os << tc::frame(16 * 25);
    EXPECT_EQ(os.str(), "00:00:16:00");
    EXPECT_EQ(os.flags(), before);
    EXPECT_EQ(os.fill(), '*');
    // Unlike the standard inserters, writing a frame does not reset the width to 0.
    EXPECT_EQ(os.width(), 7);
}

TEST(frame_stream, reading_stops_after_the_fourth_number_or_a_foreign_character) {
    struct {
        char const* text;
        std::uint32_t frame;
        char next;
    } const cases[] = {{"1:2:3:4:5", 93079, ':'}, {"10x", 250, 'x'}, {"00:00:01:00 rest", 25, ' '}};
    for (auto const& c : cases) {
        SCOPED_TRACE(c.text);
        std::istringstream is(c.text);
        tc::frame f;
        is >> f;
        // The character after the number is only looked at, so it stays in the stream and eof is
        // not set.
        EXPECT_TRUE(is.good());
        EXPECT_EQ(f.value, c.frame);
        EXPECT_EQ(is.peek(), c.next);
    }
}

// The location constructor depends on this: it takes eof without a failure as proof that the whole
// text was used.
TEST(frame_stream, end_of_input_leaves_only_eof) {
    for (char const* text : {"10", "1:00", "00:00:01:00"}) {
        SCOPED_TRACE(text);
        std::istringstream is(text);
        tc::frame f;
        is >> f;
        EXPECT_EQ(is.rdstate(), std::ios_base::eofbit);
    }
}

// Fields that are out of range set failbit alone, while text that yields no usable number also
// sets badbit. The frame starts at 7 to show that a failed read overwrites it.
TEST(frame_stream, bad_input_zeroes_the_frame_and_sets_states) {
    struct {
        char const* text;
        bool bad;
    } const cases[] = {{"00:00:60:00", false}, {"00:00:00:25", false}, {"x", true}, {"1:", true}, {"", true},
                       {"1:x", true}, {"99999999999", true}};
    for (auto const& c : cases) {
        SCOPED_TRACE(c.text);
        std::istringstream is(c.text);
        tc::frame f(7);
        is >> f;
        EXPECT_EQ(f.value, 0u);
        EXPECT_TRUE(is.fail());
        EXPECT_EQ(is.bad(), c.bad);
    }
}

// The frame is already zeroed and the caller's mask back in place when the exception leaves the
// read.
TEST(frame_stream, exception_mask_applies_after_the_read) {
    std::istringstream is("00:00:60:00");
    is.exceptions(std::ios_base::failbit);
    tc::frame f(7);
    EXPECT_THROW(is >> f, std::ios_base::failure);
    EXPECT_EQ(f.value, 0u);
    EXPECT_EQ(is.exceptions(), std::ios_base::failbit);

    std::istringstream good("00:00:01:00");
    good.exceptions(std::ios_base::failbit | std::ios_base::badbit);
    // Reading to the end sets eofbit, which this mask does not include, so nothing is thrown.
    EXPECT_NO_THROW(good >> f);
    EXPECT_EQ(f.value, 25u);
}

TEST(frame_stream, rate_zero_fails_without_dividing) {
    std::ostringstream os;
    os << tc::setframerate(0, true) << tc::frame(5);
    EXPECT_TRUE(os.fail());
    EXPECT_EQ(os.str(), "");

    for (char const* text : {"00:00:00:00", "0", "00:10:00"}) {
        SCOPED_TRACE(text);
        std::istringstream is(text);
        tc::frame f(7);
        is >> tc::setframerate(0, true) >> f;
        EXPECT_TRUE(is.fail());
        // Badbit stays clear because the text itself is readable; only the rate makes it fail.
        EXPECT_FALSE(is.bad());
        EXPECT_EQ(f.value, 0u);
    }
}

} // namespace
