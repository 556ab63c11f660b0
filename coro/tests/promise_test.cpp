/*
 * Checks what a coroutine waiting on a future sees when a value or an exception is stored or the
 * producer ends, and how many steps that takes. In the tests built on the fixture, spawning and
 * resuming put tasks into a manual serializer, and nothing runs until the test calls run_one or
 * run_all on its own thread. The number of tasks run and the state seen between two calls
 * therefore show where a coroutine suspended. The remaining tests need no coroutine: they register
 * callbacks on the promise's shared state, or look at its result slot and chunk cache directly.
 */
#include "manual_serializer.hpp"

#include "coro/promise.hpp"
#include "coro/spawn.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using coro_test::handler;
using coro_test::manual_serializer;

class serialized : public testing::Test {
protected:
    std::shared_ptr<manual_serializer> serializer = std::make_shared<manual_serializer>();
    // Must stay declared after serializer: members are initialised in declaration order, and this
    // initialiser reads that pointer.
    handler h{serializer};
};

// What a waiting coroutine saw when get() returned or threw.
struct outcome {
    // While this is false and error is empty, the coroutine has not started or is still suspended;
    // the tests use that to tell waiting from failing.
    bool returned = false;
    std::string value;
    std::string error;
};

// Spawns a coroutine that makes one get() and records its end in out. The future is captured by
// copy, but out by reference, so the caller's outcome must live until the coroutine has ended.
coro::future<void> wait_for(handler const& h, coro::future<std::string> f, outcome& out) {
    return coro::spawn(h, [f, &out](coro::yield_context yield) {
        try {
            out.value = f.get(yield);
            // Set after the assignment, so that it stays false when get() throws.
            out.returned = true;
        } catch (std::exception const& e) {
            // Catching std::exception lets the coroutine library's forced unwinding through, as
            // its exception type does not derive from it; swallowing that would break the
            // destruction of a suspended coroutine.
            out.error = e.what();
        }
    });
}

TEST_F(serialized, coroutine_does_not_start_inside_spawn) {
    bool ran = false;
    coro::spawn(h, [&](coro::yield_context) { ran = true; });
    EXPECT_FALSE(ran);
    // The body never waits, so its start is the one task there is.
    EXPECT_EQ(serializer->run_all(), 1);
    EXPECT_TRUE(ran);
    // The serializer keeps the names of tasks that have already run, so this sees the start
    // although the queue is empty by now.
    EXPECT_EQ(serializer->names(), std::vector<std::string>{"dispatch a coroutine callback"});
}

TEST_F(serialized, stored_value_still_passes_once_through_the_serializer) {
    coro::promise<std::string> p;
    p.set_value("ready");
    outcome out;
    wait_for(h, p.get_future(), out);
    ASSERT_TRUE(serializer->run_one()); // start: registers and suspends
    EXPECT_FALSE(out.returned);
    // The resumption was queued by the wait itself, since the value was there before the coroutine
    // started.
    EXPECT_EQ(serializer->pending(), 1u);
    ASSERT_TRUE(serializer->run_one());
    EXPECT_TRUE(out.returned);
    EXPECT_EQ(out.value, "ready");
}

