#include "kerrow/async/asyncore.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <condition_variable>
#include <functional>
#include <latch>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "kerrow/async/asyncore_thread.hpp"
#include "kerrow/async/low_pri_tasks_service.hpp"
#include "kerrow/async/piece_chains.hpp"
#include "kerrow/testing/tcp_pair.hpp"

namespace {

using kerrow::timedelta;

std::shared_ptr<kerrow::line_logger> memory_logger(std::shared_ptr<kerrow::memory_log_target>& target) {
    auto logger = std::make_shared<kerrow::line_logger>("", 50);
    target = std::make_shared<kerrow::memory_log_target>();
    logger->set_log_target(target);
    return logger;
}

// Counts down from other threads; wait() returns once it reached zero.
class countdown {
public:
    explicit countdown(int n) : left_(n) {}
    void hit() {
        std::lock_guard lock(mutex_);
        if (--left_ == 0) cv_.notify_all();
    }
    void wait() {
        std::unique_lock lock(mutex_);
        cv_.wait(lock, [&] { return left_ <= 0; });
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    int left_;
};

TEST(asyncore_serializer, tasks_from_four_threads_run_in_order_one_at_a_time) {
    constexpr int posters = 4;
    constexpr int per_poster = 5000;
    kerrow::asyncore_thread loop("serializer test");

    std::atomic<int> running{0};
    std::atomic<bool> overlapped{false};
    std::atomic<bool> ran_inline{false};
    std::vector<int> last(posters, -1); // touched only by tasks
    std::atomic<int> out_of_order{0};
    countdown done(posters * per_poster);

    std::vector<std::thread> threads;
    for (int p = 0; p < posters; ++p)
        threads.emplace_back([&, p] {
            auto poster = std::this_thread::get_id();
            for (int i = 0; i < per_poster; ++i)
                loop.core().add_task(
                    [&, p, i, poster] {
                        if (running.fetch_add(1) != 0) overlapped = true;
                        if (std::this_thread::get_id() == poster) ran_inline = true;
                        if (last[p] + 1 != i) ++out_of_order;
                        last[p] = i;
                        running.fetch_sub(1);
                        done.hit();
                    },
                    "ordered");
        });
    for (auto& t : threads) t.join();
    done.wait();

    EXPECT_FALSE(overlapped);
    EXPECT_FALSE(ran_inline);
    EXPECT_EQ(out_of_order, 0);
    for (int p = 0; p < posters; ++p) EXPECT_EQ(last[p], per_poster - 1);
}

TEST(asyncore_serializer, add_task_never_runs_inside_the_call) {
    kerrow::asyncore core;
    bool ran = false;
    core.add_task([&] { ran = true; }, "later");
    EXPECT_FALSE(ran);
    EXPECT_TRUE(core.process(timedelta::zero()));
    EXPECT_TRUE(ran);
    EXPECT_FALSE(core.process(timedelta::zero())); // nothing left
}

// Delayed and cancelable tasks on a manual clock: each case is added at 0;
// the clock then moves in 10 ms steps and after every step each task must
// have run exactly when its time has come, unless canceled.
struct delayed_case {
    char const* name;
    int delay_ms;
    bool cancelable;
    bool cancel;
};

TEST(asyncore_delayed, run_at_or_after_their_time_on_a_manual_clock_and_canceled_never) {
    delayed_case const cases[] = {
        {"plain 50", 50, false, false},   {"plain 120", 120, false, false}, {"same time first", 80, false, false},
        {"same time second", 80, true, false}, {"canceled 30", 30, true, true}, {"canceled 200", 200, true, true},
        {"cancelable 200", 200, true, false},  {"one step", 10, false, false},
    };
    auto clock = std::make_shared<kerrow::manual_clock>();
    kerrow::asyncore core(kerrow::get_logger_context(), clock);

    struct record {
        bool ran = false;
        timedelta ran_at;
        int order = -1;
    };
    std::vector<record> records(std::size(cases));
    std::vector<kerrow::task_handle> handles(std::size(cases));
    int runs = 0;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        auto task = [&, i] {
            records[i].ran = true;
            records[i].ran_at = clock->monotonic();
            records[i].order = runs++;
        };
        if (cases[i].cancelable)
            handles[i] = core.add_cancelable_task(task, cases[i].name, timedelta::milliseconds(cases[i].delay_ms));
        else
            core.add_delayed_task(task, cases[i].name, timedelta::milliseconds(cases[i].delay_ms));
    }
    for (std::size_t i = 0; i < std::size(cases); ++i)
        if (cases[i].cancel) handles[i].cancel();

