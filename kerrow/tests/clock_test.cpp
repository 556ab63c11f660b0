/*
 * Compares the two clocks: the system one must agree with real time and have a monotonic reading
 * that does not decrease, the manual one must move just by what the test passes to it. Both offer
 * subscriptions through on_advance, but the system clock hands back a null token, while the manual
 * clock ties the subscription to the life of the token it returns.
 */
#include "kerrow/time/clock.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

TEST(system_clock, follows_the_wall_clock_and_never_goes_back) {
    auto c = kerrow::get_system_clock();
    // The clock and the timer are one shared object, so recalibrating through either name affects
    // both.
    EXPECT_EQ(std::static_pointer_cast<kerrow::timer>(c), kerrow::get_system_timer());
    kerrow::recalibrate_timer(*c);
    // Calibrated: within a second of the wall clock (a wrong offset is off by
    // the machine's uptime or by decades).
    EXPECT_LT(std::llabs((c->now() - kerrow::time::now()).count()), 1000000000LL);
    kerrow::timedelta last = c->monotonic();
    for (int i = 0; i < 1000; ++i) {
        kerrow::timedelta m = c->monotonic();
        ASSERT_GE(m, last);
        last = m;
    }
    EXPECT_EQ(c->on_advance([] {}), nullptr);
}

TEST(manual_clock, moves_only_when_told_and_tells_subscribers) {
    kerrow::manual_clock c(kerrow::time::from_seconds(1000));
    EXPECT_EQ(c.now(), kerrow::time::from_seconds(1000));
    EXPECT_EQ(c.monotonic(), kerrow::timedelta::zero());

    int calls = 0;
    auto token = c.on_advance([&] { ++calls; });
    int dropped_calls = 0;
    c.on_advance([&] { ++dropped_calls; }); // token not kept: never called

    c.advance(kerrow::timedelta::milliseconds(250));
    EXPECT_EQ(c.now(), kerrow::time::from_seconds(1000) + kerrow::timedelta::milliseconds(250));
    EXPECT_EQ(c.monotonic(), kerrow::timedelta::milliseconds(250));
    c.advance(kerrow::timedelta::seconds(-5)); // monotonic: ignored
    EXPECT_EQ(c.monotonic(), kerrow::timedelta::milliseconds(250));
    // The count is two although time moved once: the ignored step of minus five seconds still
    // notifies subscribers.
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(dropped_calls, 0);

    // Dropping the token is how a subscriber leaves; the next advance must not reach the lambda.
    token.reset();
    c.advance(kerrow::timedelta::seconds(1));
    EXPECT_EQ(calls, 2);
}

} // namespace
