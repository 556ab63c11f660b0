// Time texts to moments: the four readings, their log lines and failures.

#include "element_library/timecode_moment.hpp"

#include <gtest/gtest.h>

#include <boost/lexical_cast.hpp>

#include "test_support.hpp"

namespace tollary::plugin {
namespace {

using schedule::moment;
using testing::memory_logger;

kerrow::time const BASE = kerrow::time::from_nanoseconds(1'700'000'000'000'000'000);

// The distance from BASE, so the expected numbers below are plain durations in nanoseconds.
std::int64_t added_ns(moment const& m) { return (m.system() - BASE).count(); }

std::size_t count(std::string const& text, std::string const& what) {
    std::size_t n = 0;
    // The search goes on one character after a hit, so overlapping hits count too: "aa" is in
    // "aaa" twice.
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

struct reading_case {
    char const* text;
    std::int64_t ns;
    char const* line;
};

TEST(timecode_moment, readings_in_order) {
    // 01:02:03.5 is 3600 + 120 + 3 seconds and a half. A comma reads like a dot, a tenth decimal
    // is dropped, and 75 minutes are taken as 4500 seconds. In the last row the fourth field is
    // frames: 5 at 25 a second are 0.2 seconds.
    reading_case const cases[] = {
        {"01:02:03.5", 3'723'500'000'000, "Using decimal timecode \n"},
        {"01:02:03,5", 3'723'500'000'000, "Using decimal timecode \n"},
        {"00:00:00.05", 50'000'000, "Using decimal timecode \n"},
        {"00:00:00.123456789", 123'456'789, "Using decimal timecode \n"},
        {"00:00:00.1234567891", 123'456'789, "Using decimal timecode \n"},
        {"00:75:00.0", 4'500'000'000'000, "Using decimal timecode \n"},
        {"2.25", 2'250'000'000, "Using timecode in seconds with nanoseconds precision\n"},
        {"10:00:00:00", 36'000'000'000'000, "Using standard timecode (default framerate)\n"},
        {"00:00:01:05", 1'200'000'000, "Using standard timecode (default framerate)\n"},
    };
    for (auto const& c : cases) {
        memory_logger log;
        moment const m = parse_timecode_moment(moment(BASE), c.text, {}, 25, log.logger);
        EXPECT_EQ(added_ns(m), c.ns) << c.text;
        EXPECT_EQ(log.text().find(std::string("TIMECODE ") + c.text + "\n") != std::string::npos, true) << log.text();
        EXPECT_NE(log.text().find(c.line), std::string::npos) << c.text << ": " << log.text();
        // The header is written once whichever reading matches; the capitals keep the "timecode"
        // in the reading's own line out of the count.
        EXPECT_EQ(count(log.text(), "TIMECODE "), 1u);
    }
}

TEST(timecode_moment, the_engine_clock_reading) {
    schedule::timecode_clock_id const clock = schedule::timecode_clock_id::draw();
    schedule::timecode_clock_id const other = schedule::timecode_clock_id::draw();
    timecode::location const at(1000, 50);
    moment const base(BASE, schedule::timecode_locations::from_pairs({{clock, at}, {other, timecode::location(7, 25)}}));
    timecode_clock_accessor const accessor = [&] {
        return std::optional<schedule::timecode_clock_manager::reading>({clock, timecode::location(0, 50)});
    };
    memory_logger log;
    // No odd frames in the text, so 25 and 50 a second both give one second; the position and the
    // log line are what tell the clock's reading from the default one.
    moment const m = parse_timecode_moment(base, "00:00:01:00", accessor, 25, log.logger);
    EXPECT_EQ(added_ns(m), 1'000'000'000);
    ASSERT_TRUE(m.timecode(clock));
    // One second at the location's 50 a second is 50 frames, added to the base's 1000. The
    // position 0 in the accessor's reading does not enter the sum.
    EXPECT_EQ(m.timecode(clock)->get_position(), 1050u);
    // The base's location on the other clock is not carried over to the result.
    EXPECT_FALSE(m.timecode(other));
    EXPECT_NE(log.text().find("Using standard timecode (TC card)\n"), std::string::npos);

    // A clock the base has no location on, or no reading: the default rate.
    timecode_clock_accessor const elsewhere = [&] {
        return std::optional<schedule::timecode_clock_manager::reading>(
            {schedule::timecode_clock_id::draw(), timecode::location(0, 50)});
    };
    timecode_clock_accessor const silent = [] { return std::optional<schedule::timecode_clock_manager::reading>(); };
    // Both are declared with the accessor type, not auto, since a braced list needs one type and
    // two lambdas never share one.
    for (auto const& a : {elsewhere, silent}) {
        memory_logger fallback;
        EXPECT_EQ(added_ns(parse_timecode_moment(base, "00:00:01:00", a, 25, fallback.logger)), 1'000'000'000);
        EXPECT_NE(fallback.text().find("(default framerate)"), std::string::npos);
    }
}

TEST(timecode_moment, failures) {
    memory_logger log;
    // Caught by hand because the message is checked too: it repeats the text, so the empty one
    // gives "()".
    for (std::string const text : {"", "abc", "x:y:z", "1..2"}) {
        try {
            parse_timecode_moment(moment(BASE), text, {}, 25, log.logger);
            ADD_FAILURE() << "no error for " << text;
        } catch (timeline_error const& e) {
            EXPECT_EQ(std::string(e.what()), "Invalid timecode format (" + text + ")");
        }
    }
    // The header is written before a text is refused, hence four for four texts. Counted here
    // because the next calls write to the same log.
    EXPECT_EQ(count(log.text(), "TIMECODE "), 4u);
    // Seconds that take the moment past the clock's range are no seconds
    // reading (and no overflow).
    EXPECT_THROW(parse_timecode_moment(moment(BASE), "8596888882", {}, 25, log.logger), timeline_error);
    // The text has the decimal shape, but its hours are too large to convert, and the conversion's
    // own error comes out instead of a timeline_error.
    EXPECT_THROW(parse_timecode_moment(moment(BASE), "99999999999:00:00.0", {}, 25, log.logger),
                 boost::bad_lexical_cast);
    // Without a logger nothing is written and the reading still works.
    EXPECT_EQ(added_ns(parse_timecode_moment(moment(BASE), "1", {}, 25, nullptr)), 1'000'000'000);
}

TEST(timecode_moment, fields_alone) {
    // The last field is a decimal fraction, so its leading zeros matter: "000000001" is one
    // nanosecond, "5" is half a second.
    EXPECT_EQ(added_ns(timecode_fields_to_moment(moment(BASE), "0", "0", "1", "000000001")), 1'000'000'001);
    EXPECT_EQ(added_ns(timecode_fields_to_moment(moment(BASE), "0", "0", "0", "5")), 500'000'000);
}

} // namespace
} // namespace tollary::plugin