    for (int step = 0; step <= 25; ++step) {
        if (step > 0) clock->advance(timedelta::milliseconds(10));
        core.process(timedelta::zero());
        timedelta now = clock->monotonic();
        for (std::size_t i = 0; i < std::size(cases); ++i) {
            SCOPED_TRACE(cases[i].name);
            bool due = timedelta::milliseconds(cases[i].delay_ms) <= now;
            ASSERT_EQ(records[i].ran, due && !cases[i].cancel) << "at " << kerrow::to_string(now);
            if (records[i].ran) {
                EXPECT_GE(records[i].ran_at, timedelta::milliseconds(cases[i].delay_ms));
            }
            if (cases[i].cancelable) {
                EXPECT_EQ(handles[i].pending(), !due && !cases[i].cancel);
            }
        }
    }
    // Equal due times keep the order of adding.
    EXPECT_LT(records[2].order, records[3].order);
}

TEST(asyncore_delayed, tells_how_long_until_the_earliest_is_due) {
    auto clock = std::make_shared<kerrow::manual_clock>();
    kerrow::asyncore core(kerrow::get_logger_context(), clock);
    EXPECT_FALSE(core.time_to_next_delayed_task());
    int runs = 0;
    core.add_delayed_task([&] { ++runs; }, "late", timedelta::seconds(90));
    core.add_delayed_task([&] { ++runs; }, "early", timedelta::seconds(30));
    EXPECT_EQ(core.time_to_next_delayed_task(), timedelta::seconds(30));
    clock->advance(timedelta::seconds(40));
    // Due but not yet run: nothing left to wait.
    EXPECT_EQ(core.time_to_next_delayed_task(), timedelta::zero());
    core.process(timedelta::zero());
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(core.time_to_next_delayed_task(), timedelta::seconds(50));
    clock->advance(timedelta::seconds(50));
    core.process(timedelta::zero());
    EXPECT_EQ(runs, 2);
    EXPECT_FALSE(core.time_to_next_delayed_task());
}

TEST(asyncore_delayed, real_clock_delayed_task_runs_after_its_delay) {
    kerrow::asyncore core;
    auto clock = core.get_clock();
    timedelta added = clock->monotonic();
    timedelta ran_at = timedelta::min();
    core.add_delayed_task([&] { ran_at = clock->monotonic(); }, "soon", timedelta::milliseconds(20));
    while (ran_at == timedelta::min()) core.process(timedelta::seconds(10));
    EXPECT_GE(ran_at - added, timedelta::milliseconds(20));
}

TEST(asyncore_delayed, cancel_releases_what_the_task_holds) {
    auto clock = std::make_shared<kerrow::manual_clock>();
    kerrow::asyncore core(kerrow::get_logger_context(), clock);
    auto held = std::make_shared<int>(7);
    std::weak_ptr<int> watch = held;
    auto handle = core.add_cancelable_task([held] {}, "holder", timedelta::seconds(60));
    held.reset();
    EXPECT_FALSE(watch.expired());
    EXPECT_TRUE(handle.pending());
    handle.cancel();
    EXPECT_TRUE(watch.expired());
    EXPECT_FALSE(handle.pending());
    kerrow::task_handle().cancel(); // an empty handle cancels nothing
}

TEST(asyncore_process, returns_early_when_notified_or_when_work_arrives) {
    kerrow::asyncore core;
    EXPECT_FALSE(core.process(timedelta::zero()));
    // A wait of an hour: the test would hang if the wake-up were lost.
    std::thread notifier([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        core.notify();
    });
    EXPECT_TRUE(core.process(timedelta::seconds(3600)));
    notifier.join();

    bool ran = false;
    std::thread poster([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        core.add_task([&] { ran = true; }, "wake");
    });
    while (!ran) EXPECT_TRUE(core.process(timedelta::seconds(3600)));
    poster.join();
}

// A stream of ready work (a task that posts itself again and lets 10 ms
// pass on the loop's clock each time) is cut once the clock has passed
// the bound: the call returns no later than the bound plus the one
// handler that was running then.
TEST(asyncore_process, ready_work_stops_at_the_bound_plus_one_handler) {
    struct bound_case {
        int bound_ms;
        int handlers;
    };
    for (auto const& c : std::vector<bound_case>{{0, 1}, {5, 1}, {10, 2}, {30, 4}, {35, 4}, {100, 11}}) {
        SCOPED_TRACE(c.bound_ms);
        auto clock = std::make_shared<kerrow::manual_clock>();
        kerrow::asyncore core(kerrow::get_logger_context(), clock);
        int ran = 0;
        bool stop = false;
        std::function<void()> step = [&] {
            ++ran;
            clock->advance(timedelta::milliseconds(10));
            if (!stop) core.add_task(step, "again");
        };
        core.add_task(step, "first");
        timedelta const called = clock->monotonic();
        EXPECT_TRUE(core.process(timedelta::milliseconds(c.bound_ms)));
        EXPECT_EQ(ran, c.handlers);
        EXPECT_LE(clock->monotonic() - called, timedelta::milliseconds(c.bound_ms + 10));
        stop = true;
        while (core.process(timedelta::zero())) {
        }
    }
}

TEST(asyncore_process, ready_work_on_a_clock_that_stands_still_runs_until_none_is_ready) {
    auto clock = std::make_shared<kerrow::manual_clock>();
    kerrow::asyncore core(kerrow::get_logger_context(), clock);
    int ran = 0;
    std::function<void()> step = [&] {
        if (++ran < 50) core.add_task(step, "again");
    };
    core.add_task(step, "first");
    EXPECT_TRUE(core.process(timedelta::zero()));
    EXPECT_EQ(ran, 50);
    EXPECT_FALSE(core.process(timedelta::zero()));
}

// The order in which a loop on a manual clock runs `handlers` handlers
// posted to its context and `tasks` tasks added after them ('h', 't'),
// each moving the clock on by its time; each kind must keep its order.
std::string mixed_order(int tasks, int task_us, int handlers, int handler_us) {
    auto clock = std::make_shared<kerrow::manual_clock>();
    kerrow::asyncore core(kerrow::get_logger_context(), clock);
    std::string order;
    std::vector<int> task_order, handler_order;
    for (int i = 0; i < handlers; ++i)
        boost::asio::post(core.get_io_service(), [&, i] {
            order += 'h';
            handler_order.push_back(i);
            clock->advance(timedelta::microseconds(handler_us));
        });
    for (int i = 0; i < tasks; ++i)
        core.add_task(
            [&, i] {
                order += 't';
                task_order.push_back(i);
                clock->advance(timedelta::microseconds(task_us));
            },
            "task");
    while (core.process(timedelta::zero())) {
    }
    for (std::size_t i = 0; i < task_order.size(); ++i) EXPECT_EQ(task_order[i], static_cast<int>(i));
    for (std::size_t i = 0; i < handler_order.size(); ++i) EXPECT_EQ(handler_order[i], static_cast<int>(i));
    return order;
}

// Tasks (and delayed tasks once due) run ahead of the context's ready
// handlers, at most 32 in a row while one is ready; each kind keeps its
// order.
TEST(asyncore_process, tasks_run_ahead_of_ready_handlers_in_bursts_of_at_most_32) {
    struct burst_case {
        int tasks;
        int handlers;
        std::string expected; // t: a task, h: a handler
    };
    std::string const t32(32, 't');
    for (auto const& c : std::vector<burst_case>{{3, 2, "ttthh"},
                                                 {0, 2, "hh"},
                                                 {33, 1, t32 + "ht"},
                                                 {70, 3, t32 + "h" + t32 + "h" + "tttttt" + "h"}}) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(mixed_order(c.tasks, 0, c.handlers, 0), c.expected);
    }
}

