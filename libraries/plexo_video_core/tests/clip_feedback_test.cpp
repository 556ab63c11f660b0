/*
 * Feeds raw text to the parsers for clip status and clip loaded messages and checks the parsed
 * fields, the exact error texts and the timecodes derived from them. Two helpers turn a parse into
 * a string, either the exception text or "(parsed)", so that tables can hold accepted and rejected
 * input side by side. In a status message the channel, play mode and file name are required and
 * raise errors, whereas unreadable numbers in the optional fields just leave those fields empty.
 */
#include "plexo_video_core/clip_feedback.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace tollary::plugin::plexo_video_util;

namespace {

// Catches the parser's own exception type alone, so any other exception escapes and fails the test
// instead of passing as an expected text.
std::string status_error(std::string const& text) {
    try {
        parse_clip_status(text);
    } catch (udp_msg_parse_error const& e) {
        return e.what();
    }
    return "(parsed)";
}

std::string loaded_error(std::string const& text) {
    try {
        parse_clip_loaded(text);
    } catch (udp_msg_parse_error const& e) {
        return e.what();
    }
    return "(parsed)";
}

} // namespace

TEST(clip_status, three_lines_with_a_blank_in_the_file_name) {
    // A value runs from the first blank to the end of its line, which is why the blank inside the
    // file name survives. With the optional fields missing, neither timecode can be computed.
    auto m = parse_clip_status("channel_id 3\nplay_mode playing\nfile_name my clip.mxf");
    EXPECT_EQ(m.channel_id, 3);
    EXPECT_EQ(m.play_mode, "playing");
    EXPECT_EQ(m.file_name, "my clip.mxf");
    EXPECT_FALSE(m.frame_rate);
    EXPECT_FALSE(m.current_position);
    EXPECT_FALSE(m.markin);
    EXPECT_FALSE(m.markout);
    EXPECT_FALSE(m.position_timecode());
    EXPECT_FALSE(m.duration_timecode());
}

TEST(clip_status, all_fields_a_repeated_key_and_a_carriage_return) {
    // For a repeated key the last line wins, so play_mode ends as "scrubbing EOF". Lines split at
    // LF alone, which leaves the carriage return in the file name. The unknown key "extra" and the
    // empty last line do no harm.
    auto m = parse_clip_status("channel_id 1\nplay_mode pause\nplay_mode scrubbing EOF\nfile_name a\r\n"
                               "frame_rate 25\ncurrent_position 50\nmarkin -10\nmarkout +240\nextra x\n\n");
    EXPECT_EQ(m.play_mode, "scrubbing EOF");
    EXPECT_EQ(m.file_name, "a\r");
    ASSERT_TRUE(m.frame_rate);
    EXPECT_EQ(*m.frame_rate, 25.0f);
    EXPECT_EQ(m.current_position, 50);
    EXPECT_EQ(m.markin, -10);
    EXPECT_EQ(m.markout, 240);
    // Position 50 at 25 frames a second is 2 seconds. The duration is markout minus markin, 240 -
    // (-10) = 250 frames, which makes 10 seconds.
    EXPECT_EQ(m.position_timecode(), "00:00:02:00");
    EXPECT_EQ(m.duration_timecode(), "00:00:10:00");
}

TEST(clip_status, errors_with_their_texts) {
    struct row {
        std::string text;
        std::string error;
    };
    // Starts with a line feed so that it ends the channel_id line put in front of it; the value
    // under test is then the sole fault of the message.
    std::string const rest = "\nplay_mode p\nfile_name f";
    // Required fields are looked up in the order channel_id, play_mode, file_name, so the empty
    // text reports channel_id. The number must fill the whole value: a second blank or a trailing
    // one fails, and so does 2147483648, one above the largest 32-bit signed value. A key with no
    // blank after it is reported with the key itself as its value. Zero is refused in each
    // spelling, with its sign kept in the text, but negative channels pass.
    for (auto const& r : std::vector<row>{
             {"", "Could not find field in Clip Status message: channel_id"},
             {"play_mode p\nfile_name f", "Could not find field in Clip Status message: channel_id"},
             {"channel_id 1\nfile_name f", "Could not find field in Clip Status message: play_mode"},
             {"channel_id 1\nplay_mode p", "Could not find field in Clip Status message: file_name"},
             {"channel_id x" + rest, "Could not parse field in Clip Status message: channel_id = x"},
             {"channel_id  1" + rest, "Could not parse field in Clip Status message: channel_id =  1"},
             {"channel_id 1 " + rest, "Could not parse field in Clip Status message: channel_id = 1 "},
             {"channel_id 2147483648" + rest,
              "Could not parse field in Clip Status message: channel_id = 2147483648"},
             {"channel_id +-1" + rest, "Could not parse field in Clip Status message: channel_id = +-1"},
             {"channel_id" + rest, "Could not parse field in Clip Status message: channel_id = channel_id"},
             {"channel_id 0" + rest, "Unexpected channel ID in Clip Status message: 0"},
             {"channel_id +0" + rest, "Unexpected channel ID in Clip Status message: +0"},
             {"channel_id -0" + rest, "Unexpected channel ID in Clip Status message: -0"},
             {"channel_id -2147483648" + rest, "(parsed)"},
         })
        EXPECT_EQ(status_error(r.text), r.error) << r.text;
}

