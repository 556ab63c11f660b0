/*
 * Runs coroutines bound to a scheduled item and checks which of their steps still run once the
 * item is deactivated. The fixture owns a plugin host, a base spawner and one item; each coroutine
 * runs through a handler made from the spawner and the item. Document changes go through
 * `host.with_document`, and `host.settle` then lets queued tasks run, so the order of setting a
 * promise, deactivating and settling decides what a test proves.
 */
#include "plexo_engine/item_coroutines.hpp"

#include "sequencer/sequencer.hpp"
#include "sequencer/testing/plugin_test_host.hpp"
#include "trevo/treeutil/paths.hpp"

#include <gtest/gtest.h>

using namespace tollary;
using namespace tollary::plugin;
using namespace tollary::plugin::plexo_util;
using tollary::schedule::testing::plugin_test_host;

namespace {

// Set by a normal end as well as by unwinding, so `unwound` proves a cut-off coroutine only
// together with a false `after_wait`.
struct unwound_marker {
    bool& flag;
    ~unwound_marker() { flag = true; }
};

struct item_coroutines : ::testing::Test {
    plugin_test_host host{R"(<entry><show><entry name="cue"/></show></entry>)"};
    std::shared_ptr<coro::task_serializer_handler> spawner;
    schedule::item item;
    bool unwound = false, after_wait = false;