// Tasks that take time (each moves the loop's clock on) hold the ready
// handlers for at most half a millisecond from the first of them; then the
// handlers run until none is ready, for at most half a millisecond or 32 of
// them, and the tasks go on. Each kind keeps its order.
TEST(asyncore_process, ready_handlers_get_a_turn_after_half_a_millisecond_of_tasks) {
    struct turn_case {
        int tasks, task_us, handlers, handler_us;
        std::string expected; // t: a task, h: a handler
    };
    std::string const h32(32, 'h');
    for (auto const& c : std::vector<turn_case>{{6, 100, 3, 0, "ttttthhht"},
                                                {3, 500, 2, 0, "thhtt"},
                                                {2, 500, 3, 300, "thhth"},
                                                {3, 500, 40, 0, "t" + h32 + "t" + std::string(8, 'h') + "t"},
                                                {40, 10, 2, 0, std::string(32, 't') + "h" + std::string(8, 't') + "h"}}) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(mixed_order(c.tasks, c.task_us, c.handlers, c.handler_us), c.expected);
    }
}

// Another thread adding a task as soon as the last drain handler was found
// (here each time a handler runs: a fresh drain is then ready behind it,
// as with a thread adding tasks without pause): the drains, though no work,
// take their places in the handlers' turn, which ends after 32 of them
// with the tasks going on, and the call's bound holds. Tasks of 100 us
// (on the loop's clock) and a bound of 700 us: five tasks, the turn of 16
// handlers and 16 drains, and the tasks until the clock is past the bound.
TEST(asyncore_process, drains_of_tasks_from_another_thread_take_their_places_in_the_handlers_turn) {
    // Moved by the tasks alone, telling no one (a manual clock's moves post
    // handlers of their own).
    struct quiet_clock : kerrow::clock {
        std::atomic<std::int64_t> ns{0};
        kerrow::time now() const override { return kerrow::time::from_seconds(0) + monotonic(); }
        timedelta monotonic() const override { return timedelta::nanoseconds(ns.load()); }
        void advance(timedelta d) { ns += d.count(); }
    };
    auto clock = std::make_shared<quiet_clock>();
    kerrow::asyncore core(kerrow::get_logger_context(), clock);
    auto& io = core.get_io_service();
    std::string order;
    int handlers = 0;
    std::function<void()> handler = [&] {
        order += 'h';
        std::thread([&] { core.add_task([&] { order += 's'; }, "from another thread"); }).join();
        if (++handlers < 40) boost::asio::post(io, handler);
    };
    boost::asio::post(io, handler);
    for (int i = 0; i < 10; ++i)
        core.add_task(
            [&] {
                order += 't';
                clock->advance(timedelta::microseconds(100));
            },
            "task");
    EXPECT_TRUE(core.process(timedelta::microseconds(700)));
    EXPECT_EQ(order, "ttttt" + std::string(16, 'h') + "ttt");
    while (core.process(timedelta::zero())) {
    }
    EXPECT_EQ(handlers, 40);
    EXPECT_EQ(std::count(order.begin(), order.end(), 's'), 40);
    EXPECT_EQ(std::count(order.begin(), order.end(), 't'), 10);
}

