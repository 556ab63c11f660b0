#include "timecode/timecode.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace tc = tollary::timecode;

namespace {

struct text_case {
    double rate;
    std::uint32_t position;
    char const* text;
};

// make_timecode picks drop frame at 29.97 and 59.94, non-drop elsewhere.
std::vector<text_case> const printed_and_parsed = {
    {25, 0, "00:00:00:00"},
    {25, 24, "00:00:00:24"},
    {25, 25, "00:00:01:00"},
    {25, 1500, "00:01:00:00"},
    {25, 89999, "00:59:59:24"},
    {25, 90000, "01:00:00:00"},
    {25, 100 * 3600 * 25, "100:00:00:00"},
    {25, 4294967295u, "47721:51:31:20"},
    {29.97, 0, "00:00:00;00"},
    {29.97, 1799, "00:00:59;29"},
    {29.97, 1800, "00:01:00;02"},
    {29.97, 1801, "00:01:00;03"},
    {29.97, 3597, "00:01:59;29"},
    {29.97, 3598, "00:02:00;02"},
    {29.97, 17981, "00:09:59;29"},
    {29.97, 17982, "00:10:00;00"},
    {29.97, 19781, "00:10:59;29"},
    {29.97, 19782, "00:11:00;02"},
    {29.97, 107892, "01:00:00;00"},
    {30, 1800, "00:01:00:00"},
    {30, 17982, "00:09:59:12"},
    {30, 108000, "01:00:00:00"},
    {50, 49, "00:00:00:49"},
    {50, 3000, "00:01:00:00"},
    {50, 180000, "01:00:00:00"},
    {59.94, 0, "00:00:00;00"},
    {59.94, 3599, "00:00:59;59"},
    {59.94, 3600, "00:01:00;04"},
    {59.94, 7195, "00:01:59;59"},
    {59.94, 7196, "00:02:00;04"},
    {59.94, 35963, "00:09:59;59"},
    {59.94, 35964, "00:10:00;00"},
    {59.94, 215784, "01:00:00;00"},
};

TEST(text_forms, print_and_parse_table) {
    for (auto const& c : printed_and_parsed) {
        SCOPED_TRACE(std::to_string(c.rate) + " " + c.text);
        EXPECT_EQ(tc::make_timecode(tc::location(c.position, c.rate)), c.text);
        EXPECT_EQ(tc::location(c.text, c.rate).get_position(), c.position);
    }
}

TEST(text_forms, drop_and_non_drop_text_of_one_location) {
    tc::location l(1800, 29.97);
    EXPECT_EQ(l.df_timecode(), "00:01:00;02");
    EXPECT_EQ(l.ndf_timecode(), "00:01:00:00");
    // The float overload widens the rate, which stays inside the drop-frame band.
    EXPECT_EQ(tc::make_timecode(1800, 29.97f), "00:01:00;02");
    EXPECT_EQ(tc::make_timecode(1800, 30.0f), "00:01:00:00");
}

TEST(text_forms, drop_frame_band_bounds_are_excluded) {
    struct {
        double rate;
        bool drop;
    } const cases[] = {{29.96, false}, {29.9601, true}, {29.9799, true}, {29.98, false},
                       {59.93, false}, {59.9301, true}, {59.9499, true}, {59.95, false}};
    for (auto const& c : cases) {
        SCOPED_TRACE(c.rate);
        std::string text = tc::make_timecode(tc::location(0, c.rate));
        EXPECT_EQ(text[8], c.drop ? ';' : ':');
    }
}

// Every frame of the first twelve minutes prints to text that reads back
// as the same frame, so no dropped number is ever printed and no printed
// text is refused.
TEST(text_forms, every_frame_round_trips) {
    for (double rate : {25.0, 29.97, 30.0, 50.0, 59.94}) {
        SCOPED_TRACE(rate);
        auto const frames = static_cast<std::uint32_t>(std::ceil(rate) * 60 * 12 + 100);
        for (std::uint32_t n = 0; n < frames; ++n) {
            tc::location l(n, rate);
            std::string text = tc::make_timecode(l);
            std::uint32_t back = tc::location(text, rate).get_position();
            if (back != n) {
                ADD_FAILURE() << n << " printed as " << text << " reads as " << back;
                return;
            }
        }
    }
}

TEST(text_forms, other_accepted_shapes) {
    struct parse_case {
        double rate;
        char const* text;
        std::uint32_t position;
    };
    parse_case const cases[] = {
        {25, "1:2:3:4", ((1 * 60 + 2) * 60 + 3) * 25 + 4},  // fields need not have two digits
        {25, "90", 2250},                                    // seconds
        {25, "1:00", 1500},                                  // minutes and seconds
        {25, "1:00:00", 90000},                              // hours, minutes, seconds
        {29.97, "00:01:00.02", 1800},                        // '.' before the frames is drop frame
        {29.97, "00:01:00:00", 1800},                        // ':' before the frames is non-drop
        {30, "00:01:00;02", 1800},                           // ';' selects drop frame at 30 too
        {0.5, "00:00:01:00", 1},                             // rates round up: 0.5 reads at 1
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(tc::location(c.text, c.rate).get_position(), c.position);
    }
}

TEST(text_forms, refused_texts_throw_failed_conversion) {
    struct bad_case {
        double rate;
        char const* text;
    };
    bad_case const cases[] = {
        {29.97, "00:01:00;00"},   // dropped numbers
        {29.97, "00:01:00;01"},
        {29.97, "00:09:00;01"},
        {59.94, "00:01:00;03"},
        {25, "00:00:60:00"},      // 60 seconds
        {25, "00:60:00:00"},      // 60 minutes
        {25, "00:00:00:25"},      // frame number of the rate
        {30, "00:00:00:30"},
        {50, "00:00:00:50"},
        {25, "47721:51:31:21"},   // beyond 2^32 - 1 frames
        {25, "50000:00:00:00"},
        {25, "4294967296"},       // number beyond 32 bits
        {25, "00:00:01:00."},     // text left over
        {25, "00:00:01:00 "},
        {25, "00:00:01:00:00"},   // nothing is read after the fourth number
        {25, " 00:00:01:00"},     // no white space is skipped
        {25, "-1:00:00:00"},
        {25, "+1:00"},
        {25, "1:"},
        {25, "abc"},
        {25, ""},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.text);
        try {
            tc::location l(c.text, c.rate);
            ADD_FAILURE() << "parsed as " << l.get_position();
        } catch (tc::failed_conversion const& e) {
            EXPECT_STREQ(e.what(), "Timecode conversion failed.");
        }
    }
}

// Rates without text forms never reach a division: every text operation
// refuses them with the conversion error.
TEST(text_forms, rates_without_text_forms_fail_conversion) {
    double const rates[] = {0.0,
                            -0.0,
                            -25.0,
                            std::numeric_limits<double>::quiet_NaN(),
                            std::numeric_limits<double>::infinity(),
                            -std::numeric_limits<double>::infinity(),
                            1e300};
    for (double rate : rates) {
        SCOPED_TRACE(rate);
        EXPECT_THROW(tc::location("00:00:01:00", rate), tc::failed_conversion);
        EXPECT_THROW(tc::location(5, rate).ndf_timecode(), tc::failed_conversion);
        EXPECT_THROW(tc::location(5, rate).df_timecode(), tc::failed_conversion);
        EXPECT_THROW(tc::make_timecode(tc::location(5, rate)), tc::failed_conversion);
    }
    EXPECT_THROW(tc::make_timecode(5, 0.0f), tc::failed_conversion);
}

} // namespace