// A coroutine waits on p1, then p2; p1 is stored after it waits. What p2's
// store shares with p1's decides whether taking p2 costs a second step.
TEST_F(serialized, results_of_one_store_batch_resume_a_waiter_once) {
    // Says when p2 is stored relative to the batch that stores p1. The first two values put both
    // stores into one outer batch; the other three do not.
    enum class second { same_batch, after_a_nested_batch, no_batch, another_batch, before_waiting_in_a_batch };
    struct case_ {
        char const* name;
        second how;
        // Tasks run after the stores until both values are taken, not counting the task that
        // started the coroutine.
        int steps;
    };
    for (case_ c : {case_{"same batch", second::same_batch, 1},
                    case_{"same batch, a nested one between", second::after_a_nested_batch, 1},
                    case_{"outside any batch", second::no_batch, 2},
                    case_{"another batch", second::another_batch, 2},
                    case_{"a batch before the wait", second::before_waiting_in_a_batch, 2}}) {
        SCOPED_TRACE(c.name);
        coro::promise<std::string> p1, p2;
        if (c.how == second::before_waiting_in_a_batch) {
            // Lives to the end of this block, so p2 is stored inside a batch, but one that is over
            // before the coroutine starts.
            coro::store_batch early;
            p2.set_value("2");
        }
        std::vector<std::string> got;
        // Captures this iteration's promises and vector by reference, so the coroutine has to end
        // within the iteration; the second run_all sees to that.
        coro::spawn(h, [&](coro::yield_context yield) {
            got.push_back(p1.get_future().get(yield));
            got.push_back(p2.get_future().get(yield));
        });
        ASSERT_EQ(serializer->run_all(), 1); // start: waits on p1
        {
            coro::store_batch batch;
            p1.set_value("1");
            // The inner batch begins and ends before p2 is stored. The expected single step shows
            // that its end does not close the outer batch.
            if (c.how == second::after_a_nested_batch) {
                coro::store_batch nested;
            }
            if (c.how == second::same_batch || c.how == second::after_a_nested_batch)
                p2.set_value("2");
        }
        if (c.how == second::no_batch)
            p2.set_value("2");
        if (c.how == second::another_batch) {
            coro::store_batch other;
            p2.set_value("2");
        }
        EXPECT_TRUE(got.empty()) << "resumed inside the store";
        // With both stores in one batch, the step that takes "1" goes on to take "2". Otherwise it
        // suspends on p2 and queues a second task, which run_all counts too, giving 2.
        EXPECT_EQ(serializer->run_all(), c.steps);
        EXPECT_EQ(got, (std::vector<std::string>{"1", "2"}));
    }
}

// The batch belongs to the step its store resumed: once the coroutine has
// waited for something else, a result of that batch takes a step again.
TEST_F(serialized, a_batch_result_read_in_a_later_step_passes_the_serializer_again) {
    coro::promise<std::string> p1, p2, p3;
    std::vector<std::string> got;
    coro::spawn(h, [&](coro::yield_context yield) {
        // The wait on p3 sits between the two promises that are stored together, so p2 is read one
        // step after the one its batch resumed.
        for (auto* p : {&p1, &p3, &p2})
            got.push_back(p->get_future().get(yield));
    });
    serializer->run_all();
    {
        coro::store_batch batch;
        p1.set_value("1");
        p2.set_value("2");
    }
    EXPECT_EQ(serializer->run_all(), 1); // takes p1, waits on p3
    p3.set_value("3");
    // A single task, not run_all, so that the state between taking p3 and taking p2 can be
    // checked: "2" is stored but not yet in got.
    ASSERT_TRUE(serializer->run_one()); // takes p3, waits on the stored p2
    EXPECT_EQ(got, (std::vector<std::string>{"1", "3"}));
    EXPECT_EQ(serializer->run_all(), 1);
    EXPECT_EQ(got, (std::vector<std::string>{"1", "3", "2"}));
}

TEST_F(serialized, value_stored_while_waiting_resumes_in_a_later_task) {
    coro::promise<std::string> p;
    outcome out;
    wait_for(h, p.get_future(), out);
    serializer->run_all();
    EXPECT_FALSE(out.returned);
    p.set_value("late");
    EXPECT_FALSE(out.returned) << "resumed inside the store";
    EXPECT_EQ(serializer->run_all(), 1);
    EXPECT_EQ(out.value, "late");
}

TEST_F(serialized, promise_destroyed_while_waiting_gives_no_result) {
    // Optional, so that the promise can be destroyed in mid-test while the coroutine waits on its
    // future.
    std::optional<coro::promise<std::string>> p(std::in_place);
    outcome out;
    wait_for(h, p->get_future(), out);
    serializer->run_all();
    p.reset();
    // Destroying the promise queues the resumption and does not run it, so the waiter has heard
    // nothing yet.
    EXPECT_EQ(out.error, "");
    serializer->run_all();
    EXPECT_FALSE(out.returned);
    EXPECT_EQ(out.error, "failed to complete");
}

