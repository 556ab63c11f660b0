#include <gtest/gtest.h>

#include <boost/thread/recursive_mutex.hpp>
#include <chrono>
#include <functional>
#include <future>
#include <condition_variable>
#include <algorithm>
#include <atomic>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>

#include "engine_fixture.hpp"
#include "kerrow/async/low_pri_tasks_service.hpp"
#include "kerrow/testing/tcp_pair.hpp"
#include "sequencer/document_tasks_service.hpp"
#include "sequencer/queue_status.hpp"
#include "sequencer/task_serializers.hpp"
#include "trevo/document_lock.hpp"

namespace tollary::schedule::testing {
namespace {

class engine_tasks : public engine_fixture {
protected:
    // Whether another thread could take the document lock just now.
    bool document_is_locked() {
        auto& mutex = doc()->get_mutex();
        return !std::async(std::launch::async, [&] {
                    if (!mutex.try_lock()) return false;
                    mutex.unlock();
                    return true;
                }).get();
    }
    std::thread::id const engine_thread = std::this_thread::get_id();
};

TEST_F(engine_tasks, tasks_from_four_threads_run_in_order_on_the_engine_thread_under_the_lock) {
    constexpr int per_thread = 200;
    std::vector<std::vector<int>> seen(4);
    std::mutex mutex;
    std::vector<std::pair<int, int>> order;
    bool all_locked = true, all_on_engine_thread = true;
    auto serializer = seq.get_task_serializer();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int n = 0; n < per_thread; ++n)
                serializer->add_task(
                    [&, t, n] {
                        std::lock_guard lock(mutex);
                        order.emplace_back(t, n);
                        all_on_engine_thread = all_on_engine_thread && std::this_thread::get_id() == engine_thread;
                    },
                    "task " + std::to_string(t) + "." + std::to_string(n));
        });
    for (auto& th : threads) th.join();
    serializer->add_task([&] { all_locked = document_is_locked(); }, "lock probe");
    run_ready();
    ASSERT_EQ(order.size(), 4u * per_thread);
    for (auto const& [t, n] : order) seen[t].push_back(n);
    for (int t = 0; t < 4; ++t) {
        ASSERT_EQ(seen[t].size(), std::size_t(per_thread));
        for (int n = 0; n < per_thread; ++n) EXPECT_EQ(seen[t][n], n);
    }
    EXPECT_TRUE(all_on_engine_thread);
    EXPECT_TRUE(all_locked);
    EXPECT_EQ(engine->pending_document_tasks(), 0u);
}

TEST_F(engine_tasks, a_drain_with_the_lock_held_runs_tasks_added_meanwhile) {
    std::vector<std::string> ran;
    seq.get_task_serializer()->add_task([&] { ran.push_back("first"); }, "first");
    {
        trevo::document_lock lock(doc());
        seq.get_task_serializer()->add_task([&] { ran.push_back("second"); }, "second");
        engine->run_pending_document_tasks(true);
    }
    EXPECT_EQ(ran, (std::vector<std::string>{"first", "second"}));
    run_ready(); // the posted drain finds nothing
    EXPECT_EQ(ran.size(), 2u);
}

// Tasks that each add the next one (a reference's completion queues its
// item's change, which queues its parent's): the drain that runs them is
// the one posted, and no drain is posted for each of them anew (each such
// drain was a task of its own ahead of the loop's ready I/O). On a context
// of its own, whose handlers are counted.
TEST(document_tasks, tasks_added_by_tasks_during_a_drain_post_no_drain_each) {
    trevo::scoped_document scope;
    trevo::document doc = scope.document();
    boost::asio::io_context context;
    auto& tasks = boost::asio::use_service<document_tasks_service>(context);
    constexpr int chain = 200;
    int ran = 0;
    std::function<void()> next = [&] {
        if (++ran < chain) tasks.add(doc, next);
    };
    for (bool locked : {true, false}) {
        SCOPED_TRACE(locked ? "the run loop's drain, under its lock" : "a drain taking each task's lock");
        ran = 0;
        tasks.add(doc, next);
        if (locked) {
            trevo::document_lock lock(doc);
            tasks.run_pending_until([] { return false; });
        } else {
            tasks.run_pending(false);
        }
        std::size_t const handlers = context.poll();
        context.restart();
        EXPECT_EQ(ran, chain);
        EXPECT_LE(handlers, 2u) << "the posted drain, and at most one more";
    }
}

