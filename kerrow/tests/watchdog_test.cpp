#include "kerrow/async/watchdog.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "kerrow/async/thread_name.hpp"

namespace {

using kerrow::timedelta;

// Watchdogs with a one-second time-out on a manual clock. `dog` leaves the
// checks to the test (its thread waits an hour before its first round);
// `threaded` checks on its own thread every 5 ms.
class watchdog_fixture : public ::testing::Test {
protected:
    std::shared_ptr<kerrow::manual_clock> clock = std::make_shared<kerrow::manual_clock>();
    std::shared_ptr<kerrow::memory_log_target> log = std::make_shared<kerrow::memory_log_target>();
    std::shared_ptr<kerrow::line_logger> logger = [this] {
        auto l = std::make_shared<kerrow::line_logger>("", 50);
        l->set_log_target(log);
        return l;
    }();
    std::shared_ptr<kerrow::watchdog_impl> make(timedelta interval) {
        return std::make_shared<kerrow::watchdog_impl>(timedelta::seconds(1), interval, clock, logger);
    }
    std::shared_ptr<kerrow::watchdog_impl> dog = make(timedelta::seconds(3600));
    std::shared_ptr<kerrow::watchdog_impl> threaded = make(timedelta::milliseconds(5));

    void advance_ms(int ms) { clock->advance(timedelta::milliseconds(ms)); }
};

struct counting_watcher : kerrow::watcher {
    explicit counting_watcher(std::shared_ptr<kerrow::watchdog_impl> dog) : watcher(std::move(dog)) {
        set_callback([this] { ++alarms; });
    }
    ~counting_watcher() override { remove(); }
    std::atomic<int> alarms{0};
};

TEST_F(watchdog_fixture, a_stalled_watcher_is_called_once_per_time_out_an_active_one_never) {
    counting_watcher stalled(dog);
    counting_watcher active(dog);
    auto step = [&](int ms) {
        active.record_activity();
        advance_ms(ms);
        dog->check();
    };
    // Time since the stalled watcher's last sign of life, and its alarms.
    step(600); // 0.6 s
    EXPECT_EQ(stalled.alarms, 0);
    step(900); // 1.5 s: one alarm
    dog->check();
    EXPECT_EQ(stalled.alarms, 1);
    step(900); // 0.9 s since the alarm
    EXPECT_EQ(stalled.alarms, 1);
    step(100); // a full time-out since the alarm: the next one
    EXPECT_EQ(stalled.alarms, 2);

    stalled.record_activity();
    step(600); // activity seen here
    step(600); // 0.6 s
    EXPECT_EQ(stalled.alarms, 2);
    step(600); // 1.2 s
    EXPECT_EQ(stalled.alarms, 3);
    EXPECT_EQ(active.alarms, 0);
}

TEST_F(watchdog_fixture, the_alarm_comes_on_the_watchdog_thread) {
    std::promise<std::string> where;
    kerrow::watcher w(threaded);
    std::once_flag once;
    w.set_callback([&] { std::call_once(once, [&] { where.set_value(kerrow::thread::get_current_thread_name()); }); });
    advance_ms(1000);
    EXPECT_EQ(where.get_future().get(), "watchdog"); // the thread's own check finds it
    w.remove();
}

TEST_F(watchdog_fixture, remove_waits_for_a_running_callback_and_ends_all_calls) {
    counting_watcher other(threaded);
    std::promise<void> entered;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> finished{false};
    std::atomic<int> calls{0};
    kerrow::watcher w(threaded);
    w.set_callback([&] {
        if (calls++ == 0) {
            entered.set_value();
            released.wait();
            finished = true;
        }
    });
    advance_ms(1000);
    entered.get_future().wait(); // the watchdog thread is inside the callback

    std::atomic<bool> removed{false};
    bool finished_when_removed = false;
    std::thread remover([&] {
        w.remove();
        finished_when_removed = finished;
        removed = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_FALSE(removed); // still inside the callback
    release.set_value();
    remover.join();
    EXPECT_TRUE(finished_when_removed);

    advance_ms(5000);
    threaded->check();
    EXPECT_EQ(calls, 1);
    EXPECT_GE(other.alarms, 1); // the others are still watched
}

TEST_F(watchdog_fixture, a_throwing_callback_is_logged_and_the_others_are_still_called) {
    kerrow::watcher bad(dog);
    bad.set_callback([] { throw std::runtime_error("watch boom"); });
    counting_watcher good(dog);
    advance_ms(1000);
    dog->check();
    EXPECT_EQ(good.alarms, 1);
    EXPECT_TRUE(log->contains("watch boom"));
    bad.remove();
}

TEST_F(watchdog_fixture, after_stop_no_callback_runs) {
    counting_watcher w(dog);
    dog->stop();
    advance_ms(5000);
    dog->check();
    EXPECT_EQ(w.alarms, 0);
    dog->stop(); // idempotent
}

TEST(watchdog, default_construction_and_destruction_join_the_thread) {
    auto dog = std::make_shared<kerrow::watchdog_impl>();
    EXPECT_EQ(dog->timeout(), timedelta::seconds(5));
    kerrow::watcher w(dog);
    w.record_activity();
    w.remove();
    dog.reset(); // w still holds it
}

} // namespace
