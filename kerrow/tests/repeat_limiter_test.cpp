/*
 * Feeds a repeat_limiter lines at made-up seconds, in order, since what admit answers and counts
 * depends on the lines before.
 */
#include "kerrow/log/repeat_limiter.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace {

using kerrow::repeat_limiter;
using kerrow::timedelta;

// A line at each (second, kind); what went out, with its count.
TEST(repeat_limiter, a_kind_goes_out_once_per_interval_and_a_new_kind_at_once) {
    repeat_limiter limiter(timedelta::seconds(60));
    struct step {
        int second;
        char const* kind;
        bool out;
        std::uint64_t held_back;
    };
    // At 60 a full interval has passed, so the line goes out with the 2 held back; at 63 the
    // change of kind lets "refused" out after 3 seconds, without counting the one held at 61.
    std::vector<step> const steps = {
        {0, "refused", true, 0},   {1, "refused", false, 0},  {30, "refused", false, 0},
        {60, "refused", true, 2},  {61, "refused", false, 0}, {62, "unreachable", true, 0},
        {63, "unreachable", false, 0}, {63, "refused", true, 0}, {200, "refused", true, 0},
    };
    for (auto const& s : steps) {
        // Not a count any step expects, so a 0 shows that admit wrote it.
        std::uint64_t held = 99;
        bool const out = limiter.admit(s.kind, timedelta::seconds(s.second), held);
        EXPECT_EQ(out, s.out) << s.second << " " << s.kind;
        if (out) EXPECT_EQ(held, s.held_back) << s.second << " " << s.kind;
    }
    EXPECT_FALSE([&] {
        std::uint64_t held = 0;
        return limiter.admit("refused", timedelta::seconds(201), held);
    }());
    EXPECT_EQ(limiter.held_back(), 1u);
    limiter.reset();
    std::uint64_t held = 99;
    EXPECT_TRUE(limiter.admit("refused", timedelta::seconds(202), held));
    EXPECT_EQ(held, 0u);
}

} // namespace
