// Duration texts added to a moment: the four-number form at a frame rate,
// the base library's durations, and texts that neither reads.

#include "element_library/add_timecode_offset.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <iostream>
#include <limits>

#include "kerrow/testing/captured_stream.hpp"

namespace tollary::plugin {
namespace {

using schedule::moment;

kerrow::time const BASE = kerrow::time::from_nanoseconds(1'700'000'000'000'000'000);

struct offset_case {
    char const* text;
    double rate;
    std::int64_t ns; // added to the base
    bool unrecognized;
};

TEST(add_timecode_offset, texts_and_rates) {
    double const nan = std::numeric_limits<double>::quiet_NaN();
    double const inf = std::numeric_limits<double>::infinity();
    offset_case const cases[] = {
        {"00:00:10:12", 25, 10'480'000'000, false},
        {"00:00:00:25", 50, 500'000'000, false},
        {"00:00:02:00", 25, 2'000'000'000, false},
        {"01:02:03:00", 25, 3'723'000'000'000, false},
        // Any separator, blanks before each number, the rest ignored.
        {" 0 . 0 ; 1 x 5 trailing", 25, 1'200'000'000, false},
        {"-0:00:01:00", 25, 1'000'000'000, false},
        {"-1:00:00:00", 25, -3'600'000'000'000, false},
        // Rates that give no frame length count as 25.
        {"00:00:00:25", 0, 1'000'000'000, false},
        {"00:00:00:25", -1, 1'000'000'000, false},
        {"00:00:00:25", nan, 1'000'000'000, false},
        {"00:00:00:25", inf, 1'000'000'000, false},
        {"00:00:00:30", 29.97, 1'001'001'001, false},
        // Other texts are durations of the base library.
        {"30", 25, 30'000'000'000, false},
        {"1.5", 25, 1'500'000'000, false},
        {"0", 25, 0, false},
        {"x", 25, 0, true},
        {"", 25, 0, true},
        {"1:2:3", 25, 0, true},
        // Whole seconds beyond 32 bits do not fit the four-number form.
        {"596524:00:00:00", 25, 0, true},
        {"596523:14:07:00", 25, 2'147'483'647'000'000'000, false},
        {"99999999999:00:00:00", 25, 0, true},
        // A span that leaves the clock's range.
        {"0:0:0:2147483647", 1e-300, 0, true},
        {"9223372036", 25, 0, true},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.text);
        kerrow::testing::scoped_capture err(std::cerr);
        moment const m = add_timecode_offset(moment(BASE), c.text, c.rate);
        EXPECT_EQ((m.system() - BASE).count(), c.ns);
        EXPECT_EQ(err.text(), c.unrecognized ? std::string("Unrecognized timecode string: ") + c.text + "\n" : "");
    }
}

TEST(add_timecode_offset, the_result_carries_the_system_time_only) {
    schedule::timecode_clock_id const clock = schedule::timecode_clock_id::draw();
    moment const base(BASE, schedule::timecode_locations::from_pairs({{clock, timecode::location(1000, 25)}}));
    EXPECT_FALSE(add_timecode_offset(base, "00:00:01:00", 25).all_timecodes().has_map());
    kerrow::testing::scoped_capture err(std::cerr);
    moment const unchanged = add_timecode_offset(base, "x", 25);
    EXPECT_EQ(unchanged.system(), BASE);
    EXPECT_FALSE(unchanged.all_timecodes().has_map());
}

} // namespace
} // namespace tollary::plugin