// A task is the last while nothing was added behind it and no drain has
// taken it: taken while it runs, with tasks behind it, or run, it is not.
TEST(document_tasks, a_task_is_the_last_until_another_comes_or_it_is_taken) {
    trevo::scoped_document scope;
    trevo::document doc = scope.document();
    boost::asio::io_context context;
    auto& tasks = boost::asio::use_service<document_tasks_service>(context);
    EXPECT_FALSE(tasks.is_last(0));
    bool last_while_running = true;
    std::uint64_t running = 0;
    running = tasks.add(doc, [&] { last_while_running = tasks.is_last(running); });
    EXPECT_TRUE(tasks.is_last(running));
    tasks.run_pending(false);
    EXPECT_FALSE(last_while_running);
    EXPECT_FALSE(tasks.is_last(running));
    std::uint64_t const first = tasks.add(doc, [] {});
    std::uint64_t const second = tasks.add(doc, [] {});
    EXPECT_FALSE(tasks.is_last(first));
    EXPECT_TRUE(tasks.is_last(second));
    tasks.run_pending(false);
    EXPECT_FALSE(tasks.is_last(second));
    context.poll();
}

struct slow_case {
    double seconds;
    bool reported;
};

class slow_tasks : public engine_tasks, public ::testing::WithParamInterface<slow_case> {};

TEST_P(slow_tasks, report_tasks_over_two_tenths_of_a_second) {
    double s = GetParam().seconds;
    seq.get_task_serializer()->add_task([&] { clock->advance(kerrow::timedelta::from_seconds(s)); }, "render plan");
    run_ready();
    std::string text = log_target->text();
    bool reported = text.find("Slow task:\n  A scheduled tasks used more than allowed time limit during\n"
                              "  dispatch.  This may effect the efficiency and accuracy of\n"
                              "  other handlers.\n  Slow task was:\n") != std::string::npos;
    EXPECT_EQ(reported, GetParam().reported) << text;
    if (GetParam().reported) {
        std::ostringstream second;
        second << "  render plan:\t" << s << "s\n";
        EXPECT_NE(text.find(second.str()), std::string::npos) << text;
        EXPECT_EQ(log_target->messages().size(), 2u);
    }
}

INSTANTIATE_TEST_SUITE_P(cases, slow_tasks,
                         ::testing::Values(slow_case{0.25, true}, slow_case{0.15, false}, slow_case{0.2, false},
                                           slow_case{3, true}));

TEST_F(engine_tasks, traces_each_task_at_level_95) {
    logger->set_accepted_level(95);
    seq.get_task_serializer()->add_task([] {}, "traced");
    run_ready();
    EXPECT_TRUE(log_target->contains("TASK traced\n"));
}

TEST_F(engine_tasks, empty_task_is_refused_with_its_name) {
    seq.get_task_serializer()->add_task(kerrow::task_function(), "nothing");
    EXPECT_EQ(engine->pending_document_tasks(), 0u);
    EXPECT_EQ(log_target->text(),
              "add_task() received an invalid function object\n"
              "task will not be added to the task list\n"
              "task name = nothing\n");
}

TEST_F(engine_tasks, a_failing_task_leaves_the_rest_queued_and_drained_later) {
    std::vector<int> ran;
    auto serializer = seq.get_task_serializer();
    serializer->add_task([&] { ran.push_back(1); }, "one");
    serializer->add_task([] { throw std::runtime_error("task failed"); }, "two");
    serializer->add_task([&] { ran.push_back(3); }, "three");
    EXPECT_THROW(engine->run_pending_document_tasks(true), std::runtime_error);
    EXPECT_EQ(ran, std::vector<int>{1});
    EXPECT_EQ(engine->pending_document_tasks(), 1u);
    run_ready();
    EXPECT_EQ(ran, (std::vector<int>{1, 3}));
}

// A posted drain whose piece fails (the hook between pieces throws after
// the first, as a task that throws would): logged once, and its successor
// drains the rest, in order, a task a piece.
TEST_F(engine_tasks, a_failed_piece_of_a_posted_drain_leaves_the_rest_to_its_successor) {
    struct one_task_a_piece {
        one_task_a_piece() { document_tasks_service::pieces.piece_time = std::chrono::microseconds(0); }
        ~one_task_a_piece() { document_tasks_service::pieces = {}; }
    } const sizes;
    int pieces = 0;
    document_tasks_service::pieces.between = [&] {
        if (++pieces == 1) throw std::runtime_error("a piece failed");
    };
    std::vector<int> ran;
    auto serializer = seq.get_task_serializer();
    for (int n = 1; n <= 4; ++n) serializer->add_task([&, n] { ran.push_back(n); }, "task");
    run_ready();
    EXPECT_EQ(ran, (std::vector<int>{1, 2, 3, 4}));
    EXPECT_EQ(pieces, 3);
    EXPECT_EQ(engine->pending_document_tasks(), 0u);
    EXPECT_EQ(log_target->text(), "Exception in a piece of the document tasks in pieces: a piece failed\n");
    // The next task posts a drain again.
    serializer->add_task([&] { ran.push_back(5); }, "task");
    run_ready();
    EXPECT_EQ(ran.back(), 5);
}

