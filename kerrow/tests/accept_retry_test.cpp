// The pause and the paced reports of a listener whose accept failed, on a
// real io_context and a manual clock.

#include "kerrow/log/held_back_text.hpp"
#include "kerrow/protocols/accept_retry.hpp"
#include "kerrow/time/clock.hpp"

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

namespace {

TEST(accept_retry, reports_once_a_second_with_the_count_held_back) {
    boost::asio::io_context io;
    auto clock = std::make_shared<kerrow::manual_clock>();
    kerrow::accept_retry retry(io.get_executor(), clock);
    // Starts at a nonzero value so that the check for 0 shows the first report writes the count.
    std::uint64_t held = 99;
    EXPECT_TRUE(retry.report(held));
    EXPECT_EQ(held, 0u);
    // These 25 refusals and the one at 999 ms add up to the 26 handed back at 1000 ms.
    for (int k = 0; k < 25; ++k) EXPECT_FALSE(retry.report(held));
    clock->advance(kerrow::timedelta::milliseconds(999));
    EXPECT_FALSE(retry.report(held));
    clock->advance(kerrow::timedelta::milliseconds(1));
    EXPECT_TRUE(retry.report(held));
    EXPECT_EQ(held, 26u);
    EXPECT_EQ(kerrow::held_back_text(held), " (26 more since the last report)");
    EXPECT_EQ(kerrow::held_back_text(0), "");
}

TEST(accept_retry, accepts_again_after_the_pause_unless_cancelled) {
    boost::asio::io_context io;
    kerrow::accept_retry retry(io.get_executor());
    int again = 0;
    retry.after_pause([&] { ++again; });
    io.run();
    EXPECT_EQ(again, 1);

    retry.after_pause([&] { ++again; });
    retry.cancel();
    // The first run() ran out of work and left the context stopped. Without restart() the second
    // run() would return at once, and the count would stay 1 even if cancel() had no effect.
    io.restart();
    io.run();
    EXPECT_EQ(again, 1);
}

} // namespace