TEST_F(serialized, producer_gone_before_waiting) {
    struct case_ {
        bool store;
        bool returned;
        char const* error;
    };
    for (case_ c : {case_{true, true, ""}, case_{false, false, "failed to complete"}}) {
        // Declared outside the block so that it outlives the promise; a stored value must stay
        // reachable through it, and a missing one must give an error instead of an endless wait.
        coro::future<std::string> f;
        {
            coro::promise<std::string> p;
            if (c.store)
                p.set_value("kept");
            f = p.get_future();
        }
        outcome out;
        wait_for(h, f, out);
        serializer->run_all();
        EXPECT_EQ(out.returned, c.returned);
        EXPECT_EQ(out.error, c.error);
        if (c.store) {
            EXPECT_EQ(out.value, "kept");
        }
    }
}

// A default-constructed future never had a producer; waiting on it ends with the same error as a
// producer that went away without storing.
TEST_F(serialized, future_without_result_slot_throws_no_result) {
    outcome out;
    wait_for(h, coro::future<std::string>(), out);
    serializer->run_all();
    EXPECT_EQ(out.error, "failed to complete");
}

TEST(promise, second_store_replaces_the_first_and_callbacks_run_once) {
    coro::promise<int> p;
    int calls = 0;
    // The first store uses the callback up, so the second one replaces the value without calling
    // it again and calls stays 1.
    p.data()->on_ready([&] { ++calls; });
    p.set_value(1);
    p.set_value(2);
    EXPECT_EQ(calls, 1);
    auto result = p.data()->result;
    EXPECT_EQ(*result->value, 2);
    // Registered after a store: runs at once.
    p.data()->on_ready([&] { ++calls; });
    EXPECT_EQ(calls, 2);
}

// A state and its result slot come from one allocation, each part with
// owners of its own: either part may end first, and the other stays whole
// (the sanitized build sees a use after the end, or a leak).
TEST(promise, state_and_slot_end_in_either_order) {
    {
        coro::promise<std::string> p;
        { auto f = p.get_future(); }
        p.set_value(std::string(100, 's')); // beyond the short-string buffer
        EXPECT_EQ(p.data()->result->value->size(), 100u);
    } // the state ends and takes the slot along
    // Owns the slot alone once the promise is gone, while the weak pointer below watches the state
    // without keeping it alive.
    std::shared_ptr<coro::_field_container<std::string>> slot;
    std::weak_ptr<coro::promise_data<std::string>> state;
    {
        coro::promise<std::string> p;
        p.set_value(std::string(100, 'k'));
        slot = p.data()->result;
        state = p.data();
    }
    EXPECT_TRUE(state.expired());
    // The mutex is part of the slot, so it is still valid after the state has ended. The lock is
    // declared after slot and so is released before slot lets go of it.
    std::lock_guard<std::mutex> lock(slot->mutex);
    EXPECT_TRUE(slot->ready);
    EXPECT_EQ(*slot->value, std::string(100, 'k'));
}

// A promise's chunk, once both parts ended, waits in its thread's cache
// for the next promise; a thread's cache is its own. In an AddressSanitizer
// build a chunk waiting there is poisoned, so a late use is still caught.
TEST(promise, an_ended_chunk_is_taken_again_by_the_threads_next_promise) {
    using cache = coro::detail::chunk_cache<64>;
    void* const first = cache::take();
    cache::give(first);
    EXPECT_EQ(cache::take(), first) << "the chunk given back is the next one taken";
    // Given back before the other thread starts, so a cache shared between threads could hand this
    // very chunk out there.
    cache::give(first);
    void* other = nullptr;
    std::thread([&] {
        other = cache::take();
        cache::give(other);
    }).join();
    EXPECT_NE(other, first) << "another thread's cache does not hold this thread's chunk";
#if defined(__SANITIZE_ADDRESS__)
    EXPECT_TRUE(__asan_address_is_poisoned(first));
    // The volatile read keeps the compiler from dropping an access whose result is unused.
    EXPECT_DEATH(static_cast<void>(*static_cast<volatile char*>(first)), "use-after-poison");
#endif
    EXPECT_EQ(cache::take(), first);
    cache::give(first);
}

TEST(promise, callbacks_run_in_registration_order_outside_the_lock) {
    coro::promise<void> p;
    std::vector<int> order;
    // Captures i by value: the callbacks run after the loop, when the variable no longer exists.
    for (int i = 0; i < 3; ++i)
        p.data()->on_ready([&, i] {
            order.push_back(i);
            // Taking the state's lock here would deadlock if it were held.
            std::lock_guard<std::mutex> lock(p.data()->mutex);
        });
    p.set_value();
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
}

