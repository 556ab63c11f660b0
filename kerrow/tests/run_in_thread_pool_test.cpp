/*
 * Exercises run_in_thread_pool() in both its forms: work whose int result goes to a follow-up, and
 * a lone task handed over through an io_context. Follow-ups run while the test thread turns the
 * loop, so tests wait with drive_until(), then compare thread ids, captured values and log text.
 * Refused calls return false at once, without any waiting.
 */
#include "kerrow/async/run_in_thread_pool.hpp"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <atomic>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "kerrow/async/simple_thread_pool.hpp"
#include "kerrow/log/logger.hpp"

namespace {

struct loop_with_pool {
    loop_with_pool() {
        logger = std::make_shared<kerrow::line_logger>("", 50);
        target = std::make_shared<kerrow::memory_log_target>();
        logger->set_log_target(target);
        loop = std::make_shared<kerrow::asyncore>(logger);
        pool = std::make_shared<kerrow::simple_thread_pool>(2, "pool", logger);
        loop->set_thread_pool(pool);
    }
    // Drives the loop until `done` or 2000 turns of at most 5 ms.
    template <class F>
    bool drive_until(F done) {
        // done() is asked before each turn, so a condition that already holds costs none. The
        // limit is about 10 s (2000 * 5 ms), and the last done() still counts the final turn.
        for (int i = 0; i < 2000 && !done(); ++i) loop->process(kerrow::timedelta::milliseconds(5));
        return done();
    }
    std::shared_ptr<kerrow::line_logger> logger;
    std::shared_ptr<kerrow::memory_log_target> target;
    std::shared_ptr<kerrow::asyncore> loop;
    std::shared_ptr<kerrow::simple_thread_pool> pool;
};

TEST(run_in_thread_pool, work_runs_on_a_pool_thread_and_the_follow_up_on_the_loop_thread) {
    loop_with_pool f;
    auto const loop_thread = std::this_thread::get_id();
    std::thread::id work_thread;
    std::thread::id follow_thread;
    int got = 0;
    ASSERT_TRUE(kerrow::run_in_thread_pool<int>(
        f.loop,
        [&] {
            work_thread = std::this_thread::get_id();
            return 42;
        },
        [&](int r) {
            follow_thread = std::this_thread::get_id();
            // Set last: got leaving 0 ends the wait, so both thread ids are already written when
            // the test reads them.
            got = r;
        },
        "sum"));
    ASSERT_TRUE(f.drive_until([&] { return got != 0; }));
    EXPECT_EQ(got, 42);
    EXPECT_NE(work_thread, loop_thread);
    EXPECT_EQ(follow_thread, loop_thread);
}

TEST(run_in_thread_pool, refuses_empty_functions_and_a_loop_without_pool) {
    loop_with_pool f;
    // {} makes an empty function object; either one being empty is enough for a refusal.
    EXPECT_FALSE(kerrow::run_in_thread_pool<int>(f.loop, {}, [](int) {}, "x"));
    EXPECT_FALSE(kerrow::run_in_thread_pool<int>(f.loop, [] { return 1; }, {}, "x"));
    EXPECT_NE(f.target->text().find("run_in_thread_pool()  - invalid function objects\n"), std::string::npos);

    // Only the loop lets go of the pool here; f.pool still keeps it alive.
    f.loop->set_thread_pool({});
    bool ran = false;
    EXPECT_FALSE(kerrow::run_in_thread_pool<int>(
        f.loop,
        [&] {
            ran = true;
            return 1;
        },
        [](int) {}, "lonely"));
    EXPECT_FALSE(ran);
    EXPECT_NE(f.target->text().find("run_in_thread_pool() \"lonely\" dropped: no thread pool"), std::string::npos);
}

TEST(run_in_thread_pool, a_throwing_work_is_logged_and_its_follow_up_released_on_the_loop_uncalled) {
    loop_with_pool f;
    // The move below makes the follow-up the owner of this int, so watch expires once the
    // follow-up is destroyed. That gives the test something to wait for, since no call comes.
    auto held = std::make_shared<int>(7);
    std::weak_ptr<int> watch = held;
    bool called = false;
    ASSERT_TRUE(kerrow::run_in_thread_pool<int>(
        f.loop, []() -> int { throw std::runtime_error("broken work"); },
        [&called, held = std::move(held)](int) { called = true; }, "bad"));
    ASSERT_TRUE(f.drive_until([&] { return watch.expired(); }));
    EXPECT_FALSE(called);
    EXPECT_NE(f.target->text().find("run_in_thread_pool() \"bad\" failed: broken work\n"), std::string::npos);
}


TEST(run_in_thread_pool, through_the_context_the_work_runs_on_the_pool_of_its_asyncore_and_elsewhere_nowhere) {
    loop_with_pool f;
    auto ran = std::make_shared<std::promise<std::thread::id>>();
    // This form has no follow-up, so the loop is not turned: get() blocks until the pool thread
    // delivers its id.
    std::future<std::thread::id> where = ran->get_future();
    ASSERT_TRUE(kerrow::run_in_thread_pool(
        f.loop->get_io_service(), [ran] { ran->set_value(std::this_thread::get_id()); }, "through the context"));
    EXPECT_NE(where.get(), std::this_thread::get_id());

    // A context no asyncore owns, and an asyncore without pool: nothing runs
    // and the task goes with the call.
    auto held = std::make_shared<int>(0);
    boost::asio::io_context plain;
    EXPECT_FALSE(kerrow::run_in_thread_pool(plain, [held] { *held = 1; }, "no owner"));
    kerrow::asyncore without_pool(f.logger);
    EXPECT_FALSE(kerrow::run_in_thread_pool(without_pool.get_io_service(), [held] { *held = 1; }, "no pool"));
    EXPECT_EQ(*held, 0);
    // Both tasks copied held; a count of 1 shows that neither refused call kept its copy.
    EXPECT_EQ(held.use_count(), 1);
}

} // namespace