TEST(clip_status, frame_rates) {
    struct row {
        std::string value;
        std::optional<float> rate;
    };
    float const inf = std::numeric_limits<float>::infinity();
    // A rate is kept when the whole value reads as a number above zero, and infinity counts as
    // one. Zero, negative values, NaN, stray blanks and an unfinished exponent such as "25e" leave
    // the field empty without failing the message.
    for (auto const& r : std::vector<row>{{"25", 25.0f},
                                          {"+29.97", 29.97f},
                                          {"2.5e1", 25.0f},
                                          {"0", std::nullopt},
                                          {"-25", std::nullopt},
                                          {"nan", std::nullopt},
                                          {"NaN(1)", std::nullopt},
                                          {"inf", inf},
                                          {"+Infinity", inf},
                                          {"-inf", std::nullopt},
                                          {"x", std::nullopt},
                                          {" 25", std::nullopt},
                                          {"25 ", std::nullopt},
                                          {"25e", std::nullopt},
                                          {"25e+", std::nullopt},
                                          {"25-", std::nullopt},
                                          {"", std::nullopt}}) {
        auto m = parse_clip_status("channel_id 1\nplay_mode p\nfile_name f\nframe_rate " + r.value);
        EXPECT_EQ(m.frame_rate, r.rate) << r.value;
    }
}

TEST(clip_status, unreadable_optional_fields_stay_absent) {
    // Three ways to be unreadable: digits followed by letters, a second blank that becomes part of
    // the value, and a key with no value. The required fields are fine, so the parse itself
    // succeeds.
    auto m = parse_clip_status("channel_id 1\nplay_mode p\nfile_name f\ncurrent_position 12ab\nmarkin  1\nmarkout");
    EXPECT_FALSE(m.current_position);
    EXPECT_FALSE(m.markin);
    EXPECT_FALSE(m.markout);
}

// An infinite rate, a negative position or markout below markin has no
// timecode text (rather than a wrapped count of about 2^32 frames).
TEST(clip_status, timecodes_only_for_sound_counts) {
    auto m = parse_clip_status("channel_id 1\nplay_mode p\nfile_name f\nframe_rate inf\ncurrent_position 5\n"
                               "markin 0\nmarkout 10");
    ASSERT_TRUE(m.frame_rate);
    EXPECT_TRUE(std::isinf(*m.frame_rate));
    EXPECT_FALSE(m.position_timecode());
    EXPECT_FALSE(m.duration_timecode());

    // Position -1 lies before the start and markout 99 is one frame below markin 100, so both
    // texts are refused although the rate is usable.
    m = parse_clip_status("channel_id 1\nplay_mode p\nfile_name f\nframe_rate 25\ncurrent_position -1\n"
                          "markin 100\nmarkout 99");
    EXPECT_FALSE(m.position_timecode());
    EXPECT_FALSE(m.duration_timecode());

    // The widest possible span still has a text: 2147483647 - (-2147483648) = 4294967295 frames,
    // the largest 32-bit unsigned value. The subtraction would overflow in 32-bit signed
    // arithmetic, so it needs a wider type. Position 0 is valid as well and must not be taken for
    // a missing one.
    m = parse_clip_status("channel_id 1\nplay_mode p\nfile_name f\nframe_rate 25\ncurrent_position 0\n"
                          "markin -2147483648\nmarkout 2147483647");
    EXPECT_EQ(m.position_timecode(), "00:00:00:00");
    EXPECT_TRUE(m.duration_timecode());

    // Found by the fuzzer: a finite rate beyond the timecode library's range.
    m = parse_clip_status("channel_id 1\nplay_mode p\nfile_name f\nframe_rate 2900000000000000000000948.97\n"
                          "current_position 100\nmarkin 10\nmarkout 500");
    // The rate itself parses and stays in the message; it is the timecode methods that must turn
    // it down and return nothing.
    ASSERT_TRUE(m.frame_rate);
    EXPECT_FALSE(m.position_timecode());
    EXPECT_FALSE(m.duration_timecode());
}

