/*
 * Checks location and duration arithmetic with tables of operands and expected results, many of
 * them at unequal rates. Sums and differences are counted in the left operand's frames, while
 * ordering compares times in seconds. Results that cannot be rounded to an integer must surface as
 * Boost's rounding_error, and a position that passes 32 bits must wrap.
 */
#include "timecode/location.hpp"

#include <boost/math/policies/error_handling.hpp>
#include <gtest/gtest.h>

#include <limits>

namespace tc = tollary::timecode;
using boost::math::rounding_error;

namespace {

double const nan = std::numeric_limits<double>::quiet_NaN();

// The difference counts the other location in this location's frames,
// rounded half away from zero.
TEST(arithmetic, difference_across_rates) {
    struct {
        tc::location left, right;
        int diff;
    } const cases[] = {
        {{1, 29.97}, {1, 25}, 0},        // 1 * 29.97 / 25 = 1.1988 -> 1
        {{1800, 29.97}, {0, 29.97}, 1800},
        {{100, 50}, {50, 25}, 0},
        {{0, 25}, {1, 25}, -1},
        {{0, 25}, {3, 50}, -2},          // 1.5 -> 2
        {{10, 25}, {5, 50}, 7},          // 2.5 -> 3
        {{25, 25}, {30, 29.97}, 0},      // 25.025 -> 25
        {{0, 59.94}, {1, 29.97}, -2},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.left.get_position());
        tc::duration d = c.left - c.right;
        // Duration equality includes the rate, so this also checks that the difference carries the
        // left location's frequency.
        EXPECT_EQ(d, tc::duration(c.diff, c.left.get_frequency()));
    }
}

// The duration is rounded to whole frames before it is added: 3 frames at 50 are 1.5 at 25, so 2
// are added, and -3 become -2, taking 10 to 8.
TEST(arithmetic, adding_a_duration_converts_it_to_the_location_rate) {
    struct {
        tc::location start;
        tc::duration d;
        std::uint32_t position;
    } const cases[] = {
        {{0, 25}, {3, 50}, 2},            // 1.5 -> 2
        {{10, 25}, {-3, 50}, 8},          // -1.5 -> -2
        {{1800, 29.97}, {25, 25}, 1830},  // 29.97 -> 30
        {{0, 30}, {1, 29.97}, 1},
        {{0, 25}, {-1, 25}, 4294967295u}, // wraps
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.start.get_position());
        tc::location sum = c.start + c.d;
        EXPECT_EQ(sum.get_position(), c.position);
        EXPECT_EQ(sum.get_frequency(), c.start.get_frequency());
        tc::location l = c.start;
        l += c.d;
        EXPECT_EQ(l.get_position(), c.position);
    }
    // add_frames wraps modulo 2^32 as well: 4294967295 + 2 gives 1.
    tc::location l(4294967295u, 25);
    l.add_frames(2);
    EXPECT_EQ(l.get_position(), 1u);
}

// Results are rounded to the nearest nanosecond, not truncated: 2 frames at rate 3 last
// 666666666.67 ns and give 666666667.
TEST(arithmetic, as_nanoseconds) {
    struct {
        int diff;
        double rate;
        std::int64_t ns;
    } const cases[] = {
        {1, 25, 40000000},
        {-1, 25, -40000000},
        {25, 25, 1000000000},
        {1, 29.97, 33366700},
        {30, 29.97, 1001001001},
        {1, 3, 333333333},
        {2, 3, 666666667},
        {2147483647, 25, 85899345880000000},
        {0, 25, 0},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.diff);
        EXPECT_EQ(tc::duration(c.diff, c.rate).as_nanoseconds(), c.ns);
    }
}

// A zero count gets no shortcut: at rate 0 it raises the same error as any other count.
TEST(arithmetic, zero_or_unusable_rates_raise_rounding_error) {
    EXPECT_THROW(tc::duration(0, 0.0).as_nanoseconds(), rounding_error);
    EXPECT_THROW(tc::duration(1, 0.0).as_nanoseconds(), rounding_error);
    EXPECT_THROW(tc::duration(1, nan).as_nanoseconds(), rounding_error);
    EXPECT_THROW(tc::duration(1, 1e-12).as_nanoseconds(), rounding_error); // beyond int64
    EXPECT_THROW(tc::location(1, 25) - tc::location(1, 0.0), rounding_error);
    EXPECT_THROW(tc::location(0, 0.0) - tc::location(0, 0.0), rounding_error);
    EXPECT_THROW(tc::location(1, 25) + tc::duration(1, 0.0), rounding_error);
    EXPECT_THROW(tc::location(1, 25) + tc::duration(1, nan), rounding_error);
    // At equal rates the right position stays 4294967295, which the signed conversion refuses.
    // Without that, the wrapping subtraction would quietly give 1.
    EXPECT_THROW(tc::location(0, 25) - tc::location(4294967295u, 25), rounding_error); // beyond int32
}

TEST(arithmetic, duration_equality_is_exact) {
    EXPECT_EQ(tc::duration(1, 25), tc::duration(1, 25.0));
    EXPECT_NE(tc::duration(1, 25), tc::duration(2, 25));
    EXPECT_NE(tc::duration(1, 29.97), tc::duration(1, 29.970001));
    // NaN is unequal to itself, so two durations built from the same NaN rate differ.
    EXPECT_NE(tc::duration(1, nan), tc::duration(1, nan));
}

// Positions alone do not decide the order: 50 frames at 50 are 1 s and come before 26 frames at
// 25, which are 1.04 s.
TEST(arithmetic, locations_order_by_time) {
    struct {
        tc::location a, b;
        bool less;
    } const cases[] = {
        {{1, 25}, {2, 25}, true},
        {{2, 25}, {1, 25}, false},
        {{25, 25}, {25, 25}, false},
        {{25, 25}, {30, 29.97}, true},  // 1 s against 1.001 s
        {{30, 30}, {25, 25}, false},    // both 1 s
        {{50, 50}, {26, 25}, true},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.a.get_position());
        EXPECT_EQ(c.a < c.b, c.less);
        EXPECT_EQ(c.a >= c.b, !c.less);
    }
}

} // namespace