// A client's bytes on a real socket, found by the epoll of the loop, are
// read after a task or two of half a millisecond, while tasks keep coming
// and a handler keeps posting itself ahead of the read (work in pieces).
TEST(asyncore_process, a_read_is_not_held_behind_a_stream_of_tasks) {
    auto clock = std::make_shared<kerrow::manual_clock>();
    kerrow::asyncore core(kerrow::get_logger_context(), clock);
    auto& io = core.get_io_service();
    kerrow::testing::tcp_pair sockets(io);
    auto& client = sockets.client;
    auto& server = sockets.server;
    char byte = 0;
    bool read = false;
    server.async_read_some(boost::asio::buffer(&byte, 1), [&](boost::system::error_code const& ec, std::size_t n) {
        EXPECT_FALSE(ec);
        read = n == 1;
    });
    // Written after the read began, so that only the epoll finds it.
    ASSERT_EQ(boost::asio::write(client, boost::asio::buffer("x", 1)), 1u);

    int tasks = 0;
    std::function<void()> task = [&] {
        ++tasks;
        clock->advance(timedelta::microseconds(500));
        if (!read) core.add_task(task, "piece");
    };
    std::function<void()> piece = [&] {
        clock->advance(timedelta::microseconds(100));
        if (!read) boost::asio::post(io, piece);
    };
    boost::asio::post(io, piece);
    core.add_task(task, "piece");
    while (!read && tasks < 200) core.process(timedelta::zero());
    EXPECT_TRUE(read);
    EXPECT_LE(tasks, 2);
    while (core.process(timedelta::zero())) {
    }
}

