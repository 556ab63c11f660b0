/*
 * Checks that code bound to a guard's flag stops running once the guard is gone, and that
 * destruction waits for holders on other threads but not for its own. The tests end the guard by
 * resetting a unique_ptr or leaving a scope, then question flags copied out earlier, which may
 * outlive it. Promises and joins order the threads.
 */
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
    // The flag is fetched on the main thread while the closure is built, so the new thread never
    // reads the guard pointer that is reset below.
    std::thread holder([&, flag = guard->get_flag()] {
        auto h = flag.lock();
        entered.set_value();
        leave.get_future().wait();
        std::this_thread::sleep_for(20ms);
        finished = true;
    });
    // Without this wait the reset could come before the lock, and there would be no holder to wait
    // for.
    entered.get_future().wait();
    leave.set_value();
    guard.reset(); // returns only after the holder let go
    EXPECT_TRUE(finished);
    holder.join();
}

TEST(life_guard, destruction_inside_its_own_callback_does_not_wait_for_itself) {
    auto guard = std::make_unique<kerrow::life_guard>();
    // The running call itself holds the guard here, so a destructor that waited for every holder
    // would hang.
    auto call = guard->get_flag().bind([&] { guard.reset(); });
    call();
    EXPECT_FALSE(guard);
}

} // namespace

namespace kerrow {
namespace {

TEST(life_guard, flags_read_alive_until_the_guard_is_destroyed) {
    life_guard::flag kept;
    EXPECT_FALSE(kept.alive()); // a default flag guards nothing
    {
        life_guard guard;
        kept = guard.get_flag();
        life_guard::flag copy = kept;
        EXPECT_TRUE(kept.alive());
        EXPECT_TRUE(copy);
    }
    EXPECT_FALSE(kept.alive());
    EXPECT_TRUE(kept.wait_for_end(std::chrono::seconds(0)));
}

TEST(life_guard, destruction_wakes_a_waiting_thread) {
    auto guard = std::make_unique<life_guard>();
    life_guard::flag f = guard->get_flag();
    EXPECT_FALSE(f.wait_for_end(std::chrono::milliseconds(1)));
    bool ended = false;
    std::thread waiter([&] { ended = f.wait_for_end(std::chrono::seconds(30)); });
    // The reset may come before the waiter has begun to wait; the result must be true in either
    // order.
    guard.reset();
    waiter.join();
    EXPECT_TRUE(ended);
}

} // namespace
} // namespace kerrow