TEST(promise, on_ready_of_a_gone_state_runs_at_once) {
    std::weak_ptr<coro::promise_data<int>> gone;
    {
        coro::promise<int> p;
        gone = p.data();
    }
    bool ran = false;
    // With no state left to keep the callback, it has to run inside this call, or whoever
    // registered it would wait for ever.
    coro::promise_data<int>::on_ready(gone, [&] { ran = true; });
    EXPECT_TRUE(ran);
}

TEST_F(serialized, exception_after_value_is_rethrown) {
    coro::promise<std::string> p;
    p.set_value("v");
    // Replaces the outcome although a value was stored first: get() throws "broken" and does not
    // return "v".
    p.set_exception(std::make_exception_ptr(std::runtime_error("broken")));
    outcome out;
    wait_for(h, p.get_future(), out);
    serializer->run_all();
    EXPECT_FALSE(out.returned);
    EXPECT_EQ(out.error, "broken");
}

TEST_F(serialized, stored_exception_is_the_same_object) {
    coro::promise<void> p;
    auto thrown = std::make_exception_ptr(std::runtime_error("same"));
    p.set_exception(thrown);
    bool same = false;
    coro::spawn(h, [&, f = p.get_future()](coro::yield_context yield) {
        try {
            f.get(yield);
        } catch (std::runtime_error const& e) {
            // Rethrows the original while e is still being handled, so both references are valid
            // when their addresses are compared. Equal messages would not tell a copy from the
            // same object.
            try {
                std::rethrow_exception(thrown);
            } catch (std::runtime_error const& original) {
                same = &e == &original;
            }
        }
    });
    serializer->run_all();
    EXPECT_TRUE(same);
}

TEST_F(serialized, spawn_future_reports_end_and_exceptions) {
    auto ok = coro::spawn(h, [](coro::yield_context) {});
    auto bad = coro::spawn(h, [](coro::yield_context) { throw std::runtime_error("fn failed"); });
    // Its future is discarded, so nobody can receive the exception; it must not escape through
    // run_all either.
    coro::spawn(h, [](coro::yield_context) { throw std::runtime_error("nobody hears this"); });
    std::string ok_seen, bad_seen;
    coro::spawn(h, [&](coro::yield_context yield) {
        // Queued last, this coroutine starts after the others have ended, so it reads outcomes
        // that are already stored.
        ok.get(yield);
        ok_seen = "ended";
        try {
            bad.get(yield);
        } catch (std::exception const& e) {
            bad_seen = e.what();
        }
    });
    serializer->run_all();
    EXPECT_EQ(ok_seen, "ended");
    EXPECT_EQ(bad_seen, "fn failed");
}

TEST_F(serialized, child_spawned_from_a_yield_uses_the_same_handler) {
    std::vector<std::string> steps;
    coro::spawn(h, [&](coro::yield_context yield) {
        // Queues the child instead of entering it, which is why "parent" is logged first.
        auto child = coro::spawn(yield, [&](coro::yield_context) { steps.push_back("child"); });
        steps.push_back("parent");
        child.get(yield);
        steps.push_back("joined");
    });
    serializer->run_all();
    EXPECT_EQ(steps, (std::vector<std::string>{"parent", "child", "joined"}));
    for (auto const& name : serializer->names())
        EXPECT_EQ(name, "dispatch a coroutine callback");
    // The parent's start, the child's start and the parent's resumption after the join make at
    // least three.
    EXPECT_GE(serializer->names().size(), 3u);
}

TEST_F(serialized, steps_of_several_coroutines_run_in_queue_order) {
    std::vector<std::string> log;
    coro::promise<void> go;
    for (char const* name : {"a", "b", "c"})
        coro::spawn(h, [&, name, f = go.get_future()](coro::yield_context yield) {
            log.push_back(std::string(name) + "1");
            f.get(yield);
            log.push_back(std::string(name) + "2");
        });
    serializer->run_all();
    // One store resumes three waiters. They registered in the order a, b, c, and their resumptions
    // are queued in that order.
    go.set_value();
    serializer->run_all();
    EXPECT_EQ(log, (std::vector<std::string>{"a1", "b1", "c1", "a2", "b2", "c2"}));
}

} // namespace
