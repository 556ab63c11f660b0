// Phases that wait in their place (item::go_on_after): the items due after
// a waiting phase, in any queue, keep their order behind it (also those
// that come ahead of it meanwhile) while the tasks and what is due before
// it go on, and a wait
// ends cleanly when its item goes, a reset or the engine's end comes, or
// its work or its rest fails.

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "sequencer_fixture.hpp"

namespace tollary::schedule::testing {
namespace {

// Takes an item through its phases as the recorder does, journaling each
// and, in the phase its `waits` names, waiting for the work's end (kept by
// the test under the element's name) before it goes on ("rest").
// `begins="no"`: the work ends within its beginning. `rest="throw"` makes
// the rest throw, `rest="again"` makes it wait once more, `twice="yes"`
// waits twice in one phase, `deactivates="yes"` deactivates the item
// before it waits.
class waiting_actor : public actor_impl {
public:
    using dones = std::map<std::string, phase_end>;
    waiting_actor(trevo::node config, std::vector<phase_record>* journal, dones* waiting, std::function<double()> now)
        : actor_impl(std::move(config)), journal_(journal), waiting_(waiting), now_(std::move(now)) {}

    void pre(item i) override {
        phase("pre", i, [](item const& i) { i.move_to_run_queue(); });
    }
    void run(item i) override {
        phase("run", i, [](item const& i) { i.move_to_post_queue(); });
    }
    void post(item i) override {
        phase("post", i, [](item const& i) { i.deactivate(); });
    }

private:
    void note(char const* what, item const& i) {
        journal_->push_back({what, trevo::treeutil::name(i.element()), now_()});
    }
    void phase(char const* name, item const& i, std::function<void(item const&)> next) {
        note(name, i);
        if (i.element()->get_attribute("waits") != name) return next(i);
        if (i.element()->get_attribute("deactivates") == "yes") i.deactivate();
        wait(i, std::move(next), i.element()->get_attribute("rest") == "again");
        if (i.element()->get_attribute("twice") == "yes") wait(i, next, false);
    }
    void wait(item const& i, std::function<void(item const&)> next, bool again) {
        i.go_on_after(
            [&](phase_end end) {
                if (i.element()->get_attribute("begins") == "no") return end();
                (*waiting_)[trevo::treeutil::name(i.element())] = std::move(end);
            },
            [this, next, again](item const& i) {
                note("rest", i);
                if (i.element()->get_attribute("rest") == "throw") throw std::runtime_error("rest went wrong");
                if (again) return wait(i, next, false);
                next(i);
            });
    }

    std::vector<phase_record>* journal_;
    dones* waiting_;
    std::function<double()> now_;
};

class waiting_in_place : public sequencer_fixture {
protected:
    void SetUp() override {
        start();
        seq.add_actor_factory("waiter", [this](sequencer, trevo::node config) {
            return actor(new waiting_actor(config, &journal, &dones, [this] { return now(); }), config);
        });
        seq.ensure_handler("waiter", "wait");
    }
    item schedule_waiter(std::string const& name, double seconds,
                         std::vector<std::pair<std::string, std::string>> attributes) {
        return schedule_element("waiter", "wait", name, seconds, std::move(attributes));
    }
    // The work of `name` done (failed with `error`), from a thread of its
    // own.
    void done(std::string const& name, std::exception_ptr error = nullptr) {
        std::thread([f = dones.at(name), error] { f(error); }).join();
        settle();
    }

