/*
 * Checks the reading and writing of times held as signed 64-bit nanoseconds since 1970, and of
 * spans in the same unit. Tables drive the readers: a text goes in, and the exact count or a
 * bad_time_value must come out; ISO 8601 texts are also written back and read again. Much of it
 * concerns the ends of int64, in 1677 and 2262, where a careless multiplication or zone shift
 * would wrap. Local times depend on TZ, so a fixture sets a zone and puts the old one back.
 */
#include "kerrow/time/time.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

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
                                         span_case{"0.0000000019", 1},
                                         // The ends of int64 nanoseconds.
                                         span_case{"9223372036", 9223372036000000000},
                                         span_case{"9223372036.854775807", INT64_MAX},
                                         span_case{"9223372036.8547758079", INT64_MAX},
                                         span_case{"-9223372036.854775808", INT64_MIN},
                                         span_case{"009223372036", 9223372036000000000}));

// The limits are tried one step out: 2^63 ns above zero and 2^63 + 1 below it.
// 18446744073709551616 is 2^64, which would wrap to 0 in unsigned 64-bit arithmetic and pass as a
// small number.
TEST(timedelta, bad_texts_throw_bad_time_value) {
    for (char const* text : {"", "-", ".", "1.2.3", "1e3", " 1", "1 ", "abc", "99999999999999999999", "9223372037",
                             "9223372036.854775808", "-9223372036.854775809", "-9223372037", "18446744073709551616"})
        EXPECT_THROW(kerrow::timedelta::from_string(text), kerrow::bad_time_value) << text;
}

TEST(time, from_string_shares_the_span_range) {
    EXPECT_EQ(kerrow::time::from_string("9223372036.854775807").count(), INT64_MAX);
    EXPECT_THROW(kerrow::time::from_string("9223372036.854775808"), kerrow::bad_time_value);
}

TEST(time, iso8601_round_trip_and_offsets) {
    auto t = kerrow::time::from_seconds(1798283192) + kerrow::timedelta::milliseconds(123);
    EXPECT_EQ(kerrow::as_iso8601_utc(t), "2026-12-26T11:06:32.123000000Z");
    EXPECT_EQ(kerrow::as_rfc3339_utc(t), "2026-12-26T11:06:32.123Z");
    EXPECT_EQ(kerrow::from_iso8601("2026-12-26T11:06:32.123Z"), t);
    EXPECT_EQ(kerrow::from_iso8601("2026-12-26T12:06:32.123+01:00"), t);
    EXPECT_THROW(kerrow::from_iso8601("2026-12-26"), kerrow::bad_time_value);
    // Month 13 is refused, not carried over into January of the next year as mktime would do.
    EXPECT_THROW(kerrow::from_iso8601("2026-13-26T11:06:32Z"), kerrow::bad_time_value);
}

TEST(time, asctime_ends_with_line_break) {
    auto tm = kerrow::gmtime(kerrow::time::zero);
    EXPECT_EQ(kerrow::asctime(tm), "Thu Jan  1 00:00:00 1970\n");
}

// Digits past the centisecond are cut: 12.345 gives 12.34. For -40 ms the whole seconds are 0,
// which has no sign, so the minus has to be written separately to get -0.04.
TEST(time, centiseconds_and_text) {
    EXPECT_EQ(kerrow::as_seconds_with_centiseconds(kerrow::timedelta::milliseconds(12345)), "12.34");
    EXPECT_EQ(kerrow::as_seconds_with_centiseconds(kerrow::timedelta::milliseconds(-1500)), "-1.50");
    EXPECT_EQ(kerrow::to_string(kerrow::timedelta::milliseconds(-40)), "-0.04");
    EXPECT_EQ(kerrow::to_string(kerrow::timedelta::seconds(3)), "3");
}

} // namespace

