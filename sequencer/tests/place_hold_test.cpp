// An item whose phase waits (place_hold) keeps its place in its queue:
// the items behind it there wait, the other queues go on, and letting go
// lets them go on in their order.

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "sequencer/place_hold.hpp"
#include "sequencer_fixture.hpp"

namespace tollary::schedule::testing {
namespace {

// Takes an item through its phases as the recorder does, except the phase
// its element's `hold` names: there the item waits in its place, held
// by the test.
class holding_actor : public actor_impl {
public:
    holding_actor(trevo::node config, std::vector<phase_record>* journal, std::map<std::string, place_hold>* holds,
                  sequencer_fixture* fixture, double (*now)(sequencer_fixture*))
        : actor_impl(std::move(config)), journal_(journal), holds_(holds), fixture_(fixture), now_(now) {}

    void pre(item i) override {
        if (!held("pre", held_phase::pre, i)) i.move_to_run_queue();
    }
    void run(item i) override {
        if (!held("run", held_phase::run, i)) i.move_to_post_queue();
    }
    void post(item i) override {
        if (!held("post", held_phase::post, i)) i.deactivate();
    }

private:
    bool held(char const* phase, held_phase p, item const& i) {
        std::string const name = trevo::treeutil::name(i.element());
        journal_->push_back({phase, name, now_(fixture_)});
        if (i.element()->get_attribute("hold") != phase) return false;
        (*holds_)[name] = place_hold(i, p);
        return true;
    }

    std::vector<phase_record>* journal_;
    std::map<std::string, place_hold>* holds_;
    sequencer_fixture* fixture_;
    double (*now_)(sequencer_fixture*);
};

class place_holds : public sequencer_fixture {
protected:
    void start_holding() {
        start();
        seq.add_actor_factory("holder", [this](sequencer, trevo::node config) {
            return actor(new holding_actor(config, &journal, &holds, this, &clock_of), config);
        });
        seq.ensure_handler("holder", "hold");
    }
    // An element with a description reports its status.
    item schedule_holder(std::string const& name, double seconds, std::string const& hold,
                         std::string const& description = "") {
        trevo::node cue = element(root, "holder", {{"name", name}, {"instance", "hold"}, {"hold", hold}});
        if (!description.empty()) cue->set_attribute("description", description);
        item i(seq, cue, at(seconds));
        i.schedule();
        return i;
    }
    // "phase element" of every record, in order.
    std::vector<std::string> phases() const {
        std::vector<std::string> all;
        for (auto const& r : journal) all.push_back(r.phase + " " + r.element);
        return all;
    }
    static double clock_of(sequencer_fixture* f) { return static_cast<place_holds*>(f)->now(); }

    std::map<std::string, place_hold> holds;
};

struct held_case {
    char const* phase;
    // Before the release: what ran while "h" waited in that phase.
    std::vector<std::string> meanwhile;
    // After it.
    std::vector<std::string> after;
};

class a_held_phase : public place_holds, public ::testing::WithParamInterface<held_case> {};

// "h" waits in the phase named while "a" and "b" come behind it at 1 s
// and "r", planned earlier for 1.5 s, is elsewhere in the engine: the
// phase of those behind "h" waits, the others go on; once let go of,
// "h" has left its queue and those behind it go on in order.
TEST_P(a_held_phase, holds_those_behind_it_in_its_queue_alone) {
    auto const& c = GetParam();
    start_holding();
    schedule_holder("r", 1.5, "");
    settle();
    item const h = schedule_holder("h", 1, c.phase);
    schedule_holder("a", 1, "");
    schedule_holder("b", 1, "");
    advance_to(3);
    EXPECT_EQ(phases(), c.meanwhile);
    ASSERT_TRUE(holds["h"].held());
    EXPECT_TRUE(is_held_in_place(h));
    EXPECT_TRUE(h.in_queue());

    journal.clear();
    holds["h"].release();
    EXPECT_FALSE(h.in_queue());
    EXPECT_FALSE(holds["h"].held());
    advance_to(4);
    EXPECT_EQ(phases(), c.after);
}

INSTANTIATE_TEST_SUITE_P(phases, a_held_phase,
                         ::testing::Values(held_case{"pre",
                                                     {"pre r", "pre h", "run r", "post r"},
                                                     {"pre a", "pre b", "run a", "run b", "post a", "post b"}},
                                           held_case{"run",
                                                     {"pre r", "pre h", "pre a", "pre b", "run h"},
                                                     {"run a", "run b", "run r", "post a", "post b", "post r"}},
                                           held_case{"post",
                                                     {"pre r", "pre h", "pre a", "pre b", "run h", "run a", "run b",
                                                      "post h", "run r"},
                                                     {"post a", "post b", "post r"}}),
                         [](auto const& info) { return std::string(info.param.phase); });

// A held item that leaves its queue otherwise (deactivated, or taken by
// a reset) holds nothing more, and letting go of it afterwards does
// nothing.
class a_held_item_leaving : public place_holds, public ::testing::WithParamInterface<bool> {};

TEST_P(a_held_item_leaving, its_queue_is_held_no_more) {
    bool const reset = GetParam();
    start_holding();
    item const h = schedule_holder("h", 1, "pre");
    schedule_holder("a", 1, "");
    advance_to(0.1);
    ASSERT_TRUE(holds["h"].held());
    if (reset) {
        seq.reset();
    } else {
        h.deactivate();
    }
    EXPECT_FALSE(is_held_in_place(h));
    EXPECT_FALSE(holds["h"].held());
    holds["h"].release();
    if (reset) return;
    journal.clear();
    advance_to(2);
    EXPECT_EQ(phases(), (std::vector<std::string>{"pre a", "run a", "post a"}));
}

// An item deactivated within its phase is not taken back into its queue.
TEST_F(place_holds, an_item_deactivated_within_its_phase_is_not_held) {
    start_holding();
    item const h = schedule_holder("h", 1, "");
    advance_to(0.1);
    h.deactivate();
    place_hold const hold(h, held_phase::post);
    EXPECT_FALSE(hold.held());
    EXPECT_FALSE(h.is_active());
    EXPECT_FALSE(h.in_queue());
}

INSTANTIATE_TEST_SUITE_P(ways, a_held_item_leaving, ::testing::Bool(),
                         [](auto const& info) { return info.param ? "by_a_reset" : "deactivated"; });

// A held phase whose work failed ends as a phase that threw: the handler
// failed, the item deactivated and reported; those behind it go on.
TEST_F(place_holds, a_held_phase_that_fails_ends_as_one_that_threw) {
    start_holding();
    item const h = schedule_holder("h", 1, "post", "cue");
    schedule_holder("a", 1, "");
    advance_to(2);
    ASSERT_TRUE(holds["h"].held());
    holds["h"].fail(std::make_exception_ptr(std::runtime_error("made wrong")));
    EXPECT_FALSE(h.is_active());
    EXPECT_EQ(h.element()->get_attribute("status"), "fail: made wrong");
    EXPECT_EQ(seq.get_handler_settings("hold")->get_attribute("status"), "fail: made wrong");
    EXPECT_EQ(error_summaries(), std::vector<std::string>{"Handler failure: hold"});
    journal.clear();
    advance_to(3);
    EXPECT_EQ(phases(), std::vector<std::string>{"post a"});
}

} // namespace
} // namespace tollary::schedule::testing