    waiting_actor::dones dones;
};

using phases_seen = std::vector<std::string>;

TEST_F(waiting_in_place, the_items_behind_a_waiting_run_wait_for_it_and_keep_their_order) {
    schedule_waiter("a", 1, {{"waits", "run"}});
    schedule_cue("b", 1);
    schedule_cue("c", 1);
    advance_to(2);
    EXPECT_EQ(phases(), (phases_seen{"pre a", "pre b", "pre c", "run a"}));
    EXPECT_FALSE(engine().is_idle());
    done("a");
    advance_to(3);
    EXPECT_EQ(phases(), (phases_seen{"pre a", "pre b", "pre c", "run a", "rest a", "run b", "run c", "post a", "post b",
                                     "post c"}));
    EXPECT_TRUE(engine().is_idle());
}

struct waiting_case {
    char const* phase;
    // While "h" waited in that phase, and after its work was done.
    phases_seen meanwhile, after;
};

class a_waiting_phase : public waiting_in_place, public ::testing::WithParamInterface<waiting_case> {};

// "h" waits in the phase named while "a" and "b" come behind it at 1 s and
// "r", planned earlier for 1.5 s, is elsewhere in the engine: what is due
// after the waiting phase, in any queue, waits for it (r's run is due
// after a pre or post of h at 1 s), as behind the phase done in one piece;
// once its work is done, "h" goes on and the others follow in their order.
TEST_P(a_waiting_phase, holds_every_item_due_after_it) {
    auto const& c = GetParam();
    schedule_cue("r", 1.5);
    settle();
    schedule_waiter("h", 1, {{"waits", c.phase}});
    schedule_cue("a", 1);
    schedule_cue("b", 1);
    advance_to(3);
    EXPECT_EQ(phases(), c.meanwhile);
    journal.clear();
    done("h");
    advance_to(4);
    EXPECT_EQ(phases(), c.after);
    EXPECT_TRUE(engine().is_idle());
}

INSTANTIATE_TEST_SUITE_P(
    phases, a_waiting_phase,
    ::testing::Values(waiting_case{"pre",
                                   {"pre r", "pre h"},
                                   {"rest h", "pre a", "pre b", "run h", "run a", "run b", "run r", "post h", "post a",
                                    "post b", "post r"}},
                      waiting_case{"run",
                                   {"pre r", "pre h", "pre a", "pre b", "run h"},
                                   {"rest h", "run a", "run b", "run r", "post h", "post a", "post b", "post r"}},
                      waiting_case{"post",
                                   {"pre r", "pre h", "pre a", "pre b", "run h", "run a", "run b", "post h"},
                                   {"rest h", "run r", "post a", "post b", "post r"}}),
    [](auto const& info) { return std::string(info.param.phase); });

// The one-piece phase held the engine: an item that comes meanwhile with
// an earlier moment, ahead of the waiting one in its queue, waits too.
TEST_F(waiting_in_place, an_item_that_comes_ahead_of_a_waiting_phase_waits_behind_it) {
    schedule_waiter("h", 2, {{"waits", "run"}});
    advance_to(2.5);
    schedule_cue("early", 1.5); // its run is due at once, ahead of "h"
    advance_to(3);
    EXPECT_EQ(phases(), (phases_seen{"pre h", "run h", "pre early"}));
    done("h");
    advance_to(3.5);
    EXPECT_EQ(phases(), (phases_seen{"pre h", "run h", "pre early", "rest h", "run early", "post early", "post h"}));
}

// The tasks go on while a run waits; a pre of another queue due after it
// (at 2 s, five before its moment) waits for it.
TEST_F(waiting_in_place, the_tasks_go_on_meanwhile_and_a_later_pre_waits) {
    schedule_waiter("a", 1, {{"waits", "run"}});
    schedule_cue("later", 7); // its pre is due at 2, while "a" waits
    advance_to(1.5);
    bool task_ran = false;
    seq.get_task_serializer()->add_task([&] { task_ran = true; }, "meanwhile");
    advance_to(3);
    EXPECT_TRUE(task_ran);
    EXPECT_EQ(phases(), (phases_seen{"pre a", "run a"}));
    done("a");
    advance_to(8);
    EXPECT_EQ(phases(), (phases_seen{"pre a", "run a", "rest a", "pre later", "post a", "run later", "post later"}));
}

// What another queue holds that is due before the waiting phase goes on
// meanwhile: the run of "early" at 1.5 s, while the pre of "a" (due at
// 1.6 s, five before its moment) waits.
TEST_F(waiting_in_place, a_waiting_pre_lets_what_is_due_before_it_go_on) {
    schedule_cue("early", 1.5); // pre at once, run at 1.5
    advance_to(0.1);
    schedule_waiter("a", 6.6, {{"waits", "pre"}});
    schedule_cue("b", 6.6);
    advance_to(2, 2); // one step: the pre of "a" comes first, then waits
    EXPECT_EQ(phases(), (phases_seen{"pre early", "pre a", "run early", "post early"}));
    done("a");
    advance_to(7);
    EXPECT_EQ(phases(), (phases_seen{"pre early", "pre a", "run early", "post early", "rest a", "pre b", "run a",
                                     "run b", "post a", "post b"}));
}

TEST_F(waiting_in_place, a_work_ended_within_its_beginning_goes_on_at_once) {
    schedule_waiter("a", 1, {{"waits", "run"}, {"begins", "no"}});
    schedule_cue("b", 1);
    advance_to(2);
    EXPECT_EQ(phases(), (phases_seen{"pre a", "pre b", "run a", "rest a", "run b", "post a", "post b"}));
}

TEST_F(waiting_in_place, a_rest_may_wait_again) {
    schedule_waiter("a", 1, {{"waits", "run"}, {"rest", "again"}});
    schedule_cue("b", 1);
    advance_to(2);
    done("a");
    advance_to(2.5);
    EXPECT_EQ(phases(), (phases_seen{"pre a", "pre b", "run a", "rest a"}));
    done("a");
    advance_to(3);
    EXPECT_EQ(phases(), (phases_seen{"pre a", "pre b", "run a", "rest a", "rest a", "run b", "post a", "post b"}));
}

TEST_F(waiting_in_place, a_deactivated_item_lets_go_of_its_place_and_its_rest_never_runs) {
    item a = schedule_waiter("a", 1, {{"waits", "run"}});
    schedule_cue("b", 1);
    advance_to(2);
    EXPECT_TRUE(a.waits_in_place());
    a.deactivate();
    EXPECT_FALSE(a.waits_in_place());
    advance_to(2.5);
    EXPECT_EQ(phases(), (phases_seen{"pre a", "pre b", "run a", "run b", "post b"}));
    done("a");
    advance_to(3);
    EXPECT_EQ(phases().size(), 5u);
    EXPECT_TRUE(engine().is_idle());
}

// An item deactivated within its phase, before it waits, holds nothing.
TEST_F(waiting_in_place, an_item_deactivated_before_it_waits_holds_nothing) {
    schedule_waiter("a", 1, {{"waits", "run"}, {"deactivates", "yes"}});
    schedule_cue("b", 1);
    advance_to(2);
    EXPECT_EQ(phases(), (phases_seen{"pre a", "pre b", "run a", "run b", "post b"}));
    EXPECT_TRUE(engine().is_idle());
}

// A work whose last end is let go of uncalled (dropped unfinished) ends
// the wait: nobody waits for it for ever.
TEST_F(waiting_in_place, a_work_dropped_unfinished_ends_the_wait) {
    schedule_waiter("a", 1, {{"waits", "run"}});
    schedule_cue("b", 1);
    advance_to(2);
    dones.erase("a");
    advance_to(3);
    EXPECT_EQ(phases(), (phases_seen{"pre a", "pre b", "run a", "rest a", "run b", "post a", "post b"}));
}

TEST_F(waiting_in_place, a_work_that_fails_fails_the_item_as_its_phase_would) {
    item a = schedule_waiter("a", 1, {{"waits", "run"}, {"description", "d"}});
    schedule_cue("b", 1);
    advance_to(2);
    done("a", std::make_exception_ptr(std::runtime_error("made wrong")));
    advance_to(3);
    EXPECT_EQ(phases(), (phases_seen{"pre a", "pre b", "run a", "run b", "post b"}));
    EXPECT_FALSE(a.is_active());
    EXPECT_EQ(a.element()->get_attribute("status"), "fail: made wrong");
    EXPECT_EQ(seq.get_handler_settings("wait")->get_attribute("status"), "fail: made wrong");
    EXPECT_EQ(error_summaries(), std::vector<std::string>{"Handler failure: wait"});
}

TEST_F(waiting_in_place, a_rest_that_throws_fails_the_item_as_its_phase_would) {
    // A description: the item writes its status.
    item a = schedule_waiter("a", 1, {{"waits", "run"}, {"rest", "throw"}, {"description", "d"}});
    schedule_cue("b", 1);
    advance_to(2);
    done("a");
    advance_to(3);
    EXPECT_EQ(phases(), (phases_seen{"pre a", "pre b", "run a", "rest a", "run b", "post b"}));
    EXPECT_FALSE(a.is_active());
    EXPECT_EQ(a.element()->get_attribute("status"), "fail: rest went wrong");
    EXPECT_EQ(error_summaries(), std::vector<std::string>{"Handler failure: wait"});
}

TEST_F(waiting_in_place, a_phase_waits_once_at_a_time) {
    item a = schedule_waiter("a", 1, {{"waits", "run"}, {"twice", "yes"}, {"description", "d"}});
    advance_to(2);
    EXPECT_FALSE(a.is_active());
    EXPECT_EQ(a.element()->get_attribute("status"), "fail: a phase that waits in its place waits once at a time");
    EXPECT_TRUE(engine().is_idle());
}

TEST_F(waiting_in_place, a_reset_lets_go_of_the_places) {
    item const a = schedule_waiter("a", 1, {{"waits", "run"}});
    schedule_cue("b", 1);
    advance_to(2);
    seq.reset();
    EXPECT_TRUE(engine().is_idle());
    EXPECT_FALSE(a.waits_in_place());
    done("a");
    advance_to(3);
    EXPECT_EQ(phases(), (phases_seen{"pre a", "pre b", "run a"}));
}

TEST_F(waiting_in_place, the_engine_may_end_while_a_phase_waits) {
    schedule_waiter("a", 1, {{"waits", "run"}});
    advance_to(2);
    phase_end const later = dones.at("a");
    dones.clear();
    seq.destroy();
    later();
    EXPECT_EQ(phases(), (phases_seen{"pre a", "run a"}));
}

TEST_F(waiting_in_place, outside_a_phase_the_rest_is_a_task_and_no_queue_waits) {
    item a(seq, element(root, "waiter", {{"name", "a"}}), at(1));
    std::function<void()> finish;
    bool rested = false;
    seq.get_task_serializer()->add_task(
        [&] {
            EXPECT_TRUE(
                a.go_on_after([&](phase_end end) { finish = std::move(end); }, [&](item const&) { rested = true; }));
        },
        "a wait of no phase");
    schedule_cue("b", 1);
    advance_to(2);
    EXPECT_EQ(phases(), (phases_seen{"pre b", "run b", "post b"}));
    EXPECT_FALSE(rested);
    std::thread([&] { finish(); }).join();
    settle();
    EXPECT_TRUE(rested);
    EXPECT_TRUE(engine().is_idle());
}

} // namespace
} // namespace tollary::schedule::testing
