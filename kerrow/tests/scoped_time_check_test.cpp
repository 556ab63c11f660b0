/*
 * Checks how durations are worded and when a scoped_time_check writes its warning. Each check
 * lives in an inner block, because the warning comes when the scope ends and the messages are read
 * after that. A limit of -1 us is exceeded by any elapsed time, so no test has to sleep.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "kerrow/log/logger.hpp"
#include "kerrow/log/scoped_time_check.hpp"

namespace {

TEST(duration_text, picks_the_unit_by_size_and_drops_trailing_zeros) {
    // The size ignores the sign: -2000000 ns is -2 ms. 123.456789 ms rounds to three decimals, and
    // INT64_MIN is there because negating it overflows.
    std::vector<std::pair<std::int64_t, std::string>> const cases = {
        {0, "0 ns"},
        {999, "999 ns"},
        {1000, "1 us"},
        {12500, "12.5 us"},
        {100000000, "100 ms"},
        {123456789, "123.457 ms"},
        {1250000000, "1.25 s"},
        {-2000000, "-2 ms"},
        {INT64_MIN, "-9223372036.855 s"},
    };
    for (auto const& [ns, text] : cases)
        EXPECT_EQ(kerrow::duration_text(kerrow::timedelta::nanoseconds(ns)), text) << ns;
}

struct time_check : testing::Test {
    std::shared_ptr<kerrow::memory_log_target> target = std::make_shared<kerrow::memory_log_target>();
    std::shared_ptr<kerrow::line_logger> logger = std::make_shared<kerrow::line_logger>("t", 50);
    void SetUp() override { logger->set_log_target(target); }
};

TEST_F(time_check, a_scope_over_its_limit_writes_one_warning_at_level_20) {
    { kerrow::scoped_time_check check("negative limit", -1, logger); }
    auto const messages = target->messages();
    // ASSERT stops the test here, as messages[0] needs an entry.
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].level, 20);
    EXPECT_EQ(messages[0].text.rfind("Performance warning: ", 0), 0u) << messages[0].text;
    EXPECT_NE(messages[0].text.find(" elapsed during negative limit.\nExpected less than -1 us.\n"), std::string::npos)
        << messages[0].text;
}

TEST_F(time_check, a_scope_within_its_limit_or_dismissed_writes_nothing) {
    { kerrow::scoped_time_check check("generous", 3600LL * 1000000, logger); }
    {
        // This limit would warn without dismiss().
        kerrow::scoped_time_check check("dismissed", -1, logger);
        check.dismiss();
    }
    EXPECT_TRUE(target->messages().empty());
}

TEST_F(time_check, without_a_logger_the_thread_context_gets_the_warning) {
    // Must outlive the check, which finds its logger through this context.
    kerrow::scoped_logger_context context(logger);
    { kerrow::scoped_time_check check("in context", -1); }
    EXPECT_TRUE(target->contains("elapsed during in context."));
}

} // namespace
