#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include "kerrow/core/life_guard.hpp"

namespace {

using namespace std::chrono_literals;

TEST(life_guard, bound_code_runs_only_while_the_guard_lives) {
    auto guard = std::make_unique<kerrow::life_guard>();
    int runs = 0;
    auto call = guard->get_flag().bind([&](int n) { runs += n; });
    call(2);
    EXPECT_EQ(runs, 2);
    EXPECT_TRUE(guard->get_flag().alive());
    kerrow::life_guard::flag kept = guard->get_flag();
    guard.reset();
    call(5);
    EXPECT_EQ(runs, 2);
    EXPECT_FALSE(kept.alive());
    EXPECT_FALSE(kept.lock());
    EXPECT_FALSE(kerrow::life_guard::flag().lock());
}

TEST(life_guard, destruction_waits_for_a_running_holder_on_another_thread) {
    auto guard = std::make_unique<kerrow::life_guard>();
    std::promise<void> entered, leave;
    std::atomic<bool> finished{false};
    std::thread holder([&, flag = guard->get_flag()] {
        auto h = flag.lock();
        entered.set_value();
        leave.get_future().wait();
        std::this_thread::sleep_for(20ms);
        finished = true;
    });
    entered.get_future().wait();
    leave.set_value();
    guard.reset(); // returns only after the holder let go
    EXPECT_TRUE(finished);
    holder.join();
}

TEST(life_guard, destruction_inside_its_own_callback_does_not_wait_for_itself) {
    auto guard = std::make_unique<kerrow::life_guard>();
    auto call = guard->get_flag().bind([&] { guard.reset(); });
    call();
    EXPECT_FALSE(guard);
}

} // namespace
