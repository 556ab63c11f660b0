#include "plexo_engine/timer.hpp"

#include <boost/asio/error.hpp>
#include <gtest/gtest.h>

#include <vector>

using namespace tollary::plexo_engine;

namespace {

struct default_timers : ::testing::Test {
    boost::asio::io_context io;
    std::unique_ptr<abstract_timer> timer = make_default_timer_factory()->create_timer(io);
    std::vector<boost::system::error_code> results;
    abstract_timer::handler record() {
        return [this](boost::system::error_code const& ec) { results.push_back(ec); };
    }
    void poll() {
        io.restart();
        io.poll();
    }
};

TEST_F(default_timers, rearming_aborts_the_pending_wait_and_waits_for_the_new_expiry) {
    timer->expires_from_now(60'000'000);
    timer->async_wait(record());
    timer->expires_from_now(0);
    timer->async_wait(record());
    poll();
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0], boost::asio::error::operation_aborted);
    EXPECT_FALSE(results[1]);
}

TEST_F(default_timers, cancel_when_idle_does_nothing_and_when_waiting_aborts_once) {
    timer->cancel();
    poll();
    EXPECT_TRUE(results.empty());
    timer->expires_from_now(60'000'000);
    timer->async_wait(record());
    timer->cancel();
    timer->cancel();
    poll();
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0], boost::asio::error::operation_aborted);
}

TEST_F(default_timers, zero_and_negative_delays_complete_at_once) {
    for (std::int64_t delay : {std::int64_t(0), std::int64_t(-5'000'000), INT64_MIN}) {
        results.clear();
        timer->expires_from_now(delay);
        timer->async_wait(record());
        poll();
        ASSERT_EQ(results.size(), 1u);
        EXPECT_FALSE(results[0]);
    }
}

TEST_F(default_timers, a_huge_delay_saturates_instead_of_wrapping_into_the_past) {
    for (std::int64_t delay : {std::int64_t(9'200'000'000'000'000), INT64_MAX}) {
        results.clear();
        timer->expires_from_now(delay);
        timer->async_wait(record());
        poll();
        EXPECT_TRUE(results.empty());
        timer->cancel();
        poll();
        ASSERT_EQ(results.size(), 1u);
        EXPECT_EQ(results[0], boost::asio::error::operation_aborted);
    }
}

TEST_F(default_timers, destroying_a_waiting_timer_aborts_its_wait_once) {
    timer->expires_from_now(60'000'000);
    timer->async_wait(record());
    timer.reset();
    poll();
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0], boost::asio::error::operation_aborted);
}

} // namespace
