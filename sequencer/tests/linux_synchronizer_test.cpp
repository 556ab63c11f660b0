#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

#include "kerrow/time/clock.hpp"
#include "sequencer/synchronizer.hpp"

namespace tollary::schedule::testing {
namespace {

using kerrow::timedelta;

// The system clock shifted by an offset: a timer whose readings are far
// from CLOCK_MONOTONIC's but move at its pace.
class shifted_timer : public kerrow::timer {
public:
    explicit shifted_timer(timedelta offset) : offset_(offset) {}
    kerrow::time now() const override { return base_->now() + offset_; }

private:
    std::shared_ptr<kerrow::timer> base_ = kerrow::get_system_timer();
    timedelta offset_;
};

struct wait_case {
    char const* name;
    timedelta ahead;  // the target, from now
    timedelta margin; // the synchronizer's
    timedelta shift;  // the timer's readings from the system clock's
};

// It returns, and never before the timer reached the target: sleeping to
// the margin and spinning the rest, on the system clock and on timers far
// from the monotonic clock's readings.
TEST(linux_synchronizer, never_returns_before_the_target) {
    wait_case const cases[] = {
        {"passed", -timedelta::milliseconds(1), linux_synchronizer::default_margin, {}},
        {"now", {}, linux_synchronizer::default_margin, {}},
        {"within the margin", timedelta::microseconds(50), linux_synchronizer::default_margin, {}},
        {"past the margin", timedelta::milliseconds(2), linux_synchronizer::default_margin, {}},
        {"a take window", timedelta::milliseconds(10), linux_synchronizer::default_margin, {}},
        {"no margin", timedelta::milliseconds(3), {}, {}},
        {"a wide margin", timedelta::milliseconds(3), timedelta::milliseconds(2), {}},
        {"a timer a day ahead", timedelta::milliseconds(3), linux_synchronizer::default_margin,
         timedelta::seconds(86400)},
        {"a timer a day behind, no margin", timedelta::milliseconds(3), {}, -timedelta::seconds(86400)},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        shifted_timer timer(c.shift);
        linux_synchronizer sync(c.margin);
        for (int round = 0; round < 5; ++round) {
            kerrow::time const target = timer.now() + c.ahead;
            int const readings = sync.wait_until(timer, target);
            EXPECT_GE(timer.now(), target);
            EXPECT_GE(readings, 1);
        }
    }
}

// With no margin the sleep ends at the target itself: one reading before
// it and one after, none spent spinning.
TEST(linux_synchronizer, sleeps_the_wait_instead_of_spinning) {
    auto timer = kerrow::get_system_timer();
    linux_synchronizer sync(timedelta::zero());
    for (int round = 0; round < 5; ++round) {
        kerrow::time const target = timer->now() + timedelta::milliseconds(5);
        EXPECT_EQ(sync.wait_until(*timer, target), 2);
        EXPECT_GE(timer->now(), target);
    }
}

TEST(linux_synchronizer, target_already_passed_takes_one_reading) {
    kerrow::manual_clock timer;
    linux_synchronizer sync;
    EXPECT_EQ(sync.wait_until(timer, timer.now()), 1);
    EXPECT_EQ(sync.wait_until(timer, timer.now() - timedelta::seconds(1)), 1);
}

// A clock moved by hand is only spun on: a target an hour ahead comes when
// another thread moves the clock there, not an hour later.
TEST(linux_synchronizer, spins_on_a_clock_moved_by_hand) {
    kerrow::manual_clock timer;
    linux_synchronizer sync;
    kerrow::time const target = timer.now() + timedelta::seconds(3600);
    std::thread mover([&] { timer.advance(timedelta::seconds(3600)); });
    int const readings = sync.wait_until(timer, target);
    mover.join();
    EXPECT_GE(readings, 1);
    EXPECT_GE(timer.now(), target);
}

// The run loop polls its event loop through the margin before a moment
// only on a timer that moves by itself: on a clock moved by hand polling
// would never bring the moment closer, and the loop sleeps instead.
TEST(synchronizer, polls_the_margin_only_on_a_timer_that_moves_by_itself) {
    struct poll_case {
        char const* name;
        std::shared_ptr<synchronizer> sync;
        std::shared_ptr<kerrow::timer> timer;
        timedelta polled;
    };
    std::vector<poll_case> const cases = {
        {"system timer", std::make_shared<linux_synchronizer>(), kerrow::get_system_timer(),
         linux_synchronizer::default_margin},
        {"shifted timer", std::make_shared<linux_synchronizer>(timedelta::microseconds(80)),
         std::make_shared<shifted_timer>(timedelta::seconds(86400)), timedelta::microseconds(80)},
        {"clock moved by hand", std::make_shared<linux_synchronizer>(), std::make_shared<kerrow::manual_clock>(),
         timedelta::zero()},
        {"spinning synchronizer", std::make_shared<standard_synchronizer>(), kerrow::get_system_timer(),
         timedelta::zero()},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.sync->poll_margin(*c.timer), c.polled);
    }
}

} // namespace
} // namespace tollary::schedule::testing
