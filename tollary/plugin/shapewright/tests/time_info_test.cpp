// Decoding the time information of an event through the device's masks.

#include <gtest/gtest.h>

#include "shapewright/time_info.hpp"

namespace tollary::plugin::shapewright {
namespace {

TEST(time_info, decodes_in_out_and_duration) {
    struct row {
        std::string text, masks, default_duration;
        int rate;
        std::string in, out, duration;
        bool complains; // the default-mask line on standard error
    };
    std::vector<row> const rows{
        {"0:15-0:30", "mm:ss,tt:mm:ss:ff", "", 25, "00:00:15:00", "00:00:30:00", "15", false},
        {"10:00:00:00-10:00:00:12", "tt:mm:ss:ff", "", 25, "10:00:00:00", "10:00:00:12", "0.48", false},
        {"00:01:10.12-00:01:20", "tt:mm:ss.ff,tt:mm:ss", "", 25, "00:01:10:12", "00:01:20:00", "9.52", false},
        // No "-": the default duration; so for out before in, and a rate of 0.
        {"0:15", "mm:ss", "5", 25, "00:00:15:00", "", "5", false},
        {"0:30-0:15", "mm:ss", "5", 25, "00:00:30:00", "00:00:15:00", "5", false},
        {"0:15-0:15", "mm:ss", "5", 25, "00:00:15:00", "00:00:15:00", "5", false},
        {"0:15-0:30", "mm:ss", "5", 0, "00:00:15:00", "00:00:30:00", "5", false},
        // A blank after the comma belongs to the next mask: 12.05 fits none,
        // and is too short for the default.
        {"12.05", "mm:ss, ss.ff", "5", 25, "", "", "", true},
        {"12.05", "mm:ss,ss.ff", "5", 25, "00:00:12:05", "", "5", false},
        // Padded against mm:ss; not against m:ss.
        {"1:30", "mm:ss", "", 25, "00:01:30:00", "", "", false},
        {"1:30", "m:ss", "", 25, "00:10:30:00", "", "", false},
        // Letters fit the mask by their separator but give no time.
        {"ab:cd-0:30", "mm:ss", "5", 25, "", "00:00:30:00", "", false},
        {"", "mm:ss", "5", 25, "", "", "", false},
        // Empty pieces of the list are dropped; an empty list is the default.
        {"00:00:01:00", ",,tt:mm:ss:ff,", "", 25, "00:00:01:00", "", "", false},
        {"00:00:01:00", "", "", 25, "00:00:01:00", "", "", true},
        {"-0:30", "mm:ss", "5", 25, "", "00:00:30:00", "", false},
        // Long spans in general notation, four significant digits.
        {"00:00:00:00-03:00:00:00", "tt:mm:ss:ff", "", 25, "00:00:00:00", "03:00:00:00", "1.08e+04", false},
        {"00:00:00:00-00:00:12:34", "tt:mm:ss:ff", "", 50, "00:00:00:00", "00:00:12:34", "12.68", false},
    };
    for (auto const& r : rows) {
        SCOPED_TRACE(r.text + " / " + r.masks);
        testing::internal::CaptureStderr();
        decoded_time_info const d = decode_time_info(r.text, r.masks, r.default_duration, r.rate);
        std::string const err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(d.masks, r.masks);
        EXPECT_EQ(d.in, r.in);
        EXPECT_EQ(d.out, r.out);
        EXPECT_EQ(d.duration, r.duration);
        EXPECT_EQ(err.find("iNews time decoder failed to find matching time code mask. Using default time code "
                           "mask 'tt:mm:ss:ff'.\n") != std::string::npos,
                  r.complains)
            << err;
    }
}

TEST(time_info, normalise_reads_each_field_tens_first) {
    struct row {
        std::string value, mask, result;
    };
    std::vector<row> const rows{
        {"5", "m", "00:50:00:00"},        {"123", "sss", "00:00:13:00"},
        {"1.2", "s.f", "00:00:10:20"},     {"12:34", "mm.ss", "00:12:34:00"}, // either separator fits
        {"12-34", "mm:ss", ""},            {"1x:34", "mm:ss", ""},
        {"12:34", "mm:qq", ""},            {"12:3", "mm:ss", ""},
        {"12:345", "mm:ss", "00:12:34:00"}, // beyond the mask is ignored
    };
    for (auto const& r : rows) EXPECT_EQ(normalise(r.value, r.mask), r.result) << r.value << " " << r.mask;
    EXPECT_EQ(pad_to_mask("mm:ss", "5:30"), "05:30");
    EXPECT_EQ(pad_to_mask("m:ss", "5:30"), "5:30");
    EXPECT_EQ(pad_to_mask("mm:ss", "55:30"), "55:30");
    EXPECT_TRUE(matches_mask("mm:ss", "ab:cd"));
    EXPECT_FALSE(matches_mask("mm:ss", "12.34"));
    EXPECT_FALSE(matches_mask("mm:ss", "1:2"));
    EXPECT_EQ(take_duration("00:00:00:00", "00:00:00:01", "d", 3), "0.3333");
    EXPECT_EQ(take_duration("", "00:00:00:01", "d", 25), "d");
}

} // namespace
} // namespace tollary::plugin::shapewright
