// Promises and the coroutine queue awaited by coroutines spawned on strands of
// an event loop, the way the network code uses them.

#include "coro/async_condition.hpp"
#include "coro/async_queue.hpp"
#include "coro/promise.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/spawn.hpp>
#include <boost/asio/strand.hpp>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

// Sets its flag when the coroutine stack holding it is unwound. It keeps a reference, so the flag
// must be declared outside the coroutine and outlive it.
struct unwound_marker {
    bool& flag;
    ~unwound_marker() { flag = true; }
};

// The waiter and the storing coroutine share one strand, so the store may run the waiter on the
// spot without breaking the strand's rule of one handler at a time.
TEST(strand_promise, store_on_the_waiters_strand_resumes_it_inside_the_store) {
    boost::asio::io_context io;
    auto strand = boost::asio::make_strand(io);
    coro::promise<std::string> p;
    std::vector<std::string> log;
    boost::asio::spawn(strand, [&](coro::yield_context yield) {
        log.push_back("waiting");
        log.push_back("got " + p.get(yield));
    });
    boost::asio::spawn(strand, [&](coro::yield_context) {
        // The waiter runs on inside this call up to its end, so "got x" is logged before "stored".
        // Code that stores on a waiter's strand must expect that.
        p.set_value("x");
        log.push_back("stored");
    });
    io.run();
    EXPECT_EQ(log, (std::vector<std::string>{"waiting", "got x", "stored"}));
}

TEST(strand_promise, store_outside_the_loop_queues_the_resumption) {
    boost::asio::io_context io;
    coro::promise<int> p;
    std::vector<std::string> log;
    boost::asio::spawn(boost::asio::make_strand(io), [&](coro::yield_context yield) {
        log.push_back("got " + std::to_string(p.get(yield)));
    });
    io.run(); // the coroutine waits; the promise holds no work of the loop
    // Called from the test's thread while no handler of the loop is running, so the resumption
    // cannot run inside the store and waits for the next io.run.
    p.set_value(7);
    log.push_back("stored");
    // The first run ended for want of work and left the context stopped; without a restart the
    // next run would return at once.
    io.restart();
    io.run();
    EXPECT_EQ(log, (std::vector<std::string>{"stored", "got 7"}));
}

TEST(strand_promise, ready_value_is_taken_without_suspending) {
    boost::asio::io_context io;
    coro::promise<std::string> p;
    // Stored before the coroutine exists, so get() finds the result ready and nothing later is
    // needed to wake it.
    p.set_value("early");
    std::string got;
    boost::asio::spawn(io, [&](coro::yield_context yield) { got = p.get(yield); });
    io.run();
    EXPECT_EQ(got, "early");
}

TEST(coro_async_queue, pops_in_push_order_and_waits_for_later_pushes) {
    boost::asio::io_context io;
    auto queue = std::make_shared<coro::async_queue<std::string>>(io);
    auto producer = queue->get_producer();
    producer.push("a");
    producer.push("b");
    std::vector<std::string> got;
    // Holds its own copy of the shared pointer, so the queue lives as long as the coroutine that
    // pops from it.
    boost::asio::spawn(boost::asio::make_strand(io), [&, queue](coro::yield_context yield) {
        for (int i = 0; i < 3; ++i)
            got.push_back(queue->pop(yield));
    });
    // Pushed from within the loop, after the consumer was spawned: "a" and "b" are there from the
    // start, while the third pop depends on this handler.
    boost::asio::post(io, [&] { producer.push("c"); });
    io.run();
    EXPECT_EQ(got, (std::vector<std::string>{"a", "b", "c"}));
}

TEST(coro_async_queue, producer_gone_discards_the_waiting_consumer) {
    boost::asio::io_context io;
    bool unwound = false, after_pop = false;
    // Declared outside the block, so that the producer stays when the test's own pointer to the
    // queue goes.
    std::optional<coro::async_queue<std::string>::producer> producer;
    {
        auto queue = std::make_shared<coro::async_queue<std::string>>(io);
        producer = queue->get_producer();
        boost::asio::spawn(boost::asio::make_strand(io), [&, queue](coro::yield_context yield) {
            unwound_marker marker{unwound};
            queue->pop(yield);
            after_pop = true;
        });
    }
    io.run_one(); // the consumer starts and waits
    io.restart();
    // Runs what is ready without blocking. The consumer must survive this, as a producer that
    // could still push exists.
    io.poll();
    EXPECT_FALSE(unwound);
    // Nothing can be pushed any more, so the waiting consumer is destroyed instead of resumed: its
    // stack unwinds, setting the marker, and the line after pop() is never reached.
    producer.reset();
    io.restart();
    io.run();
    EXPECT_TRUE(unwound);
    EXPECT_FALSE(after_pop);
}

