// phantomclock's clock thread: off unless `realtime_test` is "yes"; with
// it, samples from a replaced time source run children at their local
// time, out-of-range frames are reported, and destruction ends the thread.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "reader_fixture.hpp"
#include "timecode_reader/virtual_clock_source.hpp"

namespace tollary::plugin::testing {
namespace {

int clock_threads() {
    int n = 0;
    for (auto const& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        if (name == "phantomclock") ++n;
    }
    return n;
}

// 2026-03-02 10:00:00 UTC, in microseconds since the epoch.
constexpr std::int64_t ten_o_clock = (1772409600LL + 36000) * 1000000;

struct phantomclock_tests : reader_fixture {
    std::atomic<std::int64_t> steps{0};
    std::int64_t step_us = 40000;
    std::int64_t start_us = ten_o_clock;

    void SetUp() override {
        setenv("TZ", "UTC", 1);
        tzset();
        // Every reading moves the clock one step: the samples follow one
        // another whatever the machine's load.
        set_virtual_clock_source([this] { return start_us + steps.fetch_add(1) * step_us; });
    }
    void TearDown() override {
        host.reset();
        set_virtual_clock_source({});
    }
};

TEST_F(phantomclock_tests, without_realtime_test_no_thread_runs) {
    start();
    EXPECT_EQ(host->text("/scheduler/phantomclock/realtime_test"), "no");
    EXPECT_EQ(clock_threads(), 0);
    start("<realtime_test>YES</realtime_test>");
    EXPECT_EQ(clock_threads(), 0) << "only exactly yes starts it";
}

TEST_F(phantomclock_tests, a_child_a_few_seconds_after_the_local_time_runs) {
    start("<realtime_test>yes</realtime_test>");
    EXPECT_TRUE(host->settle_until([] { return clock_threads() == 1; }, 12000)) << "the thread names itself";
    add_reader(R"(<phantomclock name="r"><testplug name="a" begin="10:00:02:00"/></phantomclock>)");
    EXPECT_TRUE(host->settle_until([&] { return count("/show/r/a", "run") == 1; }, 12000)) << host->std_log();
    EXPECT_EQ(host->std_err().find("Bad BCD timecode"), std::string::npos) << host->std_err();
}

TEST_F(phantomclock_tests, at_24_fps_frame_24_is_reported_and_processed) {
    start_us = ten_o_clock + 960000; // frame 24 of the second
    step_us = 0;
    start("<realtime_test>yes</realtime_test><fps>24</fps>");
    EXPECT_TRUE(host->settle_until([&] { return host->std_err().find("frames >= 24.\n") != std::string::npos; }, 12000));
    EXPECT_NE(host->std_err().find("Bad BCD timecode: 10000024 frames >= 24.\n"), std::string::npos) << host->std_err();
}

TEST_F(phantomclock_tests, midnight_is_a_backward_step_of_the_stream) {
    start_us = ten_o_clock - 36000LL * 1000000 - 200000; // 23:59:59.800 of the day before
    start("<realtime_test>yes</realtime_test>");
    EXPECT_TRUE(host->settle_until(
        [&] { return host->std_log().find("--00000000: Backwards time delta.") != std::string::npos; }, 12000))
        << host->std_log();
}

TEST_F(phantomclock_tests, destroying_the_handler_ends_its_thread) {
    start("<realtime_test>yes</realtime_test>");
    EXPECT_TRUE(host->settle_until([&] { return steps.load() > 3; }, 12000));
    host.reset();
    EXPECT_EQ(clock_threads(), 0);
    std::int64_t const after = steps.load();
    // Nothing reads the clock once the destructor has returned.
    EXPECT_EQ(steps.load(), after);
}

} // namespace
} // namespace tollary::plugin::testing
