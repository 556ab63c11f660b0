/*
 * Steps a reconnect_timer through made-up time points, so nothing sleeps: attempt_made sets the
 * next attempt one delay ahead, while reset puts the delay and the attempt count back but leaves
 * the next attempt alone.
 */
#include "kerrow/time/reconnect_timer.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

using kerrow::reconnect_timer;
using seconds = std::chrono::duration<double>;

double since(reconnect_timer::time_point a, reconnect_timer::time_point b) { return seconds(a - b).count(); }

TEST(reconnect_timer, delays_grow_by_a_fifth_from_the_second_attempt_up_to_the_maximum) {
    reconnect_timer::time_point now{};
    reconnect_timer t(1.0, 30.0, now);
    EXPECT_TRUE(t.due(now));
    std::vector<double> offsets;
    for (int i = 0; i < 25; ++i) {
        now += std::chrono::milliseconds(10); // the attempt took a while
        t.attempt_made(now);
        offsets.push_back(since(t.next_attempt(), now));
        EXPECT_FALSE(t.due(now));
        EXPECT_EQ(t.last_start(), t.next_attempt());
    }
    // From the second attempt on, attempt n waits 1.2^(n-2) seconds; the 20th waits about 26.6 and
    // the 21st would wait 31.9, so 25 attempts are enough to reach the maximum.
    EXPECT_NEAR(offsets[0], 1.0, 1e-6);
    EXPECT_NEAR(offsets[1], 1.0, 1e-6);
    EXPECT_NEAR(offsets[2], 1.2, 1e-6);
    EXPECT_NEAR(offsets[3], 1.44, 1e-6);
    EXPECT_NEAR(offsets[4], 1.728, 1e-6);
    EXPECT_NEAR(offsets.back(), 30.0, 1e-6);
    EXPECT_EQ(t.attempts(), 25);
}

TEST(reconnect_timer, reset_restarts_the_delays_and_keeps_the_next_attempt) {
    reconnect_timer::time_point now{};
    reconnect_timer t(1.0, 0.0, now); // no maximum
    for (int i = 0; i < 40; ++i) t.attempt_made(now);
    EXPECT_GT(t.delay(), 30.0);
    auto const next = t.next_attempt();
    // A second past now, so last_start can't match by still holding an older time.
    t.reset(now + std::chrono::seconds(1));
    EXPECT_EQ(t.attempts(), 0);
    EXPECT_DOUBLE_EQ(t.delay(), 1.0);
    EXPECT_EQ(t.next_attempt(), next);
    EXPECT_EQ(t.last_start(), now + std::chrono::seconds(1));
}

} // namespace
