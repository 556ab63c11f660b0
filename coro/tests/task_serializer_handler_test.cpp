/*
 * Checks what becomes of coroutine steps when their serializer goes away, their handler is shut
 * down or a step throws. Steps are queued in a manual serializer and run by the test thread or by
 * a worker, so a test can place the shutdown before, during or after a given step. A dropped step
 * destroys its suspended coroutine, which the tests see by a marker on the coroutine's stack and
 * by the code after the wait not running. Further tests check that timer completions take the same
 * queue and that copied handlers compare equal.
 */
#include "manual_serializer.hpp"

#include "coro/promise.hpp"
#include "coro/spawn.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace {

using coro_test::handler;
using coro_test::manual_serializer;

// Sets its flag when destroyed: shows that a coroutine stack was unwound.
struct unwound_marker {
    // A reference, as the flag is read after the coroutine's stack, and this object with it, is
    // gone.
    bool& flag;
    ~unwound_marker() { flag = true; }
};

TEST(task_serializer_handler, serializer_gone_destroys_the_suspended_coroutine) {
    auto serializer = std::make_shared<manual_serializer>();
    handler h(serializer);
    coro::promise<void> never;
    bool unwound = false, after_wait = false, ended = false;
    std::string spawn_error;
    auto done = coro::spawn(h, [&, f = never.get_future()](coro::yield_context yield) {
        unwound_marker marker{unwound};
        f.get(yield);
        after_wait = true;
    });
    // A second serializer watches the first coroutine's future.
    auto watcher = std::make_shared<manual_serializer>();
    // Needs a serializer of its own: the first one is destroyed below, and this coroutine must
    // still be able to run afterwards to report what it saw.
    coro::spawn(handler(watcher), [&, done](coro::yield_context yield) {
        try {
            done.get(yield);
            ended = true;
        } catch (std::exception const& e) {
            spawn_error = e.what();
        }
    });
    serializer->run_all();
    watcher->run_all();
    EXPECT_FALSE(unwound);
    // Drops the last owner although h still exists, as a handler does not keep its serializer
    // alive.
    serializer.reset();
    never.set_value(); // the resumption finds no serializer and is dropped
    // The coroutine was destroyed inside set_value(), with no task run in between.
    EXPECT_TRUE(unwound);
    EXPECT_FALSE(after_wait);
    watcher->run_all();
    EXPECT_FALSE(ended);
    // The destroyed coroutine never reported an end, so its future fails just as that of a promise
    // destroyed without a result does.
    EXPECT_EQ(spawn_error, "failed to complete");
}

TEST(task_serializer_handler, steps_after_shutdown_are_dropped) {
    auto serializer = std::make_shared<manual_serializer>();
    handler h(serializer);
    coro::promise<void> go;
    bool unwound = false, after_wait = false, started_late = false;
    coro::spawn(h, [&, f = go.get_future()](coro::yield_context yield) {
        unwound_marker marker{unwound};
        f.get(yield);
        after_wait = true;
    });
    serializer->run_all();
    go.set_value(); // queued before shutdown, runs after it
    // Returns although a step is still queued: it waits for running steps, not for queued ones,
    // which on this one thread could never finish.
    h.shutdown();
    coro::spawn(h, [&](coro::yield_context) { started_late = true; });
    serializer->run_all();
    EXPECT_TRUE(unwound);
    EXPECT_FALSE(after_wait);
    EXPECT_FALSE(started_late);
}