TEST(timecode_text, drop_frame_bounds) {
    struct row {
        double rate;
        bool drop;
    };
    // A semicolon in the text marks drop-frame counting. Only rates close to 29.97 and 59.94 get
    // it: a rate 0.01 to either side, such as 29.96 or 29.98, is already counted without dropping.
    for (auto const& r : std::vector<row>{{29.97, true},
                                          {59.94, true},
                                          {25, false},
                                          {30, false},
                                          {50, false},
                                          {59.97, false},
                                          {29.96, false},
                                          {29.98, false},
                                          {59.93, false},
                                          {59.95, false}}) {
        std::string t = timecode_text(1000, r.rate);
        EXPECT_EQ(t.find(';') != std::string::npos, r.drop) << r.rate << " " << t;
    }
    // The overload that takes a timecode location must agree with the one that takes a frame count
    // and a rate.
    EXPECT_EQ(timecode_text(tollary::timecode::location(1000, 29.97)), timecode_text(1000, 29.97));
}

TEST(clip_loaded, parses_both_players) {
    // The letter A sets active_player and P clears it. Channel and play mode are signed, so -3 and
    // -7 are accepted.
    auto a = parse_clip_loaded("CLIPLOADED 2 A 1");
    EXPECT_EQ(a.channel, 2);
    EXPECT_TRUE(a.active_player);
    EXPECT_EQ(a.play_mode, 1);
    auto p = parse_clip_loaded("CLIPLOADED -3 P -7");
    EXPECT_EQ(p.channel, -3);
    EXPECT_FALSE(p.active_player);
    EXPECT_EQ(p.play_mode, -7);
}

TEST(clip_loaded, errors_in_check_order) {
    struct row {
        std::string text;
        std::string error;
    };
    auto const begin = "Clip Loaded message should begin with \"CLIPLOADED\". Message was: ";
    auto const four = "Clip Loaded message didn't have four fields. Message was: ";
    // The leading word is checked before the field count: "CLIPLOADEDX" breaks both rules and gets
    // the first error. Fields are split at single blanks, so a double or trailing blank adds an
    // empty fifth field and fails the count. The player letter is case-sensitive and must stand
    // alone, and -0 counts as channel 0. The message is appended to the error unchanged, hence
    // r.error + r.text below.
    for (auto const& r : std::vector<row>{
             {"CLIPLOADEDX 2 A 1", begin},
             {"CLIPLOADEDX", begin},
             {"", begin},
             {" CLIPLOADED 2 A 1", begin},
             {"CLIPLOADED 2  A 1", four},
             {"CLIPLOADED 2 A 1 ", four},
             {"CLIPLOADED 2 A", four},
             {"CLIPLOADED x A 1", "Clip Loaded message channel was not a number. Message was: "},
             {"CLIPLOADED 0 A 1", "Clip Loaded message channel cannot be 0. Message was: "},
             {"CLIPLOADED -0 A 1", "Clip Loaded message channel cannot be 0. Message was: "},
             {"CLIPLOADED 2 B 1", "Clip Loaded message player should be either A or P. Message was: "},
             {"CLIPLOADED 2 AA 1", "Clip Loaded message player should be either A or P. Message was: "},
             {"CLIPLOADED 2 a 1", "Clip Loaded message player should be either A or P. Message was: "},
             {"CLIPLOADED 2 A 1x", "Clip Loaded message play mode was not a number. Message was: "},
             {"CLIPLOADED 2 A 99999999999", "Clip Loaded message play mode was not a number. Message was: "},
         })
        EXPECT_EQ(loaded_error(r.text), r.error + r.text) << r.text;
}
