#include "kerrow/time/time.hpp"

#include <gtest/gtest.h>

namespace {

struct span_case {
    char const* text;
    std::int64_t ns;
};

class timedelta_from_string : public testing::TestWithParam<span_case> {};

TEST_P(timedelta_from_string, reads_signed_decimal_seconds) {
    EXPECT_EQ(kerrow::timedelta::from_string(GetParam().text).count(), GetParam().ns);
}

INSTANTIATE_TEST_SUITE_P(cases, timedelta_from_string,
                         testing::Values(span_case{"30", 30000000000}, span_case{"-1.5", -1500000000},
                                         span_case{"0.040", 40000000}, span_case{".5", 500000000},
                                         span_case{"2.", 2000000000}, span_case{"+3", 3000000000},
                                         span_case{"0.0000000019", 1}));

TEST(timedelta, bad_texts_throw_bad_time_value) {
    for (char const* text : {"", "-", ".", "1.2.3", "1e3", " 1", "1 ", "abc", "99999999999999999999"})
        EXPECT_THROW(kerrow::timedelta::from_string(text), kerrow::bad_time_value) << text;
}

TEST(time, iso8601_round_trip_and_offsets) {
    auto t = kerrow::time::from_seconds(1798283192) + kerrow::timedelta::milliseconds(123);
    EXPECT_EQ(kerrow::as_iso8601_utc(t), "2026-12-26T11:06:32.123000000Z");
    EXPECT_EQ(kerrow::as_rfc3339_utc(t), "2026-12-26T11:06:32.123Z");
    EXPECT_EQ(kerrow::from_iso8601("2026-12-26T11:06:32.123Z"), t);
    EXPECT_EQ(kerrow::from_iso8601("2026-12-26T12:06:32.123+01:00"), t);
    EXPECT_THROW(kerrow::from_iso8601("2026-12-26"), kerrow::bad_time_value);
    EXPECT_THROW(kerrow::from_iso8601("2026-13-26T11:06:32Z"), kerrow::bad_time_value);
}

TEST(time, asctime_ends_with_line_break) {
    auto tm = kerrow::gmtime(kerrow::time::zero);
    EXPECT_EQ(kerrow::asctime(tm), "Thu Jan  1 00:00:00 1970\n");
}

TEST(time, centiseconds_and_text) {
    EXPECT_EQ(kerrow::as_seconds_with_centiseconds(kerrow::timedelta::milliseconds(12345)), "12.34");
    EXPECT_EQ(kerrow::as_seconds_with_centiseconds(kerrow::timedelta::milliseconds(-1500)), "-1.50");
    EXPECT_EQ(kerrow::to_string(kerrow::timedelta::milliseconds(-40)), "-0.04");
    EXPECT_EQ(kerrow::to_string(kerrow::timedelta::seconds(3)), "3");
}

} // namespace
