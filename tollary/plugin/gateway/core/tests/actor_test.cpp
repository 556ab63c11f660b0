/*
 * Tests the threads and the inbox of actor_impl through small actors whose loops the test
 * controls. test_actor lets a test end the listener and the worker separately and counts which
 * delegate's exit hook ran; locking_actor blocks its worker on the document lock; the serving
 * actor throws from its message handler. These three join their threads in their own destructors,
 * because the loops use members that are gone by the time the base destructor runs. Short sleeps
 * give a wrong extra event time to show.
 */
#include "plexogateway/actor.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <stdexcept>
#include <vector>
#include <semaphore>

#include "gateway_net_support.hpp"
#include "gateway_test_support.hpp"
#include "trevo/document_lock.hpp"

namespace {

using namespace plexogateway;
using namespace std::chrono_literals;
namespace trevo = tollary::trevo;

message_ptr make(std::string text) { return std::make_shared<message>(std::move(text), make_extractlist()); }

// An actor whose loops end when the test releases them; records which
// delegate's on_exit ran and how often.
class test_actor : public actor_impl {
public:
    explicit test_actor(std::string type = "test") : actor_impl(std::move(type)), listener_(*this), worker_(*this) {}
    ~test_actor() override { stop_and_join_all(); }

    void start_listener() { set_listener_delegate(&listener_); }
    void start_worker() { set_worker_delegate(&worker_); }
    void start_null_listener() { set_listener_delegate(nullptr); }
    void stop_worker_side() { get_consumer().stop(); }