namespace {

struct format_case {
    char const* text;
    bool local;
    char const* zone;
    bool fraction;
    char const* rewritten; // as_iso8601 of the time read, fraction on
};

class iso8601_with_format : public testing::TestWithParam<format_case> {
protected:
    // Local times in these cases are read in a fixed zone with daylight
    // saving time, whatever the machine is set to.
    void SetUp() override {
        char const* tz = std::getenv("TZ");
        old_tz_ = tz ? std::optional<std::string>(tz) : std::nullopt;
        // Winter is UTC+1; summer, from the last Sunday in March to the last Sunday in October, is
        // UTC+2. The old value is copied to a string first, because setenv may invalidate what
        // getenv returned.
        setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
        tzset();
    }
    void TearDown() override {
        if (old_tz_)
            setenv("TZ", old_tz_->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    std::optional<std::string> old_tz_;
};

// Local texts are left out of the comparison because from_iso8601 refuses a text without a zone.
// The fraction is switched on before writing, so the output has nine digits whatever the text had.
// 00:00:00-0530 must come back as 00:00:00 with the same -0530, not as 05:30:00Z.
TEST_P(iso8601_with_format, keeps_how_the_text_was_written) {
    format_case const& c = GetParam();
    kerrow::timeformat format;
    kerrow::time t = kerrow::from_iso8601_with_format(c.text, format);
    EXPECT_EQ(format.is_local_time(), c.local);
    EXPECT_EQ(format.zone_designator(), c.zone);
    EXPECT_EQ(format.fraction_of_seconds(), c.fraction);
    // The same instant as the plain reader gives, where it reads the text.
    if (!c.local) {
        EXPECT_EQ(t, kerrow::from_iso8601(c.text));
    }
    format.fraction_of_seconds(true);
    EXPECT_EQ(kerrow::as_iso8601(t, format), c.rewritten);
    kerrow::timeformat again;
    EXPECT_EQ(kerrow::from_iso8601_with_format(kerrow::as_iso8601(t, format), again), t);
}

INSTANTIATE_TEST_SUITE_P(
    cases, iso8601_with_format,
    testing::Values(format_case{"2024-01-01T00:00:00Z", false, "Z", false, "2024-01-01T00:00:00.000000000Z"},
                    format_case{"2024-01-01T01:30:00.5+01:00", false, "+01:00", true,
                                "2024-01-01T01:30:00.500000000+01:00"},
                    format_case{"2024-01-01T00:00:00-0530", false, "-0530", false,
                                "2024-01-01T00:00:00.000000000-0530"},
                    format_case{"2024-01-01 10:00:00+02", false, "+02", false, "2024-01-01 10:00:00.000000000+02"},
                    // Local: winter and summer time of the zone set above.
                    format_case{"2024-01-01T12:00:00", true, "", false, "2024-01-01T12:00:00.000000000"},
                    format_case{"2024-07-01T12:00:00.25", true, "", true, "2024-07-01T12:00:00.250000000"}));

// Noon in January is 11:00Z at UTC+1, and noon in July is 10:00Z at UTC+2. Run as TEST_F, the
// fixture has no parameter, so GetParam must not be called here.
TEST_F(iso8601_with_format, local_times_are_read_in_the_local_zone) {
    kerrow::timeformat format;
    EXPECT_EQ(kerrow::from_iso8601_with_format("2024-01-01T12:00:00", format),
              kerrow::from_iso8601("2024-01-01T11:00:00Z"));
    EXPECT_EQ(kerrow::from_iso8601_with_format("2024-07-01T12:00:00", format),
              kerrow::from_iso8601("2024-07-01T10:00:00Z"));
    // The plain reader wants a zone.
    EXPECT_THROW(kerrow::from_iso8601("2024-01-01T12:00:00"), kerrow::bad_time_value);
}

TEST(time, bad_iso8601_texts_leave_the_format_alone) {
    for (char const* text : {"", "2024-01-01", "2024-01-01T00:00", "2024-01-01T00:00:00X", "2024-01-01T00:00:00+1",
                             "2024-01-01T24:00:00Z", "2024-01-01T00:00:00.Z", "2024-01-01T00:00:00+25:00",
                             "2024-01-01T00:00:00Z ", "now"}) {
        kerrow::timeformat format;
        // None of these texts has fraction digits, so a reader that stored its findings before it
        // failed could turn this off; the designator could change likewise, for instance to
        // +25:00.
        format.fraction_of_seconds(true);
        EXPECT_THROW(kerrow::from_iso8601_with_format(text, format), kerrow::bad_time_value) << text;
        EXPECT_EQ(format.zone_designator(), "Z");
        EXPECT_TRUE(format.fraction_of_seconds());
    }
}

} // namespace

namespace {

// Both ends of what `time` holds, written in UTC, with offsets and with
// fractions; `ns` is empty where the text lies outside.
struct range_case {
    char const* text;
    std::optional<std::int64_t> ns;
};

class iso8601_range : public testing::TestWithParam<range_case> {};

TEST_P(iso8601_range, reads_the_ends_and_refuses_what_would_wrap) {
    range_case const& c = GetParam();
    kerrow::timeformat format;
    format.fraction_of_seconds(true);
    if (!c.ns) {
        EXPECT_THROW(kerrow::from_iso8601(c.text), kerrow::bad_time_value);
        EXPECT_THROW(kerrow::from_iso8601_with_format(c.text, format), kerrow::bad_time_value);
        EXPECT_EQ(format.zone_designator(), "Z");
        return;
    }
    EXPECT_EQ(kerrow::from_iso8601(c.text).count(), *c.ns);
    kerrow::time const t = kerrow::from_iso8601_with_format(c.text, format);
    EXPECT_EQ(t.count(), *c.ns);
    // Written back in its own zone and in UTC without overflowing.
    format.fraction_of_seconds(true);
    kerrow::timeformat again;
    // The wall-clock time can lie outside the range though the instant doesn't: INT64_MIN at
    // -01:00 reads an hour before the earliest time, so the writer can't just add the offset to
    // the nanoseconds.
    EXPECT_EQ(kerrow::from_iso8601_with_format(kerrow::as_iso8601(t, format), again), t);
    EXPECT_EQ(kerrow::from_iso8601(kerrow::as_iso8601_utc(t)), t);
}

// INT64_MIN is -9223372037 s plus 0.145224192 s. The whole second alone, 00:12:43Z, lies below the
// range and the fraction brings it back in, so the range can't be judged before the fraction is
// added. Offsets work in reverse: +00:01 makes the instant a minute earlier, past the lower end,
// and -00:01 a minute later, past the upper one.
INSTANTIATE_TEST_SUITE_P(
    ends, iso8601_range,
    testing::Values(
        range_case{"1677-09-21T00:12:43.145224192Z", INT64_MIN},
        range_case{"1677-09-21T00:12:43.145224191Z", std::nullopt},
        range_case{"1677-09-21T00:12:43Z", std::nullopt},
        range_case{"1677-09-21T00:12:44Z", -9223372036000000000},
        range_case{"1677-09-20T23:12:43.145224192-01:00", INT64_MIN},
        range_case{"1677-09-21T00:12:43.145224192+00:01", std::nullopt},
        range_case{"1677-09-21T01:12:43.145224191+01:00", std::nullopt},
        range_case{"2262-04-11T23:47:16.854775807Z", INT64_MAX},
        range_case{"2262-04-11T23:47:16.8547758079Z", INT64_MAX}, // digits past nine are dropped
        range_case{"2262-04-11T23:47:16.854775808Z", std::nullopt},
        range_case{"2262-04-11T23:47:17Z", std::nullopt},
        range_case{"2262-04-11T23:47:16Z", 9223372036000000000},
        range_case{"2262-04-12T00:47:16.854775807+01:00", INT64_MAX},
        range_case{"2262-04-11T23:47:16.854775807-00:01", std::nullopt},
        range_case{"2262-04-11 18:17:16.854775808-0530", std::nullopt},
        range_case{"0000-01-01T00:00:00Z", std::nullopt},
        range_case{"9999-12-31T23:59:59.999999999+23:59", std::nullopt}));

TEST_F(iso8601_with_format, local_times_outside_the_range_are_refused) {
    // A zone one hour east of UTC all year: glibc does not apply the summer
    // time rules of the fixture's zone as far back as 1677. The fixture
    // gives the old zone back.
    setenv("TZ", "XST-1", 1);
    tzset();
    kerrow::timeformat format;
    EXPECT_EQ(kerrow::from_iso8601_with_format("1677-09-21T01:12:43.145224192", format).count(), INT64_MIN);
    EXPECT_THROW(kerrow::from_iso8601_with_format("1677-09-21T01:12:43.145224191", format), kerrow::bad_time_value);
    EXPECT_EQ(kerrow::from_iso8601_with_format("2262-04-12T00:47:16.854775807", format).count(), INT64_MAX);
    EXPECT_THROW(kerrow::from_iso8601_with_format("2262-04-12T00:47:17", format), kerrow::bad_time_value);
    EXPECT_THROW(kerrow::from_iso8601_with_format("1600-01-01T00:00:00", format), kerrow::bad_time_value);
}

// The fraction counts up from the second below, also before 1970: INT64_MIN is
// -9223372036.854775808 s, written as second 43 and .145224192. as_rfc3339_utc cuts that to three
// digits.
TEST(time, iso8601_writers_cover_the_whole_range) {
    EXPECT_EQ(kerrow::as_iso8601_utc(kerrow::time::from_nanoseconds(INT64_MIN)), "1677-09-21T00:12:43.145224192Z");
    EXPECT_EQ(kerrow::as_iso8601_utc(kerrow::time::from_nanoseconds(INT64_MAX)), "2262-04-11T23:47:16.854775807Z");
    EXPECT_EQ(kerrow::as_rfc3339_utc(kerrow::time::from_nanoseconds(INT64_MIN)), "1677-09-21T00:12:43.145Z");
}

} // namespace

// C++ division rounds toward zero and would split -1 ns into 0 s and -1 ns; rounding down gives -1
// s and 999999999 ns, which add up to the same.
TEST(time, as_xtime_splits_seconds_and_nanoseconds) {
    kerrow::xtime const x = kerrow::as_xtime(kerrow::time::from_nanoseconds(1500000000123LL));
    EXPECT_EQ(x.seconds, 1500);
    EXPECT_EQ(x.nanoseconds, 123);
    // Before 1970 the fraction stays positive.
    kerrow::xtime const before = kerrow::as_xtime(kerrow::time::from_nanoseconds(-1));
    EXPECT_EQ(before.seconds, -1);
    EXPECT_EQ(before.nanoseconds, 999999999);
}

// The number of f's is the number of digits, cut and not rounded: 5000000 ns is 0.005 s, so %ff
// gives 00. Past nine digits, zeros fill up. %% passes through whole, so the f or z after it is
// plain text, and %S is left for strftime.
TEST(time, expand_time_placeholders_fills_fraction_runs_and_zone) {
    struct expansion {
        char const* pattern;
        std::int32_t nanoseconds;
        char const* expected;
    };
    std::vector<expansion> const cases = {
        {"%f", 123456789, "1"},
        {"%fff", 123456789, "123"},
        {"%ffffffffff", 123456789, "1234567890"},
        {"%ff", 5000000, "00"},
        {"%S.%fff %z", 45900000, "%S.045 +05:30"},
        {"%%f %%z", 1, "%%f %%z"},
        {"%", 0, "%"},
        {"a%", 0, "a%"},
        {"%Y", 0, "%Y"},
        {"", 0, ""},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.pattern);
        EXPECT_EQ(kerrow::expand_time_placeholders(c.pattern, c.nanoseconds, "+05:30"), c.expected);
    }
    EXPECT_EQ(kerrow::expand_time_placeholders("%z", 0), "%z");
}

// strftime returns 0 both for a buffer that is too small and for an empty result, so a loop that
// enlarges the buffer can't tell the two apart and needs a limit. 70000 characters exceed 65536
// and give an empty text.
TEST(time, strftime_text_grows_and_gives_up_at_64_kib) {
    std::tm const tm = kerrow::gmtime(kerrow::time::from_seconds(0));
    EXPECT_EQ(kerrow::strftime_text("%Y-%m-%d", tm), "1970-01-01");
    EXPECT_EQ(kerrow::strftime_text("", tm), "");
    std::string const big(1000, 'x');
    EXPECT_EQ(kerrow::strftime_text(big, tm), big);
    // %p is empty in some locales; an empty result must not loop.
    EXPECT_EQ(kerrow::strftime_text(std::string(70000, 'y'), tm), "");
}
