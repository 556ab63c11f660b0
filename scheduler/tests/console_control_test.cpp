#include "scheduler/console_control.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <sstream>

namespace {

// What the stop function and the unhandled path saw, in order.
struct recorder {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> events;
    bool running = true;

    void add(std::string e) {
        std::lock_guard lock(mutex);
        events.push_back(std::move(e));
        changed.notify_all();
    }
    void wait_for(std::size_t n) {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return events.size() >= n; });
    }
    // Read under the lock: the signal thread's next event may still be on
    // its way.
    std::vector<std::string> snapshot() {
        std::lock_guard lock(mutex);
        return events;
    }
};

TEST(console_control, reasons_and_end_line) {
    EXPECT_EQ(tollary::signal_reason(SIGINT), "Ctrl-C caught");
    EXPECT_EQ(tollary::signal_reason(SIGQUIT), "Ctrl-Break caught");
    EXPECT_EQ(tollary::signal_reason(SIGHUP), "Ctrl-Close caught");
    EXPECT_EQ(tollary::signal_reason(SIGTERM), "Shutdown");
    EXPECT_EQ(tollary::signal_reason(SIGUSR1), "Unknown signal");
    std::ostringstream out;
    EXPECT_EQ(&tollary::write_end_message(out, "normal"), &out);
    EXPECT_EQ(out.str(), "Service end - [normal]\n");
}

TEST(console_control, without_a_stop_function_nothing_is_stopped) {
    std::ostringstream out;
    tollary::console_control control(out);
    EXPECT_FALSE(control.handle_signal(SIGINT));
    EXPECT_EQ(out.str(), "Service end - [Ctrl-C caught]\n");
    EXPECT_TRUE(control.end_reported());
    EXPECT_FALSE(control.stopped_by_control_event());
}

// Ctrl-C on a terminal running run.sh reaches the server twice (directly
// and through run.sh), the second maybe once the engine is gone and the
// document being written back: one end line, one stop, and never the
// default path of a signal that stopped nothing.
TEST(console_control, a_stop_signal_during_the_stop_it_made_is_the_same_stop) {
    std::ostringstream out;
    tollary::console_control control(out);
    int calls = 0;
    // Running for the first call only, as an engine that the stop ends.
    control.set_stop_function([&] { return ++calls == 1; });
    EXPECT_TRUE(control.handle_signal(SIGINT));
    EXPECT_TRUE(control.handle_signal(SIGINT));
    EXPECT_TRUE(control.handle_signal(SIGTERM));
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(out.str(), "Service end - [Ctrl-C caught]\n");
    EXPECT_TRUE(control.stopped_by_control_event());
}

TEST(signal_thread, each_stop_signal_writes_its_reason_and_stops_a_running_engine) {
    struct signal_case {
        int signal_number;
        std::string reason;
    };
    std::vector<signal_case> const cases = {
        {SIGINT, "Ctrl-C caught"}, {SIGQUIT, "Ctrl-Break caught"}, {SIGHUP, "Ctrl-Close caught"}, {SIGTERM, "Shutdown"}};

    std::ostringstream out;
    tollary::console_control control(out);
    recorder seen;
    control.set_stop_function([&] {
        std::lock_guard lock(seen.mutex);
        seen.events.push_back(seen.running ? "stop" : "not running");
        seen.changed.notify_all();
        return seen.running;
    });
    tollary::signal_thread signals(control, [&](int s) { seen.add("unhandled " + std::to_string(s)); });

    std::string expected_out;
    std::vector<std::string> expected_events;
    for (auto const& c : cases) {
        SCOPED_TRACE(c.reason);
        control.clear_stopped_by_control_event();
        ASSERT_EQ(::pthread_kill(signals.native_handle(), c.signal_number), 0);
        expected_events.push_back("stop");
        seen.wait_for(expected_events.size());
        expected_out += "Service end - [" + c.reason + "]\n";
        EXPECT_EQ(seen.snapshot(), expected_events);
        // The flags are set right after the stop function returns.
        while (!control.stopped_by_control_event()) std::this_thread::yield();
        EXPECT_TRUE(control.end_reported());
    }
    EXPECT_EQ(out.str(), expected_out);

    // Once the engine is gone, a signal stops nothing and takes the default path.
    {
        std::lock_guard lock(seen.mutex);
        seen.running = false;
    }
    control.clear_stopped_by_control_event();
    ASSERT_EQ(::pthread_kill(signals.native_handle(), SIGINT), 0);
    expected_events.push_back("not running");
    expected_events.push_back("unhandled " + std::to_string(SIGINT));
    seen.wait_for(expected_events.size());
    EXPECT_EQ(seen.snapshot(), expected_events);
    EXPECT_FALSE(control.stopped_by_control_event());
}

TEST(signal_thread, blocks_the_signals_while_it_lives_and_restores_the_mask) {
    sigset_t before;
    ::pthread_sigmask(SIG_SETMASK, nullptr, &before);
    ASSERT_FALSE(sigismember(&before, SIGINT));
    {
        tollary::console_control control;
        tollary::signal_thread signals(control, [](int) {});
        sigset_t during;
        ::pthread_sigmask(SIG_SETMASK, nullptr, &during);
        for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) EXPECT_TRUE(sigismember(&during, s)) << s;
    }
    sigset_t after;
    ::pthread_sigmask(SIG_SETMASK, nullptr, &after);
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) EXPECT_FALSE(sigismember(&after, s)) << s;
}

TEST(signal_thread, a_cleared_stop_function_is_never_called_again) {
    std::ostringstream out;
    tollary::console_control control(out);
    recorder seen;
    control.set_stop_function([&] {
        seen.add("stop");
        return true;
    });
    tollary::signal_thread signals(control, [&](int) { seen.add("unhandled"); });
    ::pthread_kill(signals.native_handle(), SIGTERM);
    seen.wait_for(1);
    control.set_stop_function(nullptr);
    ::pthread_kill(signals.native_handle(), SIGTERM);
    seen.wait_for(2);
    EXPECT_EQ(seen.snapshot(), (std::vector<std::string>{"stop", "unhandled"}));
}

} // namespace