TEST(task_serializer_handler, shutdown_waits_for_the_running_step) {
    auto serializer = std::make_shared<manual_serializer>();
    handler h(serializer);
    std::mutex m;
    std::condition_variable cv;
    bool entered = false, shutdown_called = false;
    // Atomic because the worker, the stopper and the test thread use them without the mutex; the
    // two flags above are guarded by m.
    std::atomic<bool> step_finished{false}, shutdown_returned{false}, finished_before_return{false};

    coro::spawn(h, [&](coro::yield_context) {
        std::unique_lock<std::mutex> lock(m);
        entered = true;
        cv.notify_all();
        // Holds the step open until the stopper is about to call shutdown(), so that the two
        // overlap.
        cv.wait(lock, [&] { return shutdown_called; });
        lock.unlock();
        // Gives a shutdown that does not wait the chance to return too early.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        // False if shutdown() came back while this step was still running.
        finished_before_return = !shutdown_returned;
        step_finished = true;
    });
    std::thread worker([&] { serializer->run_until_stopped(); });
    {
        std::unique_lock<std::mutex> lock(m);
        // Without this wait the shutdown could come before the step starts, which would then be
        // dropped and never set its flags.
        cv.wait(lock, [&] { return entered; });
    }
    std::thread stopper([&] {
        {
            std::lock_guard<std::mutex> lock(m);
            shutdown_called = true;
        }
        cv.notify_all();
        h.shutdown();
        shutdown_returned = true;
        EXPECT_TRUE(step_finished);
    });
    stopper.join();
    EXPECT_TRUE(finished_before_return);

    bool late = false;
    coro::spawn(h, [&](coro::yield_context) { late = true; });
    // The worker empties the queue before it returns, so a late step that had been let through
    // would have run by the time of the join.
    serializer->stop();
    worker.join();
    EXPECT_FALSE(late);
}

TEST(task_serializer_handler, a_throwing_step_gives_its_count_back) {
    auto serializer = std::make_shared<manual_serializer>();
    handler h(serializer);
    h.dispatch([] { throw std::runtime_error("step failed"); });
    // The exception passes through the handler's wrapper to whoever runs the task, so the running
    // count has to be restored during unwinding.
    EXPECT_THROW(serializer->run_one(), std::runtime_error);
    h.shutdown(); // would wait for ever if the count were kept
    bool ran = false;
    h.dispatch([&] { ran = true; });
    serializer->run_all();
    EXPECT_FALSE(ran);
}

TEST(task_serializer_handler, io_completions_resume_through_the_serializer) {
    boost::asio::io_context io;
    auto serializer = std::make_shared<manual_serializer>();
    handler h(serializer);
    bool fired = false;
    coro::spawn(h, [&](coro::yield_context yield) {
        boost::asio::steady_timer timer(io, std::chrono::milliseconds(1));
        // The completion goes to the executor of the yield's handler, so the loop's thread merely
        // queues the resumption and does not run the coroutine.
        timer.async_wait(yield);
        fired = true;
    });
    serializer->run_all(); // starts the wait
    io.run();              // the timer completes, its resumption is queued
    EXPECT_FALSE(fired);
    EXPECT_EQ(serializer->pending(), 1u);
    serializer->run_all();
    EXPECT_TRUE(fired);
}

TEST(task_serializer_handler, copies_share_one_executor) {
    auto serializer = std::make_shared<manual_serializer>();
    handler a(serializer);
    handler b = a;
    // Built from the same serializer but not copied from a, so it has an executor of its own and
    // compares unequal.
    handler c(serializer);
    EXPECT_TRUE(a.get_executor() == b.get_executor());
    EXPECT_FALSE(a.get_executor() == c.get_executor());
}

TEST(task_serializer_handler, shutdown_inside_its_own_step_returns_at_once) {
    auto serializer = std::make_shared<manual_serializer>();
    handler h(serializer);
    coro::promise<void> go;
    bool returned = false, after_wait = false, other_started = false;
    // Runs the steps on a thread of its own, so that a shutdown waiting for
    // itself shows as a time-out instead of hanging the test binary.
    coro::spawn(h, [&, f = go.get_future()](coro::yield_context yield) {
        // This step counts as running, so a shutdown that waited for all running steps would wait
        // for its own caller.
        h.shutdown();
        returned = true;
        // The current step may go on after the shutdown, up to its next wait; the resumption from
        // that wait is then dropped.
        f.get(yield);
        after_wait = true;
    });
    coro::spawn(h, [&](coro::yield_context) { other_started = true; });
    std::promise<void> ran;
    std::thread runner([&] {
        serializer->run_all();
        ran.set_value();
    });
    auto const status = ran.get_future().wait_for(std::chrono::seconds(10));
    if (status != std::future_status::ready) {
        ADD_FAILURE() << "shutdown inside its own step waited for itself";
        // The runner is stuck for good at this point, so it can be neither joined nor destroyed;
        // ending the process is the one way out.
        std::abort();
    }
    runner.join();
    EXPECT_TRUE(returned);
    EXPECT_FALSE(other_started); // queued before, dropped after the shutdown
    go.set_value();
    serializer->run_all();
    EXPECT_FALSE(after_wait);
}

} // namespace