TEST(asyncore_process, due_delayed_tasks_run_ahead_of_ready_handlers_behind_waiting_tasks) {
    auto clock = std::make_shared<kerrow::manual_clock>();
    kerrow::asyncore core(kerrow::get_logger_context(), clock);
    std::string order;
    boost::asio::post(core.get_io_service(), [&] { order += 'h'; });
    core.add_delayed_task([&] { order += '2'; }, "later", timedelta::seconds(2));
    core.add_delayed_task([&] { order += '1'; }, "sooner", timedelta::seconds(1));
    core.add_task([&] { order += 't'; }, "task");
    clock->advance(timedelta::seconds(2));
    while (core.process(timedelta::zero())) {
    }
    EXPECT_EQ(order, "t12h");
}

// Driven by something other than process(), the context still runs the
// tasks, in order, between its other handlers.
TEST(asyncore_process, a_context_run_directly_still_runs_the_tasks) {
    kerrow::asyncore core;
    std::vector<int> order;
    for (int i = 0; i < 5; ++i) core.add_task([&, i] { order.push_back(i); }, "task");
    core.add_task([&] { core.add_task([&] { order.push_back(6); }, "added by a task"); }, "adds");
    while (core.get_io_service().poll_one() > 0) {
    }
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 6}));
}

// Code that holds only the context reaches the tasks of its asyncore;
// a context of no asyncore gets the work posted.
TEST(asyncore_process, tasks_added_through_the_context_join_its_asyncores_tasks) {
    kerrow::asyncore core;
    std::string order;
    boost::asio::post(core.get_io_service(), [&] { order += "h"; });
    kerrow::add_task(core.get_io_service(), [&] { order += "1"; }, "through the context");
    core.add_task([&] { order += "2"; }, "task");
    while (core.process(timedelta::zero())) {
    }
    EXPECT_EQ(order, "12h");

    boost::asio::io_context plain;
    bool ran = false;
    kerrow::add_task(plain, [&] { ran = true; }, "posted");
    EXPECT_FALSE(ran);
    plain.poll();
    EXPECT_TRUE(ran);
}

// A wait ends at its bound, not at the context's next whole millisecond:
// a handler due a little later (in the same millisecond, or at its end)
// has not run when process() returns. Waits in a row, each shorter than
// the one before, whose wake-ups are given up unseen. A thread descheduled
// past the handler's moment sees it run first: such a try is made again,
// while a wait rounded up to the millisecond fails every try.
TEST(asyncore_process, a_wait_ends_at_its_bound_before_a_handler_due_later) {
    struct bound_case {
        int bound_us;
        int timer_us; // a handler of the context due then
        bool woken;   // the handler comes first, ending the wait with work
    };
    std::vector<bound_case> const cases = {
        {5000, 1000, true}, // leaves its wake-up armed for 5 ms
        {300, 900, false},  {1300, 1900, false}, {2500, 2950, false}, {60, 500, false},
    };
    kerrow::asyncore core;
    for (auto const& c : cases) {
        SCOPED_TRACE(c.bound_us);
        bool as_expected = false;
        for (int attempt = 0; attempt < 20 && !as_expected; ++attempt) {
            bool ran = false;
            boost::asio::steady_timer due(core.get_io_service());
            due.expires_after(std::chrono::microseconds(c.timer_us));
            due.async_wait([&](boost::system::error_code const& ec) { ran = !ec; });
            bool const woken = core.process(timedelta::microseconds(c.bound_us));
            as_expected = woken == c.woken && ran == c.woken;
            // The handler's own turn.
            for (auto const until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
                 !ran && std::chrono::steady_clock::now() < until;)
                core.process(timedelta::milliseconds(100));
            ASSERT_TRUE(ran);
        }
        EXPECT_TRUE(as_expected);
    }
    // What the wake-ups left behind is no work.
    while (core.process(timedelta::microseconds(200))) {
    }
    EXPECT_FALSE(core.process(timedelta::zero()));
}

