/*
 * Checks the blocking rules of the two-lane message queue: when a put or get sleeps, what wakes
 * it, and in which order messages leave. The blocking calls run on a second thread through
 * std::async, while the test thread checks that they hang, changes the queue and then expects them
 * to finish. Each queue is declared before the futures that use it, because the destructor of such
 * a future waits for its call to end.
 */
#include "plexogateway/messagequeue.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

namespace {

using namespace plexogateway;
using namespace std::chrono_literals;

message_ptr make(std::string text, bool low = false) {
    auto m = std::make_shared<message>(std::move(text), make_extractlist());
    m->set_low_priority(low);
    return m;
}

// Whether the call is still blocked after a short while.
template <class F>
bool blocks(std::future<F>& f) {
    // Needs a future made with std::launch::async; a deferred one would report deferred and count
    // as not blocked. A timeout only shows that the call has not ended within 150 ms, so the tests
    // also check that it ends once released.
    return f.wait_for(150ms) == std::future_status::timeout;
}

TEST(messagequeue, a_lane_holds_capacity_plus_one_and_a_full_lane_blocks_every_put) {
    struct row {
        char const* name;
        bool fill_low;
        bool next_low;
    };
    for (row r : {row{"normal lane, normal put", false, false}, row{"low lane, normal put", true, false},
                  row{"normal lane, low put", false, true}}) {
        messagequeue q(2);
        // Capacity 2 takes three messages in one lane without blocking, m0 to m2; the fourth put
        // has to wait for the get below, whichever lane it aims at.
        for (int i = 0; i < 3; ++i) q.put(make("m" + std::to_string(i), r.fill_low));
        auto fourth = std::async(std::launch::async, [&] { q.put(make("next", r.next_low)); });
        EXPECT_TRUE(blocks(fourth)) << r.name;
        EXPECT_EQ(q.get()->msg(), "m0") << r.name;
        EXPECT_EQ(fourth.wait_for(5s), std::future_status::ready) << r.name;
    }
}

TEST(messagequeue, normal_messages_leave_first_and_each_lane_in_order) {
    messagequeue q(10);
    q.put(make("low1", true));
    q.put(make("n1"));
    q.put(make("low2", true));
    q.put(make("n2"));
    std::string order;
    while (!q.empty()) order += q.get()->msg() + " ";
    EXPECT_EQ(order, "n1 n2 low1 low2 ");
}

TEST(messagequeue, get_waits_for_a_put_from_another_thread) {
    messagequeue q(2);
    auto got = std::async(std::launch::async, [&] { return q.get()->msg(); });
    EXPECT_TRUE(blocks(got));
    q.put(make("hello"));
    EXPECT_EQ(got.get(), "hello");
}

// Ping-pong between two threads: nearly every put meets a get that is
// about to sleep or asleep, where a lost wake-up would hang the exchange.
TEST(messagequeue, every_hand_off_to_a_waiting_get_arrives_in_order) {
    // One message at a time goes round, so capacity 4 is never reached and the only waits are
    // those of the gets.
    messagequeue there(4);
    messagequeue back(4);
    constexpr int rounds = 20000;
    std::thread echo([&] {
        try {
            for (int i = 0; i < rounds; ++i) back.put(there.get());
        } catch (messagequeue_interrupted const&) {
        }
    });
    auto exchange = std::async(std::launch::async, [&] {
        for (int i = 0; i < rounds; ++i) {
            there.put(make(std::to_string(i)));
            // A wrong reply ends the exchange with its round number, which then differs from
            // rounds in the check below.
            if (back.get()->msg() != std::to_string(i)) return i;
        }
        return rounds;
    });
    bool const done = exchange.wait_for(60s) == std::future_status::ready;
    EXPECT_TRUE(done) << "a hand-off was lost";
    // After a lost hand-off both threads would sleep forever. Shutting both queues down makes
    // their gets throw, so that exchange.get() and echo.join() can return.
    if (!done) {
        there.shut_down();
        back.shut_down();
    }
    try {
        EXPECT_EQ(exchange.get(), rounds);
    } catch (messagequeue_interrupted const&) {
    }
    echo.join();
}

TEST(messagequeue, shut_down_wakes_get_and_put_and_is_final) {
    messagequeue q(1);
    auto waiting_get = std::async(std::launch::async, [&] { q.get(); });
    EXPECT_TRUE(blocks(waiting_get));
    q.shut_down();
    try {
        waiting_get.get();
        FAIL() << "get returned";
    } catch (messagequeue_interrupted const& e) {
        EXPECT_STREQ(e.what(), "MessageQueue interrupted");
    }

    messagequeue full(1);
    full.put(make("a"));
    full.put(make("b"));
    auto waiting_put = std::async(std::launch::async, [&] { full.put(make("c")); });
    EXPECT_TRUE(blocks(waiting_put));
    full.shut_down();
    // Ready only says that the put has ended. The future is not read, so the test leaves open
    // whether it returned or threw.
    EXPECT_EQ(waiting_put.wait_for(5s), std::future_status::ready);
    EXPECT_THROW(full.get(), messagequeue_interrupted) << "later gets throw although messages are queued";
    // The lane was full, yet this put must neither block nor throw after the shutdown.
    full.put(make("d"));
    full.clear();
    EXPECT_TRUE(full.empty());
}

TEST(messagequeue, clear_wakes_no_blocked_put_but_takes_new_ones) {
    messagequeue q(1);
    q.put(make("a"));
    q.put(make("b"));
    auto blocked = std::async(std::launch::async, [&] { q.put(make("c")); });
    EXPECT_TRUE(blocks(blocked));
    q.clear();
    EXPECT_TRUE(q.empty());
    // The lane is empty again, so this put passes at once while the earlier one sleeps on. It is
    // the next get that wakes the sleeper, and "c" therefore leaves after "new".
    q.put(make("new"));
    EXPECT_TRUE(blocks(blocked)) << "clear woke the put";
    EXPECT_EQ(q.get()->msg(), "new");
    EXPECT_EQ(blocked.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(q.get()->msg(), "c");
}

} // namespace