TEST(coro_async_queue, close_drops_what_is_queued_and_the_waiting_consumer) {
    boost::asio::io_context io;
    auto queue = std::make_shared<coro::async_queue<std::string>>(io);
    auto producer = queue->get_producer();
    bool unwound = false, after_pop = false;
    std::vector<std::string> got;
    boost::asio::spawn(boost::asio::make_strand(io), [&, queue](coro::yield_context yield) {
        unwound_marker marker{unwound};
        got.push_back(queue->pop(yield));
        got.push_back(queue->pop(yield));
        after_pop = true;
    });
    producer.push("a");
    io.run(); // "a" taken, the second pop waits
    // Unlike shut_down(), this gives the waiting pop no error to handle; the coroutine is unwound
    // where it stands.
    queue->close();
    // A push after the close has no effect: got still holds "a" alone at the end.
    producer.push("late");
    io.restart();
    io.run();
    EXPECT_EQ(got, std::vector<std::string>{"a"});
    EXPECT_TRUE(unwound);
    EXPECT_FALSE(after_pop);
}

TEST(coro_async_queue, shut_down_hands_out_what_is_queued_then_aborts_every_pop) {
    boost::asio::io_context io;
    auto queue = std::make_shared<coro::async_queue<std::string>>(io);
    auto producer = queue->get_producer();
    producer.push("a");
    producer.push("b");
    // Comes before the consumer starts. What was pushed earlier is still handed out, the later
    // push is not, and a pop that finds the queue empty then fails.
    queue->shut_down();
    producer.push("dropped");
    std::vector<std::string> got;
    boost::system::error_code later;
    boost::asio::spawn(boost::asio::make_strand(io), [&, queue](coro::yield_context yield) {
        try {
            // Has no end condition of its own: two pops succeed, and the third leaves the loop by
            // throwing operation_aborted.
            for (;;)
                got.push_back(queue->pop(yield));
        } catch (boost::system::system_error const& e) {
            got.push_back("aborted: " + std::string(e.code() == boost::asio::error::operation_aborted ? "yes" : "no"));
        }
        // With an error code attached to the yield, pop() stores the error there instead of
        // throwing, so the coroutine ends normally.
        queue->pop(yield[later]); // a later pop hears it too
    });
    io.run();
    EXPECT_EQ(got, (std::vector<std::string>{"a", "b", "aborted: yes"}));
    EXPECT_EQ(later, boost::asio::error::operation_aborted);
}

TEST(coro_async_queue, shut_down_aborts_a_pop_that_already_waits) {
    boost::asio::io_context io;
    auto queue = std::make_shared<coro::async_queue<int>>(io);
    auto producer = queue->get_producer();
    boost::system::error_code ec;
    bool resumed = false;
    boost::asio::spawn(boost::asio::make_strand(io), [&, queue](coro::yield_context yield) {
        // Returns with ec set instead of throwing, so the next line runs and shows that the waiter
        // was resumed, not unwound.
        queue->pop(yield[ec]);
        resumed = true;
    });
    io.run();
    EXPECT_FALSE(resumed);
    queue->shut_down();
    io.restart();
    io.run();
    EXPECT_TRUE(resumed);
    EXPECT_EQ(ec, boost::asio::error::operation_aborted);
}

TEST(coro_async_condition, notify_wakes_each_waiter_once) {
    boost::asio::io_context io;
    // The coroutines use it by reference, so it has to outlive both of them.
    coro::async_condition condition(io);
    int count = 0;
    std::vector<std::string> log;
    for (std::string name : {"x", "y"}) {
        boost::asio::spawn(boost::asio::make_strand(io), [&, name](coro::yield_context yield) {
            // Each waiter needs two notifications: woken with count 1, it logs and waits again;
            // woken with count 2, it logs and leaves the loop.
            while (count < 2) {
                condition.wait(yield);
                log.push_back(name + " " + std::to_string(count));
            }
        });
    }
    io.run(); // both wait
    EXPECT_TRUE(log.empty());
    ++count;
    // The counter is raised before the call, so that a woken waiter sees the new value. One
    // notification gives one entry per waiter, although both are waiting again afterwards.
    condition.notify();
    io.restart();
    io.run();
    EXPECT_EQ(log, (std::vector<std::string>{"x 1", "y 1"}));
    ++count;
    condition.notify();
    io.restart();
    io.run();
    EXPECT_EQ(log, (std::vector<std::string>{"x 1", "y 1", "x 2", "y 2"}));
    condition.notify(); // nobody waits: nothing happens
    io.restart();
    io.run();
    EXPECT_EQ(log.size(), 4u);
}

} // namespace