// The wake-up of an earlier wait, run while the context is driven
// directly, leaves no mark: the next handler process() runs is work.
TEST(asyncore_process, a_wake_up_run_outside_process_leaves_the_next_handler_counted) {
    auto clock = std::make_shared<kerrow::manual_clock>();
    kerrow::asyncore core(kerrow::get_logger_context(), clock);
    auto& io = core.get_io_service();
    // A handler ends the wait early and moves the loop's clock past its
    // bound, so the call returns with its wake-up (30 ms of real time)
    // still armed.
    boost::asio::steady_timer early(io);
    early.expires_after(std::chrono::milliseconds(1));
    early.async_wait([&](boost::system::error_code const&) { clock->advance(timedelta::seconds(1)); });
    ASSERT_TRUE(core.process(timedelta::milliseconds(30)));
    // The wake-up runs here, outside process().
    (void)io.run_one_for(std::chrono::seconds(10));
    bool ran = false;
    boost::asio::post(io, [&] { ran = true; });
    EXPECT_TRUE(core.process(timedelta::zero()));
    EXPECT_TRUE(ran);
}

TEST(asyncore_process, many_notifies_make_one_wake_up) {
    kerrow::asyncore core;
    for (int i = 0; i < 100; ++i) core.notify();
    EXPECT_TRUE(core.process(timedelta::zero()));
    EXPECT_FALSE(core.process(timedelta::zero()));
}

// Every kind of handler that throws is logged and the loop goes on.
TEST(asyncore_failures, exceptions_are_logged_and_the_loop_goes_on) {
    std::shared_ptr<kerrow::memory_log_target> log;
    auto clock = std::make_shared<kerrow::manual_clock>();
    kerrow::asyncore core(memory_logger(log), clock);
    int after = 0;

    core.add_task([] { throw std::runtime_error("task boom"); }, "bad task");
    core.add_task([&] { ++after; }, "good");
    core.add_delayed_task([] { throw std::logic_error("delayed boom"); }, "bad delayed", timedelta::seconds(1));
    core.add_delayed_task([&] { ++after; }, "good delayed", timedelta::seconds(1));
    boost::asio::post(core.get_io_service(), [] { throw std::runtime_error("raw boom"); });
    boost::asio::post(core.get_io_service(), [&] { ++after; });
    boost::asio::post(core.get_io_service(), [] { throw 42; });
    boost::asio::post(core.get_io_service(), [&] { ++after; });
    core.add_task(kerrow::task_function(), "empty one");

    EXPECT_TRUE(core.process(timedelta::zero()));
    clock->advance(timedelta::seconds(1));
    EXPECT_TRUE(core.process(timedelta::zero()));
    EXPECT_EQ(after, 4);
    for (char const* text : {"task boom", "\"bad task\"", "delayed boom", "\"bad delayed\"", "raw boom",
                             "unknown exception", "\"empty one\""})
        EXPECT_TRUE(log->contains(text)) << text << "\n" << log->text();
    for (auto const& m : log->messages()) EXPECT_EQ(m.level, 20);
}

TEST(asyncore_handle, copies_and_shared_handles_share_one_loop) {
    kerrow::asyncore core;
    auto shared = core.get_shared_ptr();
    EXPECT_EQ(&shared->get_io_service(), &core.get_io_service());
    bool ran = false;
    shared->add_task([&] { ran = true; }, "via copy");
    core.process(timedelta::zero());
    EXPECT_TRUE(ran);
}