// A posted drain's piece longer than any preemption of a loaded machine:
// a piece that ends lets ready I/O in before the rest of the tasks.
struct long_drain_pieces {
    long_drain_pieces() { document_tasks_service::pieces.piece_time = std::chrono::seconds(60); }
    ~long_drain_pieces() { document_tasks_service::pieces = {}; }
};

// The engine's tasks (the players' coroutine steps among them) go ahead of
// I/O completions that are ready already; each kind keeps its order.
TEST_F(engine_tasks, tasks_run_ahead_of_ready_io_handlers) {
    long_drain_pieces const pieces;
    std::string order;
    for (char c : {'x', 'y'})
        boost::asio::post(seq.asio(), [&, c] { order += c; });
    auto serializer = seq.get_task_serializer();
    for (char c : {'1', '2', '3'})
        serializer->add_task([&, c] { order += c; }, "task");
    run_ready();
    EXPECT_EQ(order, "123xy");
}

// A drain that has run for its piece lets the I/O that is ready in before
// it goes on with the rest, in order: a backlog of thousands of tasks does
// not hold every client until its end.
TEST_F(engine_tasks, a_drain_past_its_piece_lets_ready_io_handlers_in_between) {
    std::string order;
    auto serializer = seq.get_task_serializer();
    serializer->add_task(
        [&] {
            order += '1';
            // Work past any piece of the drain (not a wait for anything).
            auto const until = std::chrono::steady_clock::now() + std::chrono::milliseconds(20);
            while (std::chrono::steady_clock::now() < until) {
            }
        },
        "long");
    for (char c : {'2', '3'})
        serializer->add_task([&, c] { order += c; }, "task");
    boost::asio::post(seq.asio(), [&] { order += 'x'; });
    run_ready();
    EXPECT_EQ(order, "1x23");
    EXPECT_EQ(engine->pending_document_tasks(), 0u);
}

// A drain that goes on after its piece waits behind the client reads that
// become ready while the handlers ahead of it run: a read that came during
// the piece is served before the next piece, not after it.
TEST_F(engine_tasks, a_drain_past_its_piece_goes_on_behind_a_read_ready_meanwhile) {
    auto& io = seq.asio();
    kerrow::testing::tcp_pair sockets(io);
    std::string order;
    sockets.note_read(order);
    auto serializer = seq.get_task_serializer();
    serializer->add_task(
        [&] {
            order += '1';
            // The client's request arrives, then the piece runs out (work
            // past any piece, not a wait for anything).
            ASSERT_EQ(sockets.send_byte(), 1u);
            auto const until = std::chrono::steady_clock::now() + std::chrono::milliseconds(20);
            while (std::chrono::steady_clock::now() < until) {
            }
        },
        "long");
    for (char c : {'2', '3'}) serializer->add_task([&, c] { order += c; }, "task");
    run_ready();
    EXPECT_EQ(order, "1r23");
}

// A drain keeps a document's lock from one of its tasks to the next: a
// thread that takes the lock whenever it is free (and gives it up as soon
// as another waits) never gets in between them. Taken a task at a time,
// the lock would be free for a moment after each.
TEST_F(engine_tasks, a_drain_keeps_the_lock_from_one_task_to_the_next) {
    std::atomic<bool> stop{false};
    std::atomic<int> grabs{0};
    std::thread other([&] {
        trevo::document_lock lock(doc(), boost::defer_lock);
        while (!stop) {
            if (!lock.try_lock()) continue; // at once when it is free
            ++grabs;
            while (!stop && !lock.others_waiting()) std::this_thread::yield();
            lock.unlock();
            // Until the waiter has it.
            while (!stop && lock.others_waiting()) std::this_thread::yield();
        }
    });
    while (grabs == 0) std::this_thread::yield();
    std::vector<int> seen;
    auto serializer = seq.get_task_serializer();
    for (int i = 0; i < 1000; ++i) serializer->add_task([&] { seen.push_back(grabs); }, "task");
    engine->run_pending_document_tasks(false);
    stop = true;
    other.join();
    ASSERT_EQ(seen.size(), 1000u);
    EXPECT_EQ(std::count(seen.begin(), seen.end(), seen.front()), 1000);
}

TEST_F(engine_tasks, serializer_handle_keeps_the_engine_alive) {
    auto serializer = seq.get_task_serializer();
    std::weak_ptr<engine_core> weak = engine;
    seq = sequencer();
    engine.reset();
    EXPECT_FALSE(weak.expired());
    serializer.reset();
    EXPECT_TRUE(weak.expired());
}