    // Starts at zero, so the listener runs until the test releases it or the actor is told to
    // stop.
    std::binary_semaphore end_listener{0};
    std::atomic<int> listener_exits{0};
    std::atomic<int> worker_exits{0};
    std::atomic<int> taken{0};
    // Set as the last act of run, so seeing it true means the loop body is over, not that the exit
    // hook has run.
    std::atomic<bool> worker_done{false};
    std::atomic<bool> listener_done{false};

private:
    struct listener_d : listener_loop_delegate {
        explicit listener_d(test_actor& a) : listener_loop_delegate(a.get_listener_loop()), a_(a) {}
        void run() override {
            // The 10 ms limit turns the wait into a poll, so that a stop without a release is also
            // noticed.
            while (!a_.end_listener.try_acquire_for(10ms))
                if (should_end()) break;
            a_.listener_done = true;
        }
        void on_exit() override { ++a_.listener_exits; }
        test_actor& a_;
    };
    struct worker_d : worker_loop_delegate {
        explicit worker_d(test_actor& a) : worker_loop_delegate(a.get_worker_loop()), a_(a) {}
        void run() override {
            // A worker waiting on an empty inbox cannot check should_end; stopping the consumer
            // gets it out through the exception caught below.
            try {
                while (!should_end()) {
                    wait_for_new_message();
                    ++a_.taken;
                }
            } catch (messagequeue_interrupted const&) {
            }
            a_.worker_done = true;
        }
        void on_exit() override { ++a_.worker_exits; }
        test_actor& a_;
    };
    listener_d listener_;
    worker_d worker_;
};

bool settle(std::atomic<bool> const& flag) { return gateway_test::eventually([&] { return flag.load(); }, 5s); }

TEST(actor, on_exit_runs_once_on_the_loop_that_ends_second) {
    struct row {
        char const* name;
        bool listener_first;
    };
    for (row r : {row{"listener ends first", true}, row{"worker ends first", false}}) {
        test_actor a;
        a.start_listener();
        a.start_worker();
        // Seeing the first loop done before ending the second fixes the order; otherwise either
        // thread could finish first.
        if (r.listener_first) {
            a.end_listener.release();
            ASSERT_TRUE(settle(a.listener_done));
            a.stop_worker_side();
        } else {
            a.stop_worker_side();
            ASSERT_TRUE(settle(a.worker_done));
            a.end_listener.release();
        }
        ASSERT_TRUE(gateway_test::eventually([&] { return a.listener_exits + a.worker_exits > 0; }, 5s));
        // A second hook call could come late, so the counts are read only after a pause.
        std::this_thread::sleep_for(50ms);
        // The hook belongs to the loop that ends last: listener first gives 0 and 1, worker first
        // gives 1 and 0.
        EXPECT_EQ(a.listener_exits.load(), r.listener_first ? 0 : 1) << r.name;
        EXPECT_EQ(a.worker_exits.load(), r.listener_first ? 1 : 0) << r.name;
    }
}

TEST(actor, a_worker_only_actor_gets_no_on_exit) {
    test_actor a;
    a.start_worker();
    a.put(make("one"));
    ASSERT_TRUE(gateway_test::eventually([&] { return a.taken == 1; }, 5s));
    a.stop_worker_side();
    ASSERT_TRUE(settle(a.worker_done));
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(a.listener_exits + a.worker_exits, 0);
}

TEST(actor, destroying_an_actor_wakes_its_waiting_worker_and_joins_both) {
    auto a = std::make_unique<test_actor>();
    a->start_listener();
    a->start_worker();
    // Time for the worker to reach its wait on the empty inbox, the case under test.
    std::this_thread::sleep_for(50ms);
    // Destroyed on another thread so that its duration can be checked; the listener's semaphore is
    // never released, so both loops must end by the stop alone.
    auto destroyed = std::async(std::launch::async, [&] { a.reset(); });
    EXPECT_EQ(destroyed.wait_for(5s), std::future_status::ready);
}

// A worker that handles each message under the document lock, as the MOS
// actor stores what it receives.
class locking_actor : public actor_impl {
public:
    locking_actor(trevo::document doc, std::atomic<int>& handled)
        : actor_impl("locking"), worker_(*this), doc_(std::move(doc)), handled_(handled) {
        // Started in the body, not the initialiser list: the worker uses doc_ and handled_, which
        // are initialised after worker_.
        set_worker_delegate(&worker_);
    }
    ~locking_actor() override { stop_and_join_all(); }
    bool stopping() { return get_consumer().should_end(); }
    void stop_and_join() { stop_and_join_all(); }

private:
    struct worker_d : worker_loop_delegate {
        explicit worker_d(locking_actor& a) : worker_loop_delegate(a.get_worker_loop()), a_(a) {}
        void run() override {
            try {
                while (!should_end()) {
                    if (!wait_for_new_message()) continue;
                    trevo::document_lock lock(a_.doc_);
                    // Reached only with the lock held, so the count tells a finished message from
                    // a given-up one.
                    ++a_.handled_;
                }
            } catch (messagequeue_interrupted const&) {
            }
        }
        void on_exit() override {}
        locking_actor& a_;
    };
    worker_d worker_;
    trevo::document doc_;
    std::atomic<int>& handled_;
};

// The engine stops the gateway while it holds the document lock: a worker
// waiting for that lock gives up its message instead of waiting for ever.
// A joiner without the lock still lets the worker finish what it began.
TEST(actor, a_worker_waiting_for_the_document_lock_is_joined_by_whoever_holds_it) {
    struct row {
        char const* name;
        bool joiner_holds_the_lock;
        int handled;
    };
    for (row r : {row{"the joiner holds the lock", true, 0}, row{"another thread holds it", false, 1}}) {
        SCOPED_TRACE(r.name);
        gateway_test::xml_document doc("<entry/>");
        std::atomic<int> handled{0};
        auto a = std::make_unique<locking_actor>(doc.doc(), handled);
        // Never locks: it only serves to ask whether some other thread waits for the document.
        trevo::document_lock probe(doc.doc(), boost::defer_lock);
        // holding says the lock is taken and the message is queued, seen_waiting lets the holder
        // go on, and release makes a holder that does not join give the lock up.
        std::binary_semaphore holding{0}, seen_waiting{0}, release{0};
        std::promise<void> joined;
        auto join_done = joined.get_future();
        auto join = [&] {
            a->stop_and_join();
            joined.set_value();
        };
        // A join that never ends leaves these threads joinable, which ends
        // the test at once instead of hanging it. The holder goes on only
        // once this thread has seen the worker wait: a join by the holder
        // ends that wait.
        std::thread holder([&] {
            trevo::document_lock lock(doc.doc());
            // Put while the lock is held, so the worker is bound to block on it.
            a->put(make("one"));
            holding.release();
            seen_waiting.acquire();
            if (r.joiner_holds_the_lock)
                join();
            else
                release.acquire();
        });
        holding.acquire();
        ASSERT_TRUE(gateway_test::eventually([&] { return probe.others_waiting(); }, 5s));
        seen_waiting.release();
        std::thread joiner;
        if (!r.joiner_holds_the_lock) {
            joiner = std::thread(join);
            // The stop must have begun before the pause, or the worker would have had no reason to
            // give up and the check would prove nothing.
            ASSERT_TRUE(gateway_test::eventually([&] { return a->stopping(); }, 5s));
            // Time for a wrongly given-up wait to show (waits look every 10 ms).
            std::this_thread::sleep_for(100ms);
            // Now the holder drops the lock, the worker handles its one message and the join can
            // end.
            release.release();
        }
        if (join_done.wait_for(30s) != std::future_status::ready) {
            ADD_FAILURE() << "the join did not end";
            std::terminate();
        }
        holder.join();
        if (joiner.joinable()) joiner.join();
        EXPECT_EQ(handled.load(), r.handled);
        a.reset();
    }
}

TEST(actor, put_after_stop_is_dropped_and_a_null_listener_ends_unmarked) {
    test_actor a;
    a.start_null_listener();
    a.start_worker();
    a.stop_worker_side();
    ASSERT_TRUE(settle(a.worker_done));
    // The consumer has stopped, so put must return and not wait for room or a reader.
    auto put = std::async(std::launch::async, [&] { a.put(make("late")); });
    EXPECT_EQ(put.wait_for(5s), std::future_status::ready);
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(a.worker_exits.load(), 0) << "the null listener never ended, so no exit hook";
}

TEST(actor, an_actor_without_threads_keeps_10001_messages_then_blocks) {
    test_actor a;
    for (int i = 0; i < 10001; ++i) a.put(make("m"));
    // Nothing takes messages, so number 10002 finds the inbox full and must block.
    auto next = std::async(std::launch::async, [&] { a.put(make("one too many")); });
    EXPECT_EQ(next.wait_for(200ms), std::future_status::timeout);
    // Stopping frees the blocked put even though no message was taken.
    a.stop_worker_side();
    EXPECT_EQ(next.wait_for(5s), std::future_status::ready);
}

TEST(actor, two_actors_of_one_type_have_distinct_ids) {
    test_actor a("same");
    test_actor b("same");
    EXPECT_NE(a.id(), b.id());
    // The id is the actor's address, so equal type names cannot make two actors alike.
    EXPECT_EQ(a.id(), &a);
    EXPECT_EQ(a.get_type(), "same");
}

// A worker that serves its inbox: what handling a message throws (a
// std::exception, anything else) is traced once and the next message is
// handled, in order; a given-up lock wait still ends the loop.
TEST(actor, a_serving_worker_outlives_what_its_messages_throw) {
    gateway_test::registry_scope scope;
    struct serving : actor_impl {
        serving() : actor_impl("SERVING"), worker_(*this) { set_worker_delegate(&worker_); }
        ~serving() override { stop_and_join_all(); }
        std::mutex lock;
        std::vector<std::string> handled;
        std::atomic<bool> ended{false};
        struct worker_d : worker_loop_delegate {
            explicit worker_d(serving& a) : worker_loop_delegate(a.get_worker_loop()), a_(a) {}
            void run() override {
                try {
                    serve_messages([this](message_ptr const& m) {
                        if (m->msg() == "std") throw std::out_of_range("no such thing");
                        if (m->msg() == "int") throw 3;
                        // Unlike the two above, this exception is not swallowed by serve_messages
                        // and ends the loop.
                        if (m->msg() == "stop") throw trevo::lock_wait_abandoned();
                        std::lock_guard guard(a_.lock);
                        a_.handled.push_back(m->msg());
                    });
                } catch (trevo::lock_wait_abandoned const&) {
                }
                a_.ended = true;
            }
            void on_exit() override {}
            serving& a_;
        } worker_;
    } a;
    auto typed = [](std::string text) {
        auto m = make(std::move(text));
        m->add_extract("message_type", "t");
        return m;
    };
    for (char const* text : {"a", "std", "b", "int", "c"}) a.put(typed(text));
    ASSERT_TRUE(gateway_test::eventually([&] {
        std::lock_guard guard(a.lock);
        // Five messages go in and two throw, which leaves a, b and c.
        return a.handled.size() == 3;
    }, 5s));
    {
        std::lock_guard guard(a.lock);
        EXPECT_EQ(a.handled, (std::vector<std::string>{"a", "b", "c"}));
    }
    EXPECT_EQ(scope.count("ERROR: SERVING: Failed to handle a message of type 't': no such thing\n"), 1u)
        << scope.log();
    EXPECT_EQ(scope.count("ERROR: SERVING: Failed to handle a message of type 't': unknown exception\n"), 1u);
    // Two failures have passed and the loop still runs; only the next message ends it.
    EXPECT_FALSE(a.ended.load());
    a.put(typed("stop"));
    EXPECT_TRUE(settle(a.ended));
}

class plugin_actor : public actor_impl {
public:
    plugin_actor(services* registry) : actor_impl("renderqueue", make_properties(), registry) {}
};

TEST(actor, a_plugin_actor_takes_the_registry_and_logs_its_creation) {
    gateway_test::registry_scope scope;
    services* registry = services::handle();
    // Cleared so that the check below can succeed only if constructing the actor sets the handle
    // from its argument.
    services::set_handle(nullptr);
    plugin_actor a(registry);
    EXPECT_EQ(services::handle(), registry);
    EXPECT_EQ(scope.count("Created new plugin of type: 'renderqueue'.\n"), 1u) << scope.log();
    EXPECT_TRUE(a.get_properties());
}

} // namespace
