/*
 * Tests a bounded queue whose pop hands out a promise, first by looking straight into the promise,
 * then with a coroutine that waits on a strand. The direct tests fix what append, pop, clear and
 * close do to a full, an empty and a closed queue, and to a promise still pending. The fixture's
 * consumer logs each frame and the error that ends it, so the order of the log shows when it was
 * resumed.
 */
#include "stomp/async_queue.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/spawn.hpp>
#include <boost/asio/strand.hpp>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using namespace tollary::plugin::stomp;
using queue_type = async_queue<stomp_frame>;

stomp_frame frame(std::string body) {
    return stomp_frame(stomp_command::MESSAGE, {}, std::move(body));
}

// The text of the async_queue_error that `f` throws.
template <class F>
std::string error_of(F&& f) {
    // Another type of exception passes through and fails the test.
    try {
        f();
    } catch (async_queue_error const& e) {
        return e.what();
    }
    return "no error";
}

// The body in an already fulfilled promise.
std::string body_in(coro::promise<stomp_frame> const& p) {
    // Looks into the promise's slot, so no coroutine or event loop is needed. A slot that is ready
    // but holds no value also reads as "<not ready>".
    auto const& slot = *p.data()->result;
    return slot.ready && slot.value ? slot.value->body() : "<not ready>";
}

TEST(async_queue, max_size_zero_refuses_every_append) {
    queue_type q(0);
    auto f = frame("a");
    EXPECT_EQ(error_of([&] { q.append(std::move(f)); }), "Exceeded queue max size");
    EXPECT_EQ(f.body(), "a") << "a failed append leaves the element with the caller";
    // A waiting taker does not get round the limit: with size 0 the append is refused and the
    // promise stays open.
    auto pending = q.pop();
    EXPECT_EQ(error_of([&] { q.append(frame("b")); }), "Exceeded queue max size");
    EXPECT_EQ(body_in(pending), "<not ready>");
}

TEST(async_queue, full_queue_refuses_and_keeps_its_elements) {
    queue_type q(2);
    q.append(frame("1"));
    q.append(frame("2"));
    EXPECT_EQ(error_of([&] { q.append(frame("3")); }), "Exceeded queue max size");
    EXPECT_EQ(body_in(q.pop()), "1");
    EXPECT_EQ(body_in(q.pop()), "2");
    // The refused append did no harm: after two pops there is room again.
    q.append(frame("4"));
    EXPECT_EQ(body_in(q.pop()), "4");
}

TEST(async_queue, append_fulfils_the_pending_promise) {
    queue_type q(1);
    auto pending = q.pop();
    // Only one promise may be open at a time. The refused pop leaves the first one intact, as the
    // next append shows.
    EXPECT_EQ(error_of([&] { q.pop(); }), "Already made an unfulfilled promise");
    q.append(frame("x"));
    EXPECT_EQ(body_in(pending), "x");
    // The element passed the queue: it is empty and not full.
    q.append(frame("y"));
    EXPECT_EQ(body_in(q.pop()), "y");
}

TEST(async_queue, clear_keeps_the_pending_promise) {
    queue_type q(4);
    q.append(frame("old"));
    q.clear();
    // "old" was cleared, so this pop finds nothing and stays pending through the second clear.
    auto pending = q.pop();
    q.clear();
    q.append(frame("new"));
    EXPECT_EQ(body_in(pending), "new");
}

TEST(async_queue, close_drains_then_refuses) {
    queue_type q(4);
    for (auto b : {"1", "2", "3"})
        q.append(frame(b));
    // Closing with three frames inside: three pops still succeed, and the fourth throws.
    q.close();
    EXPECT_TRUE(q.closed());
    EXPECT_EQ(error_of([&] { q.append(frame("4")); }), "Can't append : queue closed");
    EXPECT_EQ(body_in(q.pop()), "1");
    EXPECT_EQ(body_in(q.pop()), "2");
    EXPECT_EQ(body_in(q.pop()), "3");
    EXPECT_EQ(error_of([&] { q.pop(); }), "Can't pop : queue closed");
}

