#include "plexogateway/connection_slots.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <thread>
#include <vector>

namespace {

using plexogateway::connection_slots;

// Accept threads of several ports letting connections in at once: however
// their steps interleave, exactly the cap of them gets in.
TEST(connection_slots, threads_taking_at_once_never_pass_the_cap) {
    constexpr std::size_t cap = 256;
    constexpr int threads = 8;
    constexpr int rounds = 200;
    for (int round = 0; round < rounds; ++round) {
        connection_slots slots(cap);
        std::atomic<std::size_t> taken{0};
        std::barrier start(threads);
        std::vector<std::thread> ports;
        for (int t = 0; t < threads; ++t)
            ports.emplace_back([&] {
                start.arrive_and_wait();
                for (std::size_t k = 0; k < cap; ++k)
                    if (slots.try_take()) ++taken;
            });
        for (auto& p : ports) p.join();
        ASSERT_EQ(taken.load(), cap) << "round " << round;
        ASSERT_EQ(slots.count(), cap);
    }
}

TEST(connection_slots, a_slot_given_back_lets_the_next_in_and_take_counts_past_the_cap) {
    connection_slots slots(2);
    EXPECT_TRUE(slots.try_take());
    EXPECT_TRUE(slots.try_take());
    EXPECT_FALSE(slots.try_take());
    EXPECT_EQ(slots.count(), 2u);
    // An outgoing connection: counted, never refused.
    slots.take();
    EXPECT_EQ(slots.count(), 3u);
    slots.give_back();
    EXPECT_FALSE(slots.try_take());
    slots.give_back();
    EXPECT_TRUE(slots.try_take());
    EXPECT_EQ(slots.count(), 2u);
}

} // namespace
