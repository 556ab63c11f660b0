// Promises and the coroutine queue awaited by coroutines spawned on strands of
// an event loop, the way the network code uses them.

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

struct unwound_marker {
    bool& flag;
    ~unwound_marker() { flag = true; }
};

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
    p.set_value(7);
    log.push_back("stored");
    io.restart();
    io.run();
    EXPECT_EQ(log, (std::vector<std::string>{"stored", "got 7"}));
}

TEST(strand_promise, ready_value_is_taken_without_suspending) {
    boost::asio::io_context io;
    coro::promise<std::string> p;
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
    boost::asio::spawn(boost::asio::make_strand(io), [&, queue](coro::yield_context yield) {
        for (int i = 0; i < 3; ++i)
            got.push_back(queue->pop(yield));
    });
    boost::asio::post(io, [&] { producer.push("c"); });
    io.run();
    EXPECT_EQ(got, (std::vector<std::string>{"a", "b", "c"}));
}

TEST(coro_async_queue, producer_gone_discards_the_waiting_consumer) {
    boost::asio::io_context io;
    bool unwound = false, after_pop = false;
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
    io.poll();
    EXPECT_FALSE(unwound);
    producer.reset();
    io.restart();
    io.run();
    EXPECT_TRUE(unwound);
    EXPECT_FALSE(after_pop);
}

} // namespace
