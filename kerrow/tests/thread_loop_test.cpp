/*
 * Checks loops that run on a thread of their own, interruptible sleep, per-thread scheduling
 * settings and a small thread pool. A loop is shared between the runner's thread, which calls
 * begin, iterate and end in that order, and the test, which watches it through a mutex or atomics.
 * Destroying a running runner stops the loop and joins its thread, so results read after the inner
 * block are final. The scheduling tests change a thread made for the purpose, because a new policy
 * or nice value would otherwise stay with the test runner.
 */
#include "kerrow/async/thread_loop.hpp"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "kerrow/async/simple_thread_pool.hpp"
#include "kerrow/async/thread_name.hpp"

namespace {

using kerrow::timedelta;
namespace kt = kerrow::thread;

// The limit is in bytes, not characters. "fourteen bytes" plus the two-byte character makes 16; a
// cut at 15 would leave half a character, so the whole of it goes and 14 bytes remain. A name of
// exactly 15 stays as it is.
TEST(thread_name, kernel_keeps_fifteen_bytes_cut_between_characters) {
    struct {
        char const* given;
        char const* kept;
    } const cases[] = {
        {"persist loop", "persist loop"},
        {"queue status logging loop", "queue status lo"},
        {"exactly fifteen", "exactly fifteen"},
        {"fourteen bytes\xC3\xA9", "fourteen bytes"}, // a two-byte character over the limit
        {"", ""},
    };
    for (auto const& c : cases) EXPECT_EQ(kt::kernel_thread_name(c.given), c.kept) << c.given;
}

// Records what the runner calls, and on which thread.
class recording_loop : public kt::looping_function_with_sleep {
public:
    explicit recording_loop(std::int64_t interval_ms, int throw_every = 0)
        : looping_function_with_sleep(interval_ms), throw_every_(throw_every) {}

    // The name is read here, on the loop's own thread, which shows that the thread was named
    // before begin ran.
    void begin(kt::thread_handle const& self) override {
        looping_function_with_sleep::begin(self);
        std::lock_guard lock(mutex_);
        steps_.push_back("begin");
        name_ = kt::get_current_thread_name();
    }
    void iterate() override {
        int n;
        {
            std::lock_guard lock(mutex_);
            // Repeats collapse into one entry, so tests can compare the step list however often
            // the loop ran. back() relies on begin having added an entry first.
            if (steps_.back() != "iterate") steps_.push_back("iterate");
            n = ++iterations_;
        }
        cv_.notify_all();
        // Thrown after the lock is released and the waiters are told, so a failing iteration still
        // counts. With throw_every_ at 2, iterations 2, 4 and 6 throw; with 0 none does, and
        // testing it first avoids a division by zero.
        if (throw_every_ && n % throw_every_ == 0) throw std::runtime_error("iterate boom");
    }
    void end() override {
        std::lock_guard lock(mutex_);
        steps_.push_back("end");
    }

