/*
 * These tests pin down how a time pattern is parsed and how the forward and backward searches find
 * the nearest matching second in local time. The first part compares parsed fields and the exact
 * error output with tables of expectations, and then tries texts that must be refused. The second
 * part checks single searches in one fixed zone against dates worked out by hand. The last part
 * builds an independent list of matching seconds with the C library and holds both searches to it
 * in three zones. Local times depend on the process-wide TZ setting, so a zone has to be in force
 * before a local time is computed or a search is made.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "sequencer/time_pattern.hpp"
#include "kerrow/testing/time_zone.hpp"

namespace tollary::schedule {
namespace {

using ranges_t = std::vector<std::pair<std::int32_t, std::int32_t>>;

using kerrow::testing::scoped_time_zone;

// The rules of Europe/Berlin, America/New_York and Australia/Lord_Howe
// (a half-hour shift) as rule strings, so no zone files are needed.
constexpr char const* berlin = "CET-1CEST,M3.5.0,M10.5.0/3";
// In these rule strings the offset counts westwards, so EST5 is five hours behind UTC and CET-1
// one hour ahead. M3.2.0 is the second Sunday of March, and week 5, as in the Berlin rule, means
// the last one. A rule without a time switches at 02:00 local time.
constexpr char const* new_york = "EST5EDT,M3.2.0,M11.1.0";
// Zone names that contain digits or signs need the angle brackets. Summer time starts in October
// and ends in April, so within one calendar year the change back comes first.
constexpr char const* lord_howe = "<+1030>-10:30<+11>-11,M10.1.0,M4.1.0";

// Seconds of a local wall-clock time that exists exactly once.
std::int64_t local(int y, int mo, int d, int h, int mi, int s) {
    // Zeroed first, because mktime reads the fields set below from a structure that may hold
    // further platform fields.
    std::tm tm{};
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = s;
    // A negative value makes mktime work out from the zone rule whether summer time applies. A
    // fixed 0 or 1 would shift the result by the summer-time offset for half of the dates.
    tm.tm_isdst = -1;
    return static_cast<std::int64_t>(std::mktime(&tm));
}

// Counts matches that do not overlap, since each search resumes behind the previous match. The
// part must not be empty, or the position would never advance and the loop would not end.
int occurrences(std::string const& text, std::string const& part) {
    int n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
    return n;
}

// -- parsing -----------------------------------------------------------------

struct field_expectation {
    // True for a wildcard field, which is expected to carry no ranges. False with empty ranges is
    // a different state: a field whose items were all rejected.
    bool any;
    ranges_t ranges;
};
field_expectation any() { return {true, {}}; }
// Called with an empty list it describes a field that is no wildcard and yet holds no value, as
// the last two parse cases expect for their weekday.
field_expectation values(ranges_t r) { return {false, std::move(r)}; }

// One text with the fields it must yield. The fields are listed from seconds to weekdays whatever
// order the text uses, so "10:30" is written here as second 0, minute 30, hour 10.
struct parse_case {
    char const* text;
    field_expectation seconds, minutes, hours, days, months, weekdays;
    // The complete error output expected from parsing, line breaks included; an empty string
    // demands silence.
    char const* messages;
};

// GoogleTest finds this by argument-dependent lookup and prints the pattern with a failing case.
// Without it the report would show the bytes of the structure.
void PrintTo(parse_case const& c, std::ostream* os) { *os << '"' << c.text << '"'; }

class time_pattern_parsing : public ::testing::TestWithParam<parse_case> {};

// Compares the ranges as parsed, in order and without normalising them, so {5, 0} and {0, 5} count
// as different. The label tells which of the six fields failed.
void expect_field(value_pattern const& actual, field_expectation const& expected, char const* what) {
    EXPECT_EQ(actual.any, expected.any) << what;
    EXPECT_EQ(actual.ranges, expected.ranges) << what;
}

TEST_P(time_pattern_parsing, fields_follow_the_field_count) {
    parse_case const& c = GetParam();
    ::testing::internal::CaptureStderr();
    // Parsing is the only call between starting and ending the capture, so the compared output
    // comes from the constructor alone.
    time_pattern p{std::string(c.text)};
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.messages);
    expect_field(p.seconds, c.seconds, "seconds");
    expect_field(p.minutes, c.minutes, "minutes");
    expect_field(p.hours, c.hours, "hours");
    expect_field(p.days, c.days, "days");
    expect_field(p.months, c.months, "months");
    expect_field(p.weekdays, c.weekdays, "weekdays");
}

// The number of fields decides their meaning: two or three are a clock time starting with the
// hour, five start with the minute and leave the seconds open, six start with the second. Spaces
// and colons both separate, and a run of them counts once. Trailing text after a number is
// dropped, so "5x" gives 5 and "1-5/2" gives 1 to 5. A reversed range such as 50-10 is kept as
// written. Weekday 7 is stored as 0, which turns 5-7 into {5, 0}.
INSTANTIATE_TEST_SUITE_P(
    texts, time_pattern_parsing,
    ::testing::Values(
        parse_case{"10:30", values({{0, 0}}), values({{30, 30}}), values({{10, 10}}), any(), any(), any(), ""},
        parse_case{"10:30:15", values({{15, 15}}), values({{30, 30}}), values({{10, 10}}), any(), any(), any(), ""},
        parse_case{"30 10 * * 1-5", any(), values({{30, 30}}), values({{10, 10}}), any(), any(), values({{1, 5}}), ""},
        parse_case{"0 30 10 * * 1-5", values({{0, 0}}), values({{30, 30}}), values({{10, 10}}), any(), any(),
                   values({{1, 5}}), ""},
        parse_case{"  0::0 0  * * *: ", values({{0, 0}}), values({{0, 0}}), values({{0, 0}}), any(), any(), any(), ""},
        parse_case{"1,,3 * * * *", any(), values({{1, 1}, {3, 3}}), any(), any(), any(), any(), ""},
        parse_case{"*,5 * * * *", any(), values({{5, 5}}), any(), any(), any(), any(), "Bad value pattern \"*\"\n"},
        parse_case{"5x 1-5/2 +3 0-12 *", any(), values({{5, 5}}), values({{1, 5}}), values({{3, 3}}),
                   values({{0, 12}}), any(), ""},
        parse_case{"50-10 x,7 * * *", any(), values({{50, 10}}), values({{7, 7}}), any(), any(), any(),
                   "Bad value pattern \"x\"\n"},
        parse_case{"0 0 12 * * 7", values({{0, 0}}), values({{0, 0}}), values({{12, 12}}), any(), any(),
                   values({{0, 0}}), ""},
        parse_case{"0 0 12 * * 5-7,1", values({{0, 0}}), values({{0, 0}}), values({{12, 12}}), any(), any(),
                   values({{5, 0}, {1, 1}}), ""},
        parse_case{"0 0 0 1 2 x", values({{0, 0}}), values({{0, 0}}), values({{0, 0}}), values({{1, 1}}),
                   values({{2, 2}}), values({}), "Bad value pattern \"x\"\n"},
        parse_case{"0 0 0 31 12 -", values({{0, 0}}), values({{0, 0}}), values({{0, 0}}), values({{31, 31}}),
                   values({{12, 12}}), values({}), "Bad value pattern \"-\"\n"}));

class time_pattern_refusal : public ::testing::TestWithParam<char const*> {};

// The constructor reports a bad text by throwing, while the search functions turn the same failure
// into 0 and print nothing. The start time is midnight UTC on 1 January 2024; its value does not
// matter, because no search gets that far.
TEST_P(time_pattern_refusal, throws_and_both_searches_answer_zero_silently) {
    std::string const text = GetParam();
    // The braces matter: time_pattern(text) as a statement would declare a new variable called
    // text instead of parsing the string.
    EXPECT_THROW(time_pattern{text}, time_pattern_error);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(next_matching_time(text, 1704067200), 0);
    EXPECT_EQ(previous_matching_time(text, 1704067200), 0);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

// The texts cover field counts of none, one, four and seven, values just past each upper limit,
// negative numbers at either end of a range, and a number too large for 32 bits. A range is
// refused as soon as one end is out of bounds, as in weekday 3-9.
INSTANTIATE_TEST_SUITE_P(texts, time_pattern_refusal,
                         ::testing::Values("", " : ", "10", "1 2 3 4", "1 2 3 4 5 6 7", "24:00", "10:60", "10:30:60",
                                           "60 * * * * *", "0 0 0 32 * *", "0 0 0 * 13 *", "0 0 0 * * 8",
                                           "-1 * * * *", "5--3 * * * *", "99999999999 * * * *", "* * * * 3-9"));

TEST(time_pattern_values, validation_checks_both_ends_and_passes_wildcards) {
    value_pattern v;
    // The range {5, 3} passes because each end is compared with the limits on its own and the
    // order of the two is not checked.
    v.ranges = {{5, 3}, {0, 59}};
    EXPECT_NO_THROW(validate_values(v, 0, 59));
    // One bad end is enough to refuse the field, even after two acceptable ranges.
    v.ranges.push_back({10, 60});
    EXPECT_THROW(validate_values(v, 0, 59), time_pattern_error);
    // The wildcard takes precedence over the ranges, so the out-of-range 60 still in the list no
    // longer counts.
    v.any = true;
    EXPECT_NO_THROW(validate_values(v, 0, 59));
    value_pattern low;
    low.ranges = {{0, 5}};
    EXPECT_THROW(validate_values(low, 1, 12), time_pattern_error);
}

// The copy is made before p is moved from, and p is not read afterwards. The final assignment
// shows that old contents are replaced: q had days 1 to 5 and must end with a wildcard.
TEST(time_pattern_values, copies_keep_every_field) {
    time_pattern p("0 30 10 1-5 * 1-5");
    time_pattern q = p;
    time_pattern r(std::move(p));
    EXPECT_EQ(q.days.ranges, (ranges_t{{1, 5}}));
    EXPECT_EQ(r.weekdays.ranges, (ranges_t{{1, 5}}));
    q = time_pattern("10:30");
    EXPECT_TRUE(q.days.any);
}

// -- searches: the worked examples --------------------------------------------

class time_pattern_examples : public ::testing::Test {
protected:
    // Being a member, the zone is set before a test body runs, so local() and the searches work
    // with the same rules.
    scoped_time_zone zone_{berlin};
};

// Both searches include their starting second. Moving the start by a single second past midnight
// in the search direction must shift the answer by a whole day.
TEST_F(time_pattern_examples, a_matching_start_is_its_own_answer) {
    std::int64_t midnight = local(2024, 5, 14, 0, 0, 0);
    EXPECT_EQ(next_matching_time("0 0 0 * * *", midnight), midnight);
    EXPECT_EQ(next_matching_time("0 0 0 * * *", midnight + 1), local(2024, 5, 15, 0, 0, 0));
    EXPECT_EQ(previous_matching_time("0 0 0 * * *", midnight), midnight);
    EXPECT_EQ(previous_matching_time("0 0 0 * * *", midnight - 1), local(2024, 5, 13, 0, 0, 0));
}

// The starts lie before the time, exactly on it, one second after it and at the last second of the
// year, where the forward search has to carry into 2025.
TEST_F(time_pattern_examples, the_three_spellings_of_half_past_ten_agree) {
    for (std::int64_t t : {local(2024, 5, 14, 9, 0, 0), local(2024, 5, 14, 10, 30, 0), local(2024, 5, 14, 10, 30, 1),
                           local(2024, 12, 31, 23, 59, 59)}) {
        std::int64_t next = next_matching_time("10:30", t);
        EXPECT_EQ(next_matching_time("10:30:00", t), next);
        EXPECT_EQ(next_matching_time("0 30 10 * * *", t), next);
        std::int64_t previous = previous_matching_time("10:30", t);
        EXPECT_EQ(previous_matching_time("10:30:00", t), previous);
        EXPECT_EQ(previous_matching_time("0 30 10 * * *", t), previous);
    }
    // Fixed dates follow the comparison, since three spellings could also agree on the same wrong
    // answer. One second past 10:30:00 the plain form moves to the next day, while 10:30:15 is
    // still to come on the same day.
    EXPECT_EQ(next_matching_time("10:30", local(2024, 5, 14, 10, 30, 1)), local(2024, 5, 15, 10, 30, 0));
    EXPECT_EQ(next_matching_time("10:30:15", local(2024, 5, 14, 10, 30, 1)), local(2024, 5, 14, 10, 30, 15));
}

TEST_F(time_pattern_examples, weekday_seven_is_sunday) {
    // 2024-05-14 is a Tuesday.
    EXPECT_EQ(next_matching_time("0 0 12 * * 7", local(2024, 5, 14, 8, 0, 0)), local(2024, 5, 19, 12, 0, 0));
    // Parsing turns 7 into 0, so both spellings have to give the same Sunday, 19 May.
    EXPECT_EQ(next_matching_time("0 0 12 * * 0", local(2024, 5, 14, 8, 0, 0)), local(2024, 5, 19, 12, 0, 0));
    EXPECT_EQ(previous_matching_time("0 0 12 * * 7", local(2024, 5, 14, 8, 0, 0)), local(2024, 5, 12, 12, 0, 0));
}

TEST_F(time_pattern_examples, a_weekday_range_up_to_seven_runs_to_sunday) {
    // Friday, Saturday and Sunday at noon, seen from a Tuesday.
    EXPECT_EQ(next_matching_time("0 0 12 * * 5-7", local(2024, 5, 14, 8, 0, 0)), local(2024, 5, 17, 12, 0, 0));
    // The parsed range is {5, 0} and has to be read as wrapping past Saturday. From Saturday
    // afternoon it still reaches Sunday 19 May, and once Sunday noon has passed it goes on to
    // Friday 24 May.
    EXPECT_EQ(next_matching_time("0 0 12 * * 5-7", local(2024, 5, 18, 13, 0, 0)), local(2024, 5, 19, 12, 0, 0));
    EXPECT_EQ(next_matching_time("0 0 12 * * 5-7", local(2024, 5, 19, 13, 0, 0)), local(2024, 5, 24, 12, 0, 0));
    EXPECT_EQ(previous_matching_time("0 0 12 * * 5-7", local(2024, 5, 16, 8, 0, 0)), local(2024, 5, 12, 12, 0, 0));
}

TEST_F(time_pattern_examples, wildcard_seconds_searched_backwards_end_with_their_minute) {
    std::int64_t eleven = local(2024, 5, 14, 11, 0, 0);
    // With open seconds the backward search answers the end of the matching stretch, one second
    // after its last match. From 11:00:00 the last match is 10:30:59, so the answer is 10:31:00.
    // With second 0 given, the answer is the matching second itself, 10:30:00.
    EXPECT_EQ(previous_matching_time("30 10 * * *", eleven), local(2024, 5, 14, 10, 31, 0));
    EXPECT_EQ(previous_matching_time("0 30 10 * * *", eleven), local(2024, 5, 14, 10, 30, 0));
    // Inside the minute the start itself matches.
    EXPECT_EQ(previous_matching_time("30 10 * * *", local(2024, 5, 14, 10, 30, 20)), local(2024, 5, 14, 10, 30, 20));
    EXPECT_EQ(next_matching_time("30 10 * * *", eleven), local(2024, 5, 15, 10, 30, 0));
}

TEST_F(time_pattern_examples, the_twenty_ninth_of_february_waits_for_a_leap_year) {
    // The searches must step over whole years that lack the day. The Thursday case below reaches
    // furthest: 29 February 2024 is a Thursday itself, but the start lies one day after it, and
    // the weekdays of leap days repeat only after 28 years.
    EXPECT_EQ(next_matching_time("0 0 0 29 2 *", local(2024, 3, 10, 0, 0, 0)), local(2028, 2, 29, 0, 0, 0));
    EXPECT_EQ(previous_matching_time("0 0 0 29 2 *", local(2024, 2, 28, 0, 0, 0)), local(2020, 2, 29, 0, 0, 0));
    EXPECT_EQ(next_matching_time("0 0 0 29 2 *", local(2023, 3, 10, 0, 0, 0)), local(2024, 2, 29, 0, 0, 0));
    // Day and weekday must both match: the next Thursday 29th of February.
    EXPECT_EQ(next_matching_time("0 0 0 29 2 4", local(2024, 3, 1, 0, 0, 0)), local(2052, 2, 29, 0, 0, 0));
}

TEST_F(time_pattern_examples, the_thirty_first_skips_short_months) {
    // April has no 31st, so the answer moves on to 31 May. Backwards from 30 March the whole of
    // February is passed over to reach 31 January.
    EXPECT_EQ(next_matching_time("0 0 0 31 * *", local(2024, 4, 2, 0, 0, 0)), local(2024, 5, 31, 0, 0, 0));
    EXPECT_EQ(previous_matching_time("0 0 0 31 * *", local(2024, 3, 30, 0, 0, 0)), local(2024, 1, 31, 0, 0, 0));
}

TEST_F(time_pattern_examples, list_items_without_a_number_are_skipped) {
    std::int64_t t = local(2024, 5, 14, 10, 2, 0);
    // The empty item between the commas adds no value. From 10:02 the next listed minute is 3;
    // from 10:04 none is left in the hour, so the search carries into 11:01.
    EXPECT_EQ(next_matching_time("1,,3 * * * *", t), local(2024, 5, 14, 10, 3, 0));
    EXPECT_EQ(next_matching_time("1,,3 * * * *", local(2024, 5, 14, 10, 4, 0)), local(2024, 5, 14, 11, 1, 0));
    ::testing::internal::CaptureStderr();
    // The star inside a list is reported and dropped. Had it counted as a wildcard, the start at
    // 10:02:00 would have been the answer instead of 10:05:00.
    EXPECT_EQ(next_matching_time("*,5 * * * *", t), local(2024, 5, 14, 10, 5, 0));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Bad value pattern \"*\"\n");
}

TEST_F(time_pattern_examples, patterns_no_date_satisfies_answer_zero_with_a_report) {
    std::int64_t t = local(2024, 5, 14, 10, 0, 0);
    // These texts pass parsing and fail only in the search, unlike day 32 or month 13, which are
    // refused silently. They name days February lacks, leave the minute or month without a value,
    // or ask for day 0.
    for (char const* text : {"0 0 0 31 2 *", "0 0 0 30 2 *", "0 x * * * *", "0 0 0 * x *", "0 0 0 0 * *"}) {
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(next_matching_time(text, t), 0) << text;
        EXPECT_EQ(previous_matching_time(text, t), 0) << text;
        std::string err = ::testing::internal::GetCapturedStderr();
        std::string report = std::string("Unable to resolve time pattern: ") + text + "\n";
        // The output covers both searches and may also hold parse messages about "x", so the full
        // report line is counted instead of comparing the whole text.
        EXPECT_EQ(occurrences(err, report), 2) << "one report per search: " << err;
    }
}

TEST_F(time_pattern_examples, a_weekday_field_without_values_stands_for_sunday) {
    ::testing::internal::CaptureStderr();
    // An empty weekday list is treated differently from an empty minute or month list, which makes
    // the search fail. Here it falls back to Sunday, 19 May, and allows() below follows the same
    // rule.
    EXPECT_EQ(next_matching_time("0 0 12 * * x", local(2024, 5, 14, 8, 0, 0)), local(2024, 5, 19, 12, 0, 0));
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Bad value pattern \"x\"\n"), std::string::npos);
    // Only the start of the message is checked, which leaves the number after it open.
    EXPECT_NE(err.find("Bad weekday time pattern: wday = "), std::string::npos);
}

// The year of such a time does not fit the int that std::tm keeps it in, so there is no calendar
// date to search from, and 0 is expected in either direction.
TEST(time_pattern_bounds, times_beyond_the_calendar_have_no_answer) {
    EXPECT_EQ(next_matching_time("0 0 0 * * *", std::numeric_limits<std::int64_t>::max()), 0);
    EXPECT_EQ(previous_matching_time("0 0 0 * * *", std::numeric_limits<std::int64_t>::min()), 0);
}

// -- searches against a second-by-second scan -----------------------------------
//
// Every second of a window around 2024 is converted with the C library and
// tested against the parsed pattern field by field; the searches must give
// what the scan gives. Starts: every second of the days on which the UTC
// offset changes and of 29 February, and a sample across the year.

struct scan_case {
    // The readable name is used for printing only; the rule string in the next member is what sets
    // the zone.
    char const* zone_name;
    char const* zone;
    char const* pattern;
};

void PrintTo(scan_case const& c, std::ostream* os) { *os << c.zone_name << " \"" << c.pattern << '"'; }

// Whether value v is allowed by the field as the pattern describes it.
bool allows(value_pattern const& f, int v, bool weekday) {
    if (f.any) return true;
    // A weekday field that lost all its values stands for Sunday; any other empty field falls
    // through the loop and allows nothing.
    if (weekday && f.ranges.empty()) return v == 0;
    for (auto [a, b] : f.ranges) {
        // A reversed range wraps for weekdays only. With {5, 0}, day 6 is allowed because 6 >= 5
        // and day 0 because 0 <= 0, but day 3 is not. A reversed minute range such as {50, 10}
        // allows no minute.
        if (a <= b ? (a <= v && v <= b) : (weekday && (v >= a || v <= b))) return true;
    }
    return false;
}

// localtime_r need not look at TZ again, so the zone must already have been put in force through
// tzset when this is called.
std::tm local_tm(std::int64_t u) {
    std::time_t tt = static_cast<std::time_t>(u);
    std::tm tm{};
    localtime_r(&tt, &tm);
    return tm;
}

// The matching seconds of [from, to) as runs of consecutive seconds.
class reference_scan {
public:
    // Walks the window once and stores the matches as runs, so later lookups are binary searches.
    // The window must consist of whole 60-second steps, because the inner loop always covers a
    // full step, and must not reach below zero, because -1 marks the absence of a run.
    reference_scan(time_pattern const& p, std::int64_t from, std::int64_t to) : from_(from), to_(to) {
        // One lookup table per field, filled once, so that the tens of millions of seconds in the
        // window need no range checks. Days and months are indexed by their calendar number, and
        // their entry 0 stays false.
        std::vector<bool> sec(60), min(60), hour(24), mday(32), mon(13), wday(7);
        for (int v = 0; v < 60; ++v) sec[v] = allows(p.seconds, v, false), min[v] = allows(p.minutes, v, false);
        for (int v = 0; v < 24; ++v) hour[v] = allows(p.hours, v, false);
        for (int v = 1; v < 32; ++v) mday[v] = allows(p.days, v, false);
        for (int v = 1; v < 13; ++v) mon[v] = allows(p.months, v, false);
        for (int v = 0; v < 7; ++v) wday[v] = allows(p.weekdays, v, true);

        std::int64_t run_start = -1;
        // Empty until the first second has been seen, so the start of the window is not taken for
        // an offset change.
        std::optional<long> offset;
        for (std::int64_t minute = from; minute < to; minute += 60) {
            // A minute with one offset throughout counts its seconds on from
            // its first one; any other minute is converted second by second.
            std::tm const first = local_tm(minute);
            // Comparing both ends of the minute reveals an offset change inside it. Converting
            // only steady minutes once saves almost all of the calendar conversions.
            bool const steady = first.tm_sec == 0 && local_tm(minute + 59).tm_gmtoff == first.tm_gmtoff;
            for (int k = 0; k < 60; ++k) {
                std::int64_t const u = minute + k;
                std::tm tm = first;
                if (steady)
                    tm.tm_sec = k;
                else
                    tm = local_tm(u);
                // The day is taken from the first second with the new offset. In Berlin the clock
                // goes from 01:59:59 to 03:00:00 on 31 March 2024, which records 20240331.
                if (offset && *offset != tm.tm_gmtoff)
                    offset_change_days_.insert((tm.tm_year + 1900) * 10000 + (tm.tm_mon + 1) * 100 + tm.tm_mday);
                offset = tm.tm_gmtoff;
                bool const match = sec[tm.tm_sec] && min[tm.tm_min] && hour[tm.tm_hour] && mday[tm.tm_mday] &&
                                   mon[tm.tm_mon + 1] && wday[tm.tm_wday];
                if (match && run_start < 0) run_start = u;
                // The run ended one second earlier, as both ends of a stored run are inclusive.
                if (!match && run_start >= 0) {
                    runs_.emplace_back(run_start, u - 1);
                    run_start = -1;
                }
            }
        }
        // A run still open at the end of the window is closed at its last second; otherwise these
        // matches would be lost.
        if (run_start >= 0) runs_.emplace_back(run_start, to - 1);
    }

    // The first matching second at or after t, if the window holds one.
    std::optional<std::int64_t> next(std::int64_t t) const {
        // Finds the first run that ends at or after t. For a run from 100 to 159, t = 120 lies
        // inside and is its own answer, t = 50 gives 100, and t = 160 moves on to the following
        // run.
        auto it = std::lower_bound(runs_.begin(), runs_.end(), t,
                                   [](auto const& run, std::int64_t v) { return run.second < v; });
        if (it == runs_.end()) return std::nullopt;
        return std::max(it->first, t);
    }
    // The last matching second at or before t, if the window holds one.
    std::optional<std::int64_t> previous(std::int64_t t) const {
        // Finds the first run that begins after t and steps back by one. With the run from 100 to
        // 159, t = 200 gives 159 and t = 120 gives 120; if no run begins at or before t, there is
        // nothing to step back to.
        auto it = std::upper_bound(runs_.begin(), runs_.end(), t,
                                   [](std::int64_t v, auto const& run) { return v < run.first; });
        if (it == runs_.begin()) return std::nullopt;
        --it;
        return std::min(it->second, t);
    }

    // Local dates (y*10000 + m*100 + d) on which the offset changed.
    std::set<int> const& offset_change_days() const { return offset_change_days_; }
    std::int64_t from() const { return from_; }
    std::int64_t to() const { return to_; }

private:
    std::int64_t from_, to_;
    // Inclusive at both ends, ascending and separated by at least one second that does not match;
    // both binary searches rely on this order.
    std::vector<std::pair<std::int64_t, std::int64_t>> runs_;
    std::set<int> offset_change_days_;
};

class time_pattern_scan : public ::testing::TestWithParam<scan_case> {};

TEST_P(time_pattern_scan, searches_agree_with_the_scan) {
    scan_case const& c = GetParam();
    // Has to come before the scan and before local(), which both convert with the zone currently
    // in force.
    scoped_time_zone zone(c.zone);
    time_pattern const p{std::string(c.pattern)};
    // 1 December 2023 to 1 February 2025 (UTC); starts within 2024 local.
    reference_scan const scan(p, 1701388800, 1738368000);
    std::int64_t const year_start = local(2024, 1, 1, 0, 0, 0), year_end = local(2025, 1, 1, 0, 0, 0);

    std::vector<std::int64_t> starts;
    std::set<int> full_days = scan.offset_change_days();
    // A rule string the C library did not accept would leave a zone without changes, and the scan
    // would then prove nothing about them.
    ASSERT_EQ(full_days.size(), 2u) << "the zone rule did not take effect";
    full_days.insert(20240229);
    for (int d : full_days) {
        std::int64_t begin = local(d / 10000, d / 100 % 100, d % 100, 0, 0, 0);
        // Day + 1 may run past the end of the month: for 20240331 it asks for 32 March, which
        // mktime turns into 1 April. Taking the next local midnight also gives the right length
        // for days longer or shorter than 24 hours.
        std::int64_t end = local(d / 10000, d / 100 % 100, d % 100 + 1, 0, 0, 0);
        for (std::int64_t t = begin; t < end; ++t) starts.push_back(t);
    }
    // The step is seven seconds short of an hour, so the starts drift through the minutes and
    // seconds instead of repeating the same clock position.
    for (std::int64_t t = year_start; t < year_end; t += 3593) starts.push_back(t);

    int failures = 0;
    for (std::int64_t t : starts) {
        std::int64_t next = next_matching_time(c.pattern, t);
        // If the scan holds a match, the answer must be exactly that. Otherwise the search may
        // still give 0 or a time at or beyond the end of the window, which the scan cannot judge,
        // but nothing inside it.
        if (std::optional<std::int64_t> expected = scan.next(t)) {
            // Every mismatch is counted, but only the first five are printed, as one error could
            // otherwise produce a message for each of many thousands of starts.
            if (next != *expected && ++failures <= 5) ADD_FAILURE() << "next from " << t << ": " << next << " != " << *expected;
        } else if (next != 0 && next < scan.to() && ++failures <= 5) {
            ADD_FAILURE() << "next from " << t << ": " << next << " found nothing in the scan";
        }

        std::int64_t previous = previous_matching_time(c.pattern, t);
        if (std::optional<std::int64_t> last = scan.previous(t)) {
            // Follows the backward rule for open seconds: for "59 1 * * *" the last match is
            // 01:59:59 and the expected answer one second later. A start that matches is returned
            // unchanged.
            std::int64_t expected = p.seconds.any && *last != t ? *last + 1 : *last;
            if (previous != expected && ++failures <= 5)
                ADD_FAILURE() << "previous from " << t << ": " << previous << " != " << expected;
        } else if (previous >= scan.from() && ++failures <= 5) {
            ADD_FAILURE() << "previous from " << t << ": " << previous << " found nothing in the scan";
        }
    }
    EXPECT_EQ(failures, 0) << starts.size() << " starts";
}

std::vector<scan_case> scan_cases() {
    // The same patterns meet different situations in the two zones. Both skip 02:00 to 02:59 in
    // spring, but in autumn Berlin repeats the hour from 02:00 while New York repeats the hour
    // from 01:00.
    std::vector<char const*> const hour_shift = {
        "0 30 2 * * *",      // skipped in spring, twice in autumn
        "0 15,45 1-3 * * *", // around both changes
        "59 1 * * *",        // every second of 01:59, backwards to its end
        "30 2 * * 0",        // a whole minute on Sundays
        "0 0 0 * * *",       // midnight
        "2:30",              // two fields
        "1:59:59",           // three fields
        "0 0 12 29 * *",     // the 29th, 29 February among them
        "0 0 3 * * 5-7",     // Friday to Sunday
        "0 0 * 1-7 * 0",     // hourly on the first Sunday of the month
    };
    // Here the clock jumps from 02:00 to 02:30 in October and falls back from 02:00 to 01:30 in
    // April, so only half an hour is skipped or repeated.
    std::vector<char const*> const half_hour_shift = {
        "0 15,45 1-3 * * *", // 01:45 comes twice, 02:15 never
        "45 1 * * *",        // a minute of the repeated half hour
        "15 2 * * *",        // a minute of the skipped half hour
        "1:59:59",           // just before the change back
        "0 0 0 * * *",
    };
    // Ten patterns in each of two zones and five in the third make 25 cases. They store plain
    // pointers to string literals, which remain valid after the local lists are gone.
    std::vector<scan_case> cases;
    for (char const* pattern : hour_shift) cases.push_back({"berlin", berlin, pattern});
    for (char const* pattern : hour_shift) cases.push_back({"new_york", new_york, pattern});
    for (char const* pattern : half_hour_shift) cases.push_back({"lord_howe", lord_howe, pattern});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(zones, time_pattern_scan, ::testing::ValuesIn(scan_cases()));

} // namespace
} // namespace tollary::schedule
