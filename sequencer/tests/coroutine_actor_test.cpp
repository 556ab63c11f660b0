/*
 * Runs scripted routines as coroutine items on an engine and checks in which phase, and at which
 * clock time, each part of a routine runs. A test hands a routine to schedule(), which queues an
 * item for it, and then calls advance_to() so that the engine starts and resumes the routine as
 * time moves on. The routine calls note(), which puts a text and the clock time into seen, and the
 * test compares that list as a whole, so order and time are checked together. Some tests put an
 * unwind_marker on the routine's stack instead, to learn when a suspended coroutine is ended.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "sequencer/coroutine_actor.hpp"
#include "sequencer_fixture.hpp"

namespace tollary::schedule::testing {
namespace {

// Notes when the routine's stack is unwound.
struct unwind_marker {
    explicit unwind_marker(bool* flag) : flag(flag) {}
    // The flag is written when the stack goes, which may be long after the routine was suspended,
    // so the bool must outlive the coroutine.
    ~unwind_marker() { *flag = true; }
    bool* flag;
};

// Runs the routine the test gives it, with a journal of what it saw.
class scripted_actor : public coroutine_actor {
public:
    using script = std::function<void(coro::yield_context, item)>;
    scripted_actor(sequencer const& engine, script s) : coroutine_actor(engine), script_(std::move(s)) {}
    void run_coroutine(coro::yield_context yield, item i) override { script_(std::move(yield), std::move(i)); }

private:
    script script_;
};

class coroutine_actors : public sequencer_fixture {
protected:
    coroutine_actors() { start(); }

    // The handler "co" with the given routine, and one item for it at
    // `seconds`.
    item schedule(scripted_actor::script routine, double seconds, std::string const& name = "job") {
        // The handler is built once per test. A later call reuses it and ignores its own routine,
        // so a test with several items must give one routine that serves them all.
        if (!handler) {
            seq.ensure_handler("scripted", "co");
            trevo::node config = seq.get_handler_settings("co");
            handler = actor(new scripted_actor(seq, std::move(routine)), config);
        }
        trevo::node e = element(root, "job", {{"name", name}, {"description", "coroutine job"}});
        item i(seq, e, at(seconds));
        // The handler is set before the item is queued, so the engine finds it on the item when
        // the pre phase comes.
        i.action_handler(handler);
        i.schedule();
        return i;
    }
    // std::to_string prints a double with six decimals, hence texts such as "pre @2.000000".
    void note(std::string const& what) { seen.push_back(what + " @" + std::to_string(now())); }

    actor handler;
    std::vector<std::string> seen;
};

TEST_F(coroutine_actors, a_routine_sees_pre_run_and_post_in_order) {
    schedule(
        [this](coro::yield_context yield, item) {
            note("pre");
            wait_for_run_phase(yield);
            note("run");
            wait_for_post_phase(yield);
            note("post");
        },
        7);
    // With the default preschedule of 5 seconds, an item at 7 begins its pre phase at 7 - 5 = 2,
    // so at 1 nothing may have started.
    advance_to(1);
    EXPECT_TRUE(seen.empty());
    advance_to(10);
    EXPECT_EQ(seen, (std::vector<std::string>{"pre @2.000000", "run @7.000000", "post @7.000000"}));
}

TEST_F(coroutine_actors, a_routine_that_waits_twice_is_resumed_at_the_next_run) {
    item job = schedule(
        [this](coro::yield_context yield, item i) {
            wait_for_run_phase(yield);
            note("first run");
            // The routine moves its own item to 9 before it waits again. The second wait therefore
            // ends at the run at 9 and not at the one already under way at 7.
            i.when(at(9));
            wait_for_run_phase(yield);
            note("second run");
        },
        7);
    advance_to(12);
    EXPECT_EQ(seen, (std::vector<std::string>{"first run @7.000000", "second run @9.000000"}));
}

TEST_F(coroutine_actors, a_deactivated_item_is_never_resumed_and_its_stack_is_unwound) {
    bool unwound = false;
    item job = schedule(
        [this, &unwound](coro::yield_context yield, item) {
            unwind_marker marker(&unwound);
            note("pre");
            wait_for_run_phase(yield);
            note("run");
        },
        7);
    // At 3 the routine has passed its pre part at 2 and is suspended in the wait, so the marker on
    // its stack is still alive.
    advance_to(3);
    EXPECT_EQ(seen, std::vector<std::string>{"pre @2.000000"});
    EXPECT_FALSE(unwound);
    job.deactivate();
    advance_to(10);
    EXPECT_EQ(seen, std::vector<std::string>{"pre @2.000000"});
    // Checked after the loop has run, so the test does not settle whether deactivate() unwinds the
    // stack itself or leaves that to a later task.
    EXPECT_TRUE(unwound);
}

TEST_F(coroutine_actors, the_engine_ends_the_coroutines_of_its_handlers_when_it_goes) {
    bool unwound = false;
    seq.add_actor_factory("waiting", [&](sequencer engine, trevo::node config) {
        return actor(new scripted_actor(engine,
                                        [&unwound](coro::yield_context yield, item) {
                                            unwind_marker marker(&unwound);
                                            wait_for_run_phase(yield);
                                        }),
                     config);
    });
    seq.ensure_handler("waiting", "waiting");
    item(seq, element(root, "waiting"), at(7)).schedule();
    advance_to(3);
    EXPECT_FALSE(unwound);
    // The item is due at 7 and time stands at 3, so the coroutine is in the middle of its wait.
    // Its stack must be gone by the time destroy() returns.
    seq.destroy();
    EXPECT_TRUE(unwound);
}

TEST_F(coroutine_actors, an_item_deactivated_before_its_start_task_never_starts) {
    item job = schedule([this](coro::yield_context, item) { note("started"); }, 7);
    // Off the queue, the item gets no pre call from the engine, and the direct call below is the
    // only one.
    job.remove_from_container();
    // The phase call as the engine makes it; the start is a task.
    handler.impl().pre(job);
    // An empty list right after pre() shows that the routine does not begin inside the call. The
    // pending start task then meets a deactivated item.
    EXPECT_TRUE(seen.empty());
    job.deactivate();
    advance_to(10);
    EXPECT_TRUE(seen.empty());
}

TEST_F(coroutine_actors, an_escaping_exception_fails_the_item_and_the_loop_goes_on) {
    // Both items share the handler made for the first, so the routine tells them apart by the name
    // of their element.
    scripted_actor::script routine = [this](coro::yield_context yield, item i) {
        std::string const name = trevo::treeutil::name(i.element());
        wait_for_run_phase(yield);
        note(name + " run");
        if (name == "bad") throw std::runtime_error("lost the device");
    };
    item bad = schedule(routine, 3, "bad");
    item good = schedule(routine, 4, "good");
    advance_to(6);
    EXPECT_EQ(seen, (std::vector<std::string>{"bad run @3.000000", "good run @4.000000"}));
    EXPECT_FALSE(bad.is_active());
    EXPECT_EQ(bad.element()->get_attribute("status"), "fail: lost the device");
    EXPECT_EQ(count_in_log("failed: lost the device\n"), 1u);
    EXPECT_EQ(seq.get_handler_settings("co")->get_attribute("status"), ""); // the handler is not failed
}

TEST_F(coroutine_actors, spawned_sub_items_run_their_own_routines_at_their_own_phases) {
    item sub;
    schedule(
        [this, &sub](coro::yield_context yield, item i) {
            // The sub-item is due at 8, so its pre phase falls at 8 - 5 = 3, after the spawn at 2,
            // and its run comes after the parent's post at 7.
            sub = spawn_sub(yield, at(8), [this](coro::yield_context inner) {
                note("sub pre");
                wait_for_run_phase(inner);
                note("sub run");
            });
            note("spawned");
            EXPECT_EQ(sub.parent(), i);
            EXPECT_TRUE(sub.in_queue());
            wait_for_run_phase(yield);
            note("parent run");
            wait_for_post_phase(yield);
            note("parent post");
        },
        7);
    advance_to(10);
    EXPECT_EQ(seen, (std::vector<std::string>{"spawned @2.000000", "sub pre @3.000000", "parent run @7.000000",
                                               "parent post @7.000000", "sub run @8.000000"}));
}

TEST_F(coroutine_actors, waits_outside_a_coroutine_item_return_at_once) {
    bool returned = false;
    bool threw = false;
    schedule(
        [&](coro::yield_context yield, item i) {
            i.set_actor_data(nullptr); // no coroutine data any more
            wait_for_run_phase(yield);
            wait_for_post_phase(yield);
            returned = true;
            // A wait can simply return without a coroutine behind it, but spawn_sub() owes its
            // caller an item and throws instead.
            try {
                spawn_sub(yield, at(9), [](coro::yield_context) {});
            } catch (std::logic_error const&) {
                threw = true;
            }
        },
        7);
    // Time stops at 3, before the run at 7, so returned can only be true if neither wait suspended
    // the routine.
    advance_to(3);
    EXPECT_TRUE(returned);
    EXPECT_TRUE(threw);
}

} // namespace
} // namespace tollary::schedule::testing