    void wait_for_iterations(int n) {
        std::unique_lock lock(mutex_);
        cv_.wait(lock, [&] { return iterations_ >= n; });
    }
    std::vector<std::string> steps() {
        std::lock_guard lock(mutex_);
        return steps_;
    }
    std::string name() {
        std::lock_guard lock(mutex_);
        return name_;
    }

private:
    int const throw_every_;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<std::string> steps_;
    std::string name_;
    int iterations_ = 0;
};

TEST(scoped_thread_loop_runner, names_the_thread_and_begins_before_the_constructor_returns) {
    auto loop = std::make_shared<recording_loop>(1);
    {
        kt::scoped_thread_loop_runner runner(loop, "queue status logging loop");
        // front() on an empty vector is undefined, so this line relies on begin having run by the
        // time the constructor returns.
        EXPECT_EQ(loop->steps().front(), "begin");
        EXPECT_EQ(loop->name(), "queue status lo");
        EXPECT_NE(runner.handle().id(), 0);
        loop->wait_for_iterations(3);
    }
    EXPECT_EQ(loop->steps(), (std::vector<std::string>{"begin", "iterate", "end"}));
}

TEST(scoped_thread_loop_runner, destruction_interrupts_a_long_sleep_and_joins) {
    // An hour between iterations: the test would hang if the stop did not
    // end the sleep.
    auto loop = std::make_shared<recording_loop>(3600 * 1000);
    std::weak_ptr<recording_loop> watch = loop;
    {
        kt::scoped_thread_loop_runner runner(loop, "sleeper");
        loop->wait_for_iterations(1);
        loop.reset(); // the runner and its thread keep it
        EXPECT_FALSE(watch.expired());
    }
    // Joined: the thread has run end and let go of the function.
    EXPECT_TRUE(watch.expired());
}

TEST(scoped_thread_loop_runner, a_throwing_iteration_is_logged_and_the_loop_goes_on) {
    auto logger = std::make_shared<kerrow::line_logger>("", 50);
    auto log = std::make_shared<kerrow::memory_log_target>();
    logger->set_log_target(log);
    kerrow::scoped_logger_context context(logger); // the runner's thread inherits it
    auto loop = std::make_shared<recording_loop>(1, 2);
    {
        kt::scoped_thread_loop_runner runner(loop, "thrower");
        // Iterations 2 and 4 throw, so the fifth is reached just if the loop survived both.
        loop->wait_for_iterations(5);
    }
    EXPECT_TRUE(log->contains("iterate boom"));
    EXPECT_TRUE(log->contains("\"thrower\""));
    EXPECT_EQ(loop->steps().back(), "end");
}

TEST(scoped_thread_loop_runner, stop_from_the_loop_itself_ends_it_without_a_self_join) {
    struct self_stopper : kt::looping_function {
        kt::scoped_thread_loop_runner* runner = nullptr;
        std::mutex mutex;
        std::condition_variable cv;
        bool ended = false;
        void iterate() override {
            std::unique_lock lock(mutex);
            // The thread may get here before the test has stored the pointer, so it waits for it.
            // stop is then called with the mutex held; end needs the same mutex, so a stop that
            // waited for the loop to finish would deadlock.
            cv.wait(lock, [&] { return runner != nullptr; });
            runner->stop();
        }
        void end() override {
            std::lock_guard lock(mutex);
            ended = true;
            cv.notify_all();
        }
    };
    auto loop = std::make_shared<self_stopper>();
    auto runner = std::make_unique<kt::scoped_thread_loop_runner>(loop, "self stop");
    {
        std::lock_guard lock(loop->mutex);
        loop->runner = runner.get();
    }
    loop->cv.notify_all();
    std::unique_lock lock(loop->mutex);
    loop->cv.wait(lock, [&] { return loop->ended; });
    EXPECT_TRUE(runner->stop_requested());
    lock.unlock();
    runner.reset(); // already detached: nothing to join
}

// sleep returns true after its full time and false when interrupted. The interrupt stays set until
// reset, so it doesn't matter whether the waker fires before or after the long sleep has begun,
// and the sleep of an hour after it returns at once.
TEST(interruptable_sleep, an_interrupt_ends_current_and_later_sleeps_until_reset) {
    kerrow::interruptable_sleep_impl sleeper;
    EXPECT_TRUE(sleeper.sleep(timedelta::milliseconds(1)));
    std::thread waker([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        sleeper.interrupt();
    });
    EXPECT_FALSE(sleeper.sleep(timedelta::max())); // would hang without the interrupt
    waker.join();
    EXPECT_TRUE(sleeper.is_interrupted());
    EXPECT_FALSE(sleeper.sleep(timedelta::seconds(3600)));
    sleeper.reset();
    EXPECT_TRUE(sleeper.sleep(timedelta::zero()));
}

// The calling thread's I/O priority (ioprio_get on its thread id).
int own_io_priority() { return static_cast<int>(::syscall(SYS_ioprio_get, 1, static_cast<int>(gettid()))); }
// Class 2, best effort, sits in the bits from 13 up and level 7, the lowest of 0 to 7, below them:
// 16384 + 7 = 16391.
constexpr int lowest_best_effort_io = 2 << 13 | 7;

// Background mode must stay one that a busy machine serves (SCHED_IDLE
// and the idle I/O class get next to nothing under load), and leaving it
// needs no privilege.
TEST(thread_background_mode, a_batch_thread_a_step_down_with_the_lowest_best_effort_io_and_back) {
    // Filled on the thread and checked after join. The -1 a policy starts with matches no real
    // one, so a step that didn't run shows up as a failure.
    struct seen {
        std::error_code background, normal;
        int policy = -1, nice_before = 0, nice = 0, io = -1;
        int policy_after = -1, io_after = -1;
    } r;
    std::thread t([&] {
        id_t const tid = static_cast<id_t>(gettid());
        r.nice_before = getpriority(PRIO_PROCESS, tid);
        r.background = kt::set_current_thread_background_mode();
        r.policy = sched_getscheduler(0);
        r.nice = getpriority(PRIO_PROCESS, tid);
        r.io = own_io_priority();
        r.normal = kt::set_current_thread_normal_mode();
        r.policy_after = sched_getscheduler(0);
        r.io_after = own_io_priority();
    });
    t.join();
    EXPECT_FALSE(r.background) << r.background.message();
    EXPECT_EQ(r.policy, SCHED_BATCH);
    // One step up, capped at 19, the highest nice value on Linux: 5 becomes 6, and 19 stays 19.
    // The value after normal mode isn't checked; taking nice down again generally needs privilege.
    EXPECT_EQ(r.nice, r.nice_before >= 19 ? 19 : r.nice_before + 1);
    EXPECT_EQ(r.io, lowest_best_effort_io);
    EXPECT_FALSE(r.normal) << r.normal.message();
    EXPECT_EQ(r.policy_after, SCHED_OTHER);
    EXPECT_NE(r.io_after, lowest_best_effort_io);
    EXPECT_EQ(sched_getscheduler(0), SCHED_OTHER); // only that thread
    EXPECT_NE(own_io_priority(), lowest_best_effort_io);
}

TEST(thread_below_normal_priority, raises_the_nice_value_of_the_calling_thread_alone) {
    int before = 0, after = 0;
    std::error_code ec;
    std::thread t([&] {
        // On Linux a nice value belongs to a thread, and getpriority accepts a thread id where
        // POSIX speaks of a process.
        before = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
        ec = kt::set_current_thread_below_normal_priority();
        after = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
    });
    int const own = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
    // Joined before the skip below, which returns from the test: destroying a thread that is still
    // joinable would end the process.
    t.join();
    if (before >= 19) GTEST_SKIP() << "already at the lowest priority";
    EXPECT_FALSE(ec) << ec.message();
    EXPECT_EQ(after, before + 1);
    EXPECT_EQ(getpriority(PRIO_PROCESS, static_cast<id_t>(gettid())), own); // only that thread
}

// The nice value and the policy must survive the call: it only moves the
// slice (a kernel that keeps no slice for normal threads reports 0).
TEST(thread_slice, asks_for_a_slice_and_keeps_nice_value_and_policy) {
    using std::chrono::milliseconds;
    struct result {
        std::error_code ec;
        int nice_before = 0, nice_after = 0, policy = -1;
        std::chrono::nanoseconds reported_before{}, reported_after{};
    };
    auto on_a_thread = [](bool background) {
        result r;
        std::thread t([&] {
            id_t const tid = static_cast<id_t>(gettid());
            if (background) (void)kt::set_current_thread_background_mode();
            else (void)kt::set_current_thread_below_normal_priority();
            // Read after the priority or background call, so the later comparison shows the effect
            // of the slice call alone.
            r.nice_before = getpriority(PRIO_PROCESS, tid);
            r.reported_before = kt::current_thread_slice();
            r.ec = kt::set_current_thread_slice(milliseconds(1));
            r.nice_after = getpriority(PRIO_PROCESS, tid);
            r.policy = sched_getscheduler(0);
            r.reported_after = kt::current_thread_slice();
        });
        t.join();
        return r;
    };
    result const normal = on_a_thread(false);
    EXPECT_FALSE(normal.ec) << normal.ec.message();
    EXPECT_EQ(normal.nice_after, normal.nice_before);
    EXPECT_EQ(normal.policy, SCHED_OTHER);
    if (normal.reported_before != std::chrono::nanoseconds::zero())
        EXPECT_EQ(normal.reported_after, milliseconds(1));

    result const background = on_a_thread(true);
    EXPECT_FALSE(background.ec) << background.ec.message();
    EXPECT_EQ(background.nice_after, background.nice_before);
    EXPECT_EQ(background.policy, SCHED_BATCH);
}

TEST(simple_thread_pool, runs_tasks_on_two_named_threads_at_once) {
    kerrow::simple_thread_pool pool(2, "thread pool");
    EXPECT_EQ(pool.size(), 2u);
    std::mutex mutex;
    std::condition_variable cv;
    int arrived = 0;
    std::vector<std::string> names;
    // Each task waits for the other: only two threads at once get both done.
    auto meet = [&] {
        std::unique_lock lock(mutex);
        names.push_back(kt::get_current_thread_name());
        ++arrived;
        cv.notify_all();
        cv.wait(lock, [&] { return arrived >= 2; });
    };
    pool.post(meet, "meet");
    pool.post(meet, "meet");
    std::unique_lock lock(mutex);
    cv.wait(lock, [&] { return arrived >= 2; });
    // Which thread arrives first is open, hence the sort. The names take 13 of the kernel's 15
    // bytes, so the number at the end isn't cut off.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"thread pool 1", "thread pool 2"}));
}

TEST(simple_thread_pool, a_failing_task_is_logged_and_the_threads_go_on) {
    auto logger = std::make_shared<kerrow::line_logger>("", 50);
    auto log = std::make_shared<kerrow::memory_log_target>();
    logger->set_log_target(log);
    std::atomic<int> ran{0};
    {
        kerrow::simple_thread_pool pool(2, "pool", logger);
        // Four failures for two threads: if a failure ended its thread, none would be left for the
        // counting tasks below and the wait would hang.
        for (int i = 0; i < 4; ++i) pool.post([] { throw std::runtime_error("pool boom"); }, "bad");
        std::mutex mutex;
        std::condition_variable cv;
        for (int i = 0; i < 4; ++i)
            pool.post([&] {
                // The count goes up under the mutex, so the change can't slip in between the
                // waiter's test and its sleep and be missed.
                std::lock_guard lock(mutex);
                ++ran;
                cv.notify_all();
            });
        std::unique_lock lock(mutex);
        cv.wait(lock, [&] { return ran == 4; });
    }
    EXPECT_TRUE(log->contains("pool boom"));
    EXPECT_TRUE(log->contains("\"bad\""));
}

} // namespace

namespace {
// Ends its own loop after three iterations.
struct self_ending_loop : kt::looping_function {
    std::atomic<int> iterations{0};
    std::atomic<bool> ended{false};
    void iterate() override {
        // Calls 1 and 2 return, the third throws, and no fourth may follow.
        if (++iterations == 3) throw kt::stop_iterate_exception();
    }
    void end() override { ended = true; }
};
} // namespace

TEST(scoped_thread_loop_runner, stop_iterate_exception_ends_the_loop_quietly) {
    auto logger = std::make_shared<kerrow::line_logger>("", 50);
    auto log = std::make_shared<kerrow::memory_log_target>();
    logger->set_log_target(log);
    kerrow::scoped_logger_context context(logger);
    auto loop = std::make_shared<self_ending_loop>();
    kt::scoped_thread_loop_runner runner(loop, "self ending");
    // At most 10000 waits of 5 ms, 50 s in sum, so a loop that doesn't end fails the checks below
    // instead of hanging here.
    for (int i = 0; i < 10000 && !loop->ended; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(loop->ended.load());
    EXPECT_EQ(loop->iterations.load(), 3);
    // The empty log sets this exception apart from an ordinary one, which the runner logs.
    EXPECT_EQ(log->text(), "");
}
