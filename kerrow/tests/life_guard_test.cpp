#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include "kerrow/core/life_guard.hpp"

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
    guard.reset();
    waiter.join();
    EXPECT_TRUE(ended);
}

} // namespace
} // namespace kerrow