    // The host has to be started first; spawner and item are then made from its engine inside
    // document access.
    item_coroutines() {
        host.start();
        host.with_document([&](trevo::node root) {
            spawner = std::make_shared<coro::task_serializer_handler>(host.engine().get_task_serializer());
            item = schedule::item(host.engine(), trevo::treeutil::get_entry(root, "show/cue"), host.at(100));
        });
    }
    ~item_coroutines() override {
        host.with_document([&](trevo::node) {
            spawner->shutdown();
            item = schedule::item();
        });
        // Runs what is still queued while the members that the coroutines reach through `this`
        // exist.
        host.settle();
    }
    task_serializer_with_scoped_item_logger_handler handler() {
        return task_serializer_with_scoped_item_logger_handler(*spawner, host.logger(), item);
    }
    void deactivate() {
        host.with_document([&](trevo::node) { item.deactivate(); });
    }
    // Starts a coroutine that waits on `f` and marks what happened.
    void start_waiting(coro::future<void> f) {
        // The closure holds its own copy of the item besides the fixture's.
        spawn(handler(), [this, f, keep = item](coro::yield_context y) {
            unwound_marker marker{unwound};
            f.get(y);
            after_wait = true;
        });
        // Brings the coroutine to its wait; without this a test could set the promise or
        // deactivate before anything waits.
        host.settle();
        ASSERT_FALSE(after_wait);
    }
};

// Setting the phase fulfils the promise, but the coroutine is resumed by a queued task, so
// `after_wait` changes only at the next settle.
TEST_F(item_coroutines, the_run_phase_resumes_the_coroutine_after_run_returned) {
    auto data = std::make_shared<coroutine_data>();
    host.with_document([&](trevo::node) { item.set_actor_data(data); });
    start_waiting(data->run_phase.get_future());
    host.with_document([&](trevo::node) {
        EXPECT_TRUE(set_run_phase(item));
        EXPECT_FALSE(after_wait); // not inside the call
    });
    host.settle();
    EXPECT_TRUE(after_wait);
    EXPECT_TRUE(set_post_phase(item));
}

TEST_F(item_coroutines, deactivation_while_waiting_for_the_run_phase_unwinds_the_coroutine) {
    auto data = std::make_shared<coroutine_data>();
    host.with_document([&](trevo::node) { item.set_actor_data(data); });
    start_waiting(data->run_phase.get_future());
    // The test's own pointer would keep the data and its promise alive after the item has let go
    // of them.
    data.reset();
    deactivate();
    host.settle(); // the actor data goes in a later task; its promises with it
    EXPECT_TRUE(unwound);
    EXPECT_FALSE(after_wait);
    host.with_document([&](trevo::node) {
        EXPECT_FALSE(set_run_phase(item)); // no data any more: nothing to do
        EXPECT_FALSE(set_post_phase(item));
    });
}

// Here the promise outlives the deactivation, so a value does arrive, but for an item that is
// already inactive: the coroutine is unwound instead of resumed.
TEST_F(item_coroutines, deactivation_while_waiting_for_an_answer_drops_the_resumption) {
    coro::promise<void> answer;
    start_waiting(answer.get_future());
    deactivate();
    host.settle();
    answer.set_value();
    host.settle();
    EXPECT_TRUE(unwound);
    EXPECT_FALSE(after_wait);
}

// The reverse order of the test above. There is no settle between value and deactivation, so the
// step is still queued when the item turns inactive; whether a step runs is thus settled when it
// is handed over.
TEST_F(item_coroutines, a_step_queued_before_deactivation_still_runs) {
    coro::promise<void> answer;
    start_waiting(answer.get_future());
    answer.set_value(); // handed over while the item is active
    deactivate();
    host.settle();
    EXPECT_TRUE(after_wait);
}

TEST_F(item_coroutines, resume_when_inactive_keeps_the_coroutine_going_until_it_is_cleared) {
    coro::promise<void> first, second;
    bool past_first = false, past_second = false;
    spawn(handler(), [&, f1 = first.get_future(), f2 = second.get_future()](coro::yield_context y) {
        unwound_marker marker{unwound};
        {
            // Steps are delivered to the inactive item only while this object lives. It ends
            // before the second wait, which is then cut off as usual.
            resume_when_inactive_scope scope(y);
            f1.get(y);
            past_first = true;
        }
        f2.get(y);
        past_second = true;
    });
    host.settle();
    deactivate();
    first.set_value();
    host.settle();
    EXPECT_TRUE(past_first);
    second.set_value();
    host.settle();
    EXPECT_FALSE(past_second);
    EXPECT_TRUE(unwound);
}

TEST_F(item_coroutines, a_handler_on_the_empty_item_dispatches_every_step) {
    task_serializer_with_scoped_item_logger_handler h(*spawner, host.logger(), schedule::item());
    coro::promise<void> answer;
    bool done = false;
    spawn(h, [&, f = answer.get_future()](coro::yield_context y) {
        f.get(y);
        done = true;
    });
    host.settle();
    answer.set_value();
    host.settle();
    EXPECT_TRUE(done);
}

TEST_F(item_coroutines, shutting_the_base_handler_down_stops_the_item_coroutines) {
    coro::promise<void> answer;
    start_waiting(answer.get_future());
    // The item stays active here: the item handler was made from `*spawner` and follows its
    // shutdown.
    host.with_document([&](trevo::node) { spawner->shutdown(); });
    answer.set_value();
    host.settle();
    EXPECT_TRUE(unwound);
    EXPECT_FALSE(after_wait);
}

TEST_F(item_coroutines, child_coroutines_and_exceptions_change_nothing_by_themselves) {
    bool child_ran = false;
    auto done = spawn(handler(), [&](coro::yield_context y) {
        // Waiting for the child suspends the parent, so the next check shows that the item handler
        // is still found after a resumption.
        coro::spawn(y, [&](coro::yield_context) { child_ran = true; }).get(y);
        EXPECT_NE(item_handler_of(y), nullptr);
        throw std::runtime_error("inside");
    });
    std::string seen;
    // Reading a future needs a yield context, hence a second coroutine, on the plain spawner. The
    // exception reaches it through `done` and is not written to the log.
    coro::spawn(*spawner, [&](coro::yield_context y) {
        try {
            done.get(y);
        } catch (std::exception const& e) {
            seen = e.what();
        }
    });
    host.settle();
    EXPECT_TRUE(child_ran);
    EXPECT_EQ(seen, "inside");
    EXPECT_FALSE(host.log_contains("inside"));
}

} // namespace