TEST(weak_task_serializer, adds_while_the_serializer_lives_and_drops_after) {
    auto core = std::make_shared<kerrow::asyncore>();
    kerrow::weak_task_serializer weak = core;
    int ran = 0;
    EXPECT_TRUE(kerrow::add_task(weak, [&] { ++ran; }, "alive"));
    EXPECT_TRUE(kerrow::add_delayed_task(weak, [&] { ++ran; }, "alive delayed", timedelta::zero()));
    auto handle = kerrow::add_cancelable_task(weak, [&] { ++ran; }, "alive cancelable", timedelta::zero());
    EXPECT_TRUE(handle);
    // Each call runs one handler on the moving system clock: run until idle.
    while (core->process(timedelta::zero())) {
    }
    EXPECT_EQ(ran, 3);
    EXPECT_FALSE(handle.pending());

    core.reset();
    EXPECT_FALSE(kerrow::add_task(weak, [&] { ++ran; }, "gone"));
    EXPECT_FALSE(kerrow::add_delayed_task(weak, [&] { ++ran; }, "gone", timedelta::seconds(1)));
    EXPECT_FALSE(kerrow::add_cancelable_task(weak, [&] { ++ran; }, "gone", timedelta::seconds(1)));
}

TEST(low_pri_tasks_service, runs_in_order_behind_other_work_with_flag_false) {
    kerrow::asyncore core;
    auto& service = boost::asio::use_service<kerrow::low_pri_tasks_service>(core.get_io_service());
    EXPECT_EQ(&service, &boost::asio::use_service<kerrow::low_pri_tasks_service>(core.get_io_service()));

    std::vector<std::string> order;
    service.post([&](bool flag) { order.push_back(flag ? "low A locked" : "low A"); });
    service.post([&](bool flag) { order.push_back(flag ? "low B locked" : "low B"); });
    boost::asio::post(core.get_io_service(), [&] { order.push_back("handler"); });
    core.add_task([&] { order.push_back("task"); }, "task");
    EXPECT_EQ(service.size(), 2u);
    while (core.process(timedelta::zero())) {
    }
    // One low-priority task per turn: what was ready in between goes first
    // (a task ahead of every handler).
    EXPECT_EQ(order, (std::vector<std::string>{"task", "low A", "handler", "low B"}));
    EXPECT_EQ(service.size(), 0u);
}

TEST(low_pri_tasks_service, flush_runs_everything_now_with_the_given_flag) {
    std::shared_ptr<kerrow::memory_log_target> log;
    auto logger = memory_logger(log);
    kerrow::scoped_logger_context context(logger);
    kerrow::asyncore core;
    auto& service = boost::asio::use_service<kerrow::low_pri_tasks_service>(core.get_io_service());

    std::vector<bool> flags;
    service.post([&](bool flag) { flags.push_back(flag); });
    service.post([](bool) { throw std::runtime_error("low boom"); });
    service.post([&](bool flag) {
        flags.push_back(flag);
        service.post([&](bool f) { flags.push_back(f); }); // posted during the flush
    });
    service.flush(true);
    EXPECT_EQ(flags, (std::vector<bool>{true, true, true}));
    EXPECT_TRUE(log->contains("low boom"));
    core.process(timedelta::zero()); // the turn posted earlier finds nothing
    EXPECT_EQ(flags.size(), 3u);
}

TEST(low_pri_tasks_service, tasks_left_at_shutdown_are_dropped_unrun) {
    auto held = std::make_shared<int>(1);
    std::weak_ptr<int> watch = held;
    bool ran = false;
    {
        kerrow::asyncore core;
        boost::asio::use_service<kerrow::low_pri_tasks_service>(core.get_io_service())
            .post([&ran, held](bool) { ran = true; });
        held.reset();
    }
    EXPECT_FALSE(ran);
    EXPECT_TRUE(watch.expired());
}

TEST(asyncore_thread, drives_its_loop_and_joins_on_destruction) {
    std::atomic<bool> ran{false};
    std::string name;
    {
        kerrow::asyncore_thread loop("io loop");
        countdown done(1);
        loop.core().add_task(
            [&] {
                char buf[32] = {};
                pthread_getname_np(pthread_self(), buf, sizeof buf);
                name = buf;
                ran = true;
                done.hit();
            },
            "where");
        done.wait();
    }
    EXPECT_TRUE(ran);
    EXPECT_EQ(name, "io loop");
}

} // namespace