TEST(async_queue, close_fails_the_pending_promise) {
    queue_type q(4);
    auto pending = q.pop();
    q.close();
    auto const& slot = *pending.data()->result;
    ASSERT_TRUE(slot.ready);
    // A promise open at the close gets this text; a pop made after it throws "Can't pop : queue
    // closed" instead.
    EXPECT_EQ(error_of([&] { std::rethrow_exception(slot.error); }), "queue closed");
}

TEST(async_queue, pop_through_a_gone_queue) {
    std::weak_ptr<queue_type> gone;
    {
        auto q = std::make_shared<queue_type>(1);
        gone = q;
    }
    EXPECT_EQ(error_of([&] { pop(gone); }), "Queue is dead");
}

// A writer-like consumer on a session strand, and producers on the same
// strand or elsewhere on the loop.
class queue_consumer : public testing::Test {
protected:
    boost::asio::io_context io;
    boost::asio::strand<boost::asio::io_context::executor_type> strand = boost::asio::make_strand(io);
    std::shared_ptr<queue_type> queue = std::make_shared<queue_type>(4);
    std::vector<std::string> log;

    // Takes frames until pop_wait throws; logs each body and the error.
    void start_consumer() {
        // The coroutine holds the queue weakly, so a test can destroy it while the consumer waits.
        boost::asio::spawn(strand, [this, weak = std::weak_ptr<queue_type>(queue)](coro::yield_context yield) {
            try {
                for (;;)
                    log.push_back("got " + pop_wait(weak, yield).body());
            } catch (async_queue_error const& e) {
                log.push_back(std::string("error ") + e.what());
            } catch (coro::no_result_exception const& e) {
                log.push_back(std::string("no result ") + e.what());
            }
        });
    }
};

TEST_F(queue_consumer, append_on_the_strand_resumes_the_waiter_inside_the_call) {
    start_consumer();
    // Spawned after the consumer on the same strand, so the consumer already waits when the append
    // runs.
    boost::asio::spawn(strand, [this](coro::yield_context) {
        queue->append(frame("a"));
        log.push_back("appended");
        queue->close();
        log.push_back("closed");
    });
    io.run();
    // "got a" comes before "appended": append and close each run the consumer until it waits again
    // or ends, and only then return.
    EXPECT_EQ(log, (std::vector<std::string>{"got a", "appended", "error queue closed", "closed"}));
}

TEST_F(queue_consumer, waiter_is_woken_by_a_later_append) {
    start_consumer();
    io.run(); // the consumer now waits; nothing else is pending
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(queue.use_count(), 1) << "a waiting consumer must not keep the queue alive";
    // Goes through the loop first and then to the strand, as a producer from outside the strand
    // must.
    boost::asio::post(io, [this] { boost::asio::post(strand, [this] { queue->append(frame("late")); }); });
    // run() returned for lack of work, which stops the context; without a restart the next run()
    // would return at once.
    io.restart();
    io.run();
    EXPECT_EQ(log, std::vector<std::string>{"got late"});
}

TEST_F(queue_consumer, frames_queued_before_close_are_still_taken) {
    queue->append(frame("1"));
    queue->append(frame("2"));
    queue->close();
    start_consumer();
    io.run();
    // The consumer never had to wait here, so its end comes from the pop itself and not from a
    // failed promise.
    EXPECT_EQ(log, (std::vector<std::string>{"got 1", "got 2", "error Can't pop : queue closed"}));
}

TEST_F(queue_consumer, queue_gone_while_waiting_gives_no_result) {
    start_consumer();
    io.run();
    // Drops the only strong pointer, and with the queue goes its open promise. The waiter then
    // gets no_result_exception, not an async_queue_error.
    boost::asio::post(strand, [this] { queue.reset(); });
    io.restart();
    io.run();
    EXPECT_EQ(log, std::vector<std::string>{"no result failed to complete"});
}

TEST_F(queue_consumer, queue_gone_before_waiting_is_dead) {
    queue.reset();
    start_consumer();
    io.run();
    EXPECT_EQ(log, std::vector<std::string>{"error Queue is dead"});
}

} // namespace