TEST_F(engine_tasks, io_tasks_run_on_the_loop_under_the_lock) {
    bool locked = false;
    seq.get_io_task_serializer()->add_task([&] { locked = document_is_locked(); }, "io");
    run_ready();
    EXPECT_TRUE(locked);

    bool delayed = false;
    seq.get_task_serializer()->add_delayed_task([&] { delayed = document_is_locked(); }, "later",
                                                kerrow::timedelta::seconds(2));
    run_ready();
    EXPECT_FALSE(delayed);
    clock->advance(kerrow::timedelta::seconds(2));
    run_ready();
    EXPECT_TRUE(delayed);
}

TEST_F(engine_tasks, io_and_low_priority_tasks_do_nothing_once_the_settings_element_is_gone) {
    // Serializers on an element of their own, which then goes away.
    trevo::node own = add(root, "scheduler2");
    engine->reset_task_serializers(own);
    auto io = seq.get_io_task_serializer();
    auto low = seq.get_low_pri_task_serializer();
    bool io_ran = false, low_ran = false;
    io->add_task([&] { io_ran = true; }, "io");
    low->add_task([&] { low_ran = true; }, "low");
    root->remove_child(own);
    own.reset();
    engine->reset_task_serializers(settings);
    run_ready();
    EXPECT_FALSE(io_ran);
    EXPECT_FALSE(low_ran);
    low->add_task([&] { low_ran = true; }, "dropped at once");
    run_ready();
    EXPECT_FALSE(low_ran);
}

TEST_F(engine_tasks, low_priority_tasks_lock_unless_the_flusher_holds_the_lock) {
    auto low = seq.get_low_pri_task_serializer();
    bool locked_on_loop = false, ran_in_flush = false;
    low->add_task([&] { locked_on_loop = document_is_locked(); }, "loop");
    run_ready();
    EXPECT_TRUE(locked_on_loop);

    low->add_task([&] { ran_in_flush = true; }, "flushed");
    low->add_task(kerrow::task_function(), "empty: dropped");
    {
        trevo::document_lock lock(doc());
        engine->flush_low_pri_tasks(true);
    }
    EXPECT_TRUE(ran_in_flush);
}

TEST_F(engine_tasks, delayed_low_priority_task_runs_without_the_lock) {
    bool locked = true;
    seq.get_low_pri_task_serializer()->add_delayed_task([&] { locked = document_is_locked(); }, "later",
                                                        kerrow::timedelta::seconds(1));
    clock->advance(kerrow::timedelta::seconds(1));
    run_ready();
    EXPECT_FALSE(locked);
}

TEST_F(engine_tasks, engine_end_runs_pending_tasks) {
    bool ran = false;
    seq.get_task_serializer()->add_task([&] { ran = true; }, "last");
    seq = sequencer();
    engine.reset();
    EXPECT_TRUE(ran);
}

TEST_F(engine_tasks, thread_pool_has_two_threads) { EXPECT_EQ(seq.get_thread_pool()->size(), 2u); }

TEST(queue_status, logs_the_three_sizes) {
    auto info = std::make_shared<queues_info>();
    std::ostringstream out;
    queue_status_loop_logger logger(info, &out);
    logger.iterate();
    info->store(3, 1, 4);
    logger.iterate();
    EXPECT_EQ(out.str(), "---- queue status: 0/0/0 ----\n---- queue status: 3/1/4 ----\n");
}

// A stream buffer that the logging thread writes while the test reads.
class shared_text : public std::streambuf {
public:
    std::string text() const {
        std::lock_guard lock(mutex_);
        return text_;
    }
    bool wait_for_line() {
        std::unique_lock lock(mutex_);
        return written_.wait_for(lock, std::chrono::seconds(30), [&] { return !text_.empty(); });
    }

protected:
    std::streamsize xsputn(char const* s, std::streamsize n) override {
        std::lock_guard lock(mutex_);
        text_.append(s, static_cast<std::size_t>(n));
        written_.notify_all();
        return n;
    }
    int_type overflow(int_type ch) override {
        if (ch != traits_type::eof()) {
            char c = traits_type::to_char_type(ch);
            xsputn(&c, 1);
        }
        return ch;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable written_;
    std::string text_;
};

TEST_F(engine_tasks, queue_status_thread_writes_the_first_line_at_start) {
    trevo::node clip = add(root, "clip");
    item(seq, clip, at(1)).move_to_pre_queue();
    item(seq, clip, at(1)).move_to_post_queue();
    engine->store_queue_sizes();
    shared_text buffer;
    std::ostream out(&buffer);
    engine->start_queue_status_logging(&out);
    ASSERT_TRUE(buffer.wait_for_line());
    seq = sequencer();
    engine.reset(); // stops and joins the thread
    EXPECT_EQ(buffer.text(), "---- queue status: 1/0/1 ----\n");
}

} // namespace
} // namespace tollary::schedule::testing
