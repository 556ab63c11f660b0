// The custom actions manager with a recording feedback, and the player
// interface that routes elements to it, in a real engine (the actions run
// as varprobe elements of the document).

#include "itemdriver/custom_actions_manager.hpp"
#include "itemdriver/elements_player.hpp"

#include <memory>
#include <string>
#include <vector>

#include "itemdriver_fixture.hpp"

namespace tollary::plugin::testing {
namespace {

using calls_t = std::vector<std::string>;

// These elements stand outside any itemdriver, so they run only when a test hands them to the
// manager or the player. "Yes" and "other" are there to show which values of custom_action do not
// count.
std::string const actions = R"(<entry name="acts">
    <varprobe name="A"/><varprobe name="B"/>
    <varprobe name="C" custom_action="yes"/><varprobe name="D" custom_action="yes"/>
    <varprobe name="W" custom_action="yes" await_action_done="yes"/>
    <varprobe name="Yes" custom_action="Yes"/><varprobe name="other" custom_action="true"/>
  </entry>)";

// Writes each call down as one string, with a trailing " next" when the manager asks for another
// element. Comparing whole lists therefore checks the order of the calls and the requests at once.
class recording_feedback : public custom_action_execution_feedback {
public:
    void executed(trevo::node const& action, bool request_next) override {
        calls.push_back("executed " + action->get_entry_name() + (request_next ? " next" : ""));
    }
    // Takes a path where the others take a node, so a refusal can still name an action that has
    // left the document.
    void not_executed(std::string const& path, std::string const& reason, bool request_next) override {
        calls.push_back("not_executed " + path + " (" + reason + ")" + (request_next ? " next" : ""));
    }
    void queued(bool request_next) override { calls.push_back(std::string("queued") + (request_next ? " next" : "")); }
    // With the count of runs the probe had recorded by then.
    void ran(trevo::node const& action) override {
        calls.push_back("ran " + action->get_entry_name() + " run=" + action->get_attribute("run"));
    }

    calls_t calls;
};

class custom_actions : public itemdriver_test {
protected:
    void SetUp() override {
        // No itemdriver below /logic/init, so what reaches the manager comes from the test alone.
        start(itemdriver_document(schedule_player, "", actions));
        feedback = std::make_shared<recording_feedback>();
        manager = std::make_unique<custom_actions_manager>(host->engine().get_weak_reference(), feedback,
                                                           host->logger());
    }

    trevo::node node(std::string const& name) {
        return host->with_document(
            [&](trevo::node const& root) { return trevo::treeutil::get_entry(root, "/acts/" + name); });
    }
    // The await flag is the test's argument; this helper does not read await_action_done from the
    // element. The node is looked up first so that the two with_document calls do not nest.
    bool add(std::string const& name, bool await = false) {
        trevo::node const n = node(name);
        return host->with_document([&](trevo::node const&) { return manager->add_custom_action(n, await); });
    }
    // The key is matched with the string given to set_prior_element; these tests use plain element
    // names for both.
    void done(std::string const& key) {
        host->with_document([&](trevo::node const&) { manager->element_done(key); });
    }
    // Empties the record, so the next expectation sees only what was called since.
    calls_t take() {
        calls_t out;
        out.swap(feedback->calls);
        return out;
    }
    // The runs of the action elements once the engine has run them.
    std::string ran(std::string const& name) {
        // Gives the engine its turn, which is also what brings the "ran" report. A take() before
        // this call therefore shows the scheduling only, one after it the finished run.
        host->settle();
        return host->attribute("/acts/" + name, "run");
    }

    std::shared_ptr<recording_feedback> feedback;
    std::unique_ptr<custom_actions_manager> manager;
};

TEST_F(custom_actions, an_action_waits_for_its_prior_element_and_runs_when_it_is_done) {
    manager->set_prior_element("A");
    EXPECT_TRUE(add("C"));
    // The request goes out with the queueing, so "executed" below carries none: one action asks
    // once.
    EXPECT_EQ(take(), calls_t{"queued next"});
    EXPECT_EQ(ran("C"), "");
    done("A");
    EXPECT_EQ(take(), calls_t{"executed C"});
    EXPECT_EQ(ran("C"), "1");
    EXPECT_EQ(take(), calls_t{"ran C run=1"});
}

TEST_F(custom_actions, an_action_is_reported_ran_only_once_its_run_is_over) {
    manager->set_prior_element("A");
    done("A");
    // The prior element is done already, so the action is scheduled within the call and nothing is
    // queued.
    EXPECT_TRUE(add("C"));
    // Scheduled, not run yet: the engine has not had its turn.
    EXPECT_EQ(take(), calls_t{"executed C next"});
    EXPECT_EQ(ran("C"), "1");
    EXPECT_EQ(take(), calls_t{"ran C run=1"});
}

TEST_F(custom_actions, a_run_that_ends_after_a_reset_is_not_reported) {
    manager->set_prior_element("A");
    done("A");
    EXPECT_TRUE(add("C"));
    take();
    // The action is scheduled but has not run. The reset does not take it back from the engine; it
    // only cuts off the report.
    manager->reset();
    EXPECT_EQ(ran("C"), "1") << "the run itself goes on";
    EXPECT_EQ(take(), calls_t{});
}

TEST_F(custom_actions, an_action_after_its_finished_prior_element_runs_at_once_and_asks_for_more) {
    manager->set_prior_element("A");
    done("A");
    EXPECT_TRUE(add("W", true));
    EXPECT_EQ(take(), calls_t{"executed W next"});
    EXPECT_EQ(ran("W"), "1");
}

TEST_F(custom_actions, an_awaited_action_asks_for_more_only_when_it_ran) {
    manager->set_prior_element("A");
    EXPECT_TRUE(add("W", true));
    // No request while the awaited action waits. It comes with "executed" instead, the reverse of
    // an action that is not awaited.
    EXPECT_EQ(take(), calls_t{"queued"});
    done("A");
    EXPECT_EQ(take(), calls_t{"executed W next"});
}

TEST_F(custom_actions, two_actions_run_in_arrival_order_on_one_done_event) {
    manager->set_prior_element("A");
    // D comes first although C precedes it in the document, so the order below can only be that of
    // arrival.
    add("D");
    add("C");
    take();
    done("A");
    EXPECT_EQ(take(), (calls_t{"executed D", "executed C"}));
    EXPECT_EQ(ran("C"), "1");
    EXPECT_EQ(ran("D"), "1");
}

TEST_F(custom_actions, the_same_action_twice_for_one_prior_element_is_a_loop) {
    // There is nothing for an action to follow before the first prior element, so actions are
    // skipped from the start.
    EXPECT_TRUE(manager->skips_custom_actions());
    manager->set_prior_element("A");
    EXPECT_FALSE(manager->skips_custom_actions());
    done("A");
    EXPECT_TRUE(add("C"));
    // Refused, but still with a request: without it nobody would ask for the element that ends the
    // loop. From here on actions are skipped until a new prior element is set.
    EXPECT_FALSE(add("C"));
    EXPECT_EQ(take(), (calls_t{"executed C next",
                               "not_executed /acts/C (Looped add action for the same prior element) next"}));
    EXPECT_TRUE(manager->skips_custom_actions());
    EXPECT_EQ(ran("C"), "1");
    EXPECT_EQ(take(), calls_t{"ran C run=1"});
    // A new prior element ends the skipping and the loop memory.
    manager->set_prior_element("B");
    EXPECT_FALSE(manager->skips_custom_actions());
    // The same C is accepted again, and only queued, because B is not done yet.
    EXPECT_TRUE(add("C"));
    EXPECT_EQ(take(), calls_t{"queued next"});
}

TEST_F(custom_actions, a_done_event_for_a_later_element_skips_the_earlier_ones) {
    manager->set_prior_element("A");
    add("C");
    manager->set_prior_element("B");
    add("D");
    take();
    // The queue holds C for A, then D for B. The event matches D, so C can no longer have its turn
    // and is reported as skipped, after D and without a request, since its queueing already made
    // one.
    done("B");
    EXPECT_EQ(take(), (calls_t{"executed D",
                               "not_executed /acts/C (Skipped from incorrect sequence of 'done' event)"}));
    // C left the queue when it was skipped, so the late event finds nothing to run.
    done("A");
    EXPECT_EQ(take(), calls_t{});
    EXPECT_EQ(ran("C"), "");
}

TEST_F(custom_actions, entries_after_the_last_match_stay_queued) {
    manager->set_prior_element("A");
    add("C");
    manager->set_prior_element("B");
    add("D");
    take();
    // The same queue as in the test before, with the events in order: this one matches only C, and
    // D has to wait for its own.
    done("A");
    EXPECT_EQ(take(), calls_t{"executed C"});
    done("B");
    EXPECT_EQ(take(), calls_t{"executed D"});
}

TEST_F(custom_actions, a_queued_action_deleted_meanwhile_is_reported_removed) {
    manager->set_prior_element("A");
    // Awaited, so no request has been made yet. The report of the removal must carry it, or the
    // player would wait for an element that never comes.
    add("W", true);
    take();
    host->with_document([&](trevo::node const& root) {
        trevo::node const acts = trevo::treeutil::get_entry(root, "/acts");
        acts->remove_child(trevo::treeutil::get_entry(root, "/acts/W"));
    });
    done("A");
    EXPECT_EQ(take(), calls_t{"not_executed /acts/W (It is already removed) next"});
}

TEST_F(custom_actions, an_action_before_any_prior_element_is_refused) {
    EXPECT_FALSE(add("C"));
    EXPECT_EQ(take(), calls_t{"not_executed /acts/C (No prior element was queued) next"});
    manager->set_prior_element("A");
    // A reset also forgets the prior element, which leads back to the state at the start of the
    // test.
    manager->reset();
    EXPECT_TRUE(manager->skips_custom_actions());
    EXPECT_FALSE(add("C"));
    EXPECT_EQ(take(), calls_t{"not_executed /acts/C (No prior element was queued) next"});
}

TEST_F(custom_actions, reset_forgets_the_queue) {
    manager->set_prior_element("A");
    add("C");
    take();
    manager->reset();
    // The same key again on purpose: had C survived the reset, this done event would match and run
    // it.
    manager->set_prior_element("A");
    done("A");
    EXPECT_EQ(take(), calls_t{});
}

// A variant that records what reaches it.
class recording_player : public elements_player {
public:
    // The callbacks copy the shared pointer while the base is built, and only afterwards is the
    // parameter moved into the member. As the callbacks own their share, the record outlives the
    // player.
    recording_player(schedule::sequencer const& engine, std::shared_ptr<calls_t> calls, kerrow::logger_ptr logger)
        : elements_player(
              engine, [calls] { calls->push_back("request_more"); },
              [calls](trevo::node const& n) { calls->push_back("enter " + n->get_entry_name()); },
              [calls](trevo::node const& n) { calls->push_back("done " + n->get_entry_name()); },
              [calls](trevo::node const& n) { calls->push_back("dropped " + n->get_entry_name()); }, trevo::node(),
              std::move(logger)),
          calls_(std::move(calls)) {}

    // As a variant reports a finished element.
    void finish(trevo::node const& n) { done_callback(n, "key " + n->get_entry_name()); }

protected:
    // The key returned here must be the one finish() reports, "key A" for A; otherwise the actions
    // waiting for A would not be released.
    std::string play_element(trevo::node const& n) override {
        calls_->push_back("play " + n->get_entry_name());
        return "key " + n->get_entry_name();
    }
    void drop_queued_elements() override { calls_->push_back("drop_queued_elements"); }
    void stop_playing() override { calls_->push_back("stop_playing"); }

private:
    std::shared_ptr<calls_t> calls_;
};

// Keeps the base's document and helpers but tests through a player, whose callbacks write to a
// record of their own.
class player_interface : public custom_actions {
protected:
    void SetUp() override {
        custom_actions::SetUp();
        player = host->with_document([&](trevo::node const&) {
            return std::make_unique<recording_player>(host->engine(), calls, host->logger());
        });
    }
    // Returns what was recorded since the last look, including calls the engine made in between,
    // so an empty function serves to collect those.
    template <class F>
    calls_t on_player(F&& f) {
        host->with_document([&](trevo::node const&) { f(*player); });
        calls_t out;
        out.swap(*calls);
        return out;
    }

    std::shared_ptr<calls_t> calls = std::make_shared<calls_t>();
    std::unique_ptr<recording_player> player;
};

TEST_F(player_interface, normal_elements_reach_the_variant_and_custom_actions_the_manager) {
    trevo::node const a = node("A"), c = node("C"), yes = node("Yes"), other = node("other");
    EXPECT_EQ(on_player([&](recording_player& p) { p.add_element(a); }), calls_t{"play A"});
    // A has not finished, so C is queued behind it. The variant does not see C; only the request
    // for more shows.
    EXPECT_EQ(on_player([&](recording_player& p) { p.add_element(c); }), calls_t{"request_more"});
    // Only "yes" makes a custom action.
    EXPECT_EQ(on_player([&](recording_player& p) {
                  p.add_element(yes);
                  p.add_element(other);
              }),
              (calls_t{"play Yes", "play other"}));
}

TEST_F(player_interface, a_finished_element_is_reported_before_its_actions_run) {
    trevo::node const a = node("A"), c = node("C");
    on_player([&](recording_player& p) {
        p.add_element(a);
        p.add_element(c);
    });
    // "done" comes before "enter", so the beancounter can count A's run before the action that
    // follows it starts.
    EXPECT_EQ(on_player([&](recording_player& p) { p.finish(a); }), (calls_t{"done A", "enter C"}));
    // The action is done (counted) once it has run.
    EXPECT_EQ(ran("C"), "1");
    // The action's own "done" came while the engine settled, outside on_player, and is picked up
    // here.
    EXPECT_EQ(on_player([](recording_player&) {}), calls_t{"done C"});
}

TEST_F(player_interface, set_as_next_drops_what_is_held_ahead_unless_it_names_a_custom_action) {
    trevo::node const a = node("A"), c = node("C");
    // A custom action is no position to play from, so the elements held ahead stay as they are.
    EXPECT_EQ(on_player([&](recording_player& p) { p.set_as_next(c); }), calls_t{});
    EXPECT_EQ(on_player([&](recording_player& p) { p.set_as_next(a); }), calls_t{"drop_queued_elements"});
}

TEST_F(player_interface, stop_resets_the_manager_then_stops_the_variant) {
    trevo::node const a = node("A");
    on_player([&](recording_player& p) { p.add_element(a); });
    EXPECT_FALSE(player->skips_custom_actions());
    // Only the variant's stop shows: no "dropped" calls come for the elements under way. The
    // manager's reset is seen in skips_custom_actions() turning true again.
    EXPECT_EQ(on_player([&](recording_player& p) { p.stop(); }), calls_t{"stop_playing"});
    EXPECT_TRUE(player->skips_custom_actions());
    on_player([&](recording_player& p) { p.add_element(a); });
    EXPECT_FALSE(player->skips_custom_actions());
}

TEST_F(player_interface, a_refused_action_is_given_back_and_more_is_asked_for_40_ms_later) {
    trevo::node const c = node("C");
    double const t0 = host->now();
    // Nothing has played yet, so C is refused. "dropped" comes at once, which lets its planned run
    // be given back before more is asked for.
    EXPECT_EQ(on_player([&](recording_player& p) { p.add_element(c); }), calls_t{"dropped C"});
    EXPECT_TRUE(host->log_contains("Custom action at/acts/C is not executed(No prior element was queued)\n"));
    // Looks 1 ms before and 1 ms after the 40 ms are over, so a request made too early fails as
    // well as one that never comes.
    host->run_until(t0 + 0.039);
    EXPECT_EQ(*calls, calls_t{});
    host->run_until(t0 + 0.041);
    EXPECT_EQ(*calls, calls_t{"request_more"});
}

TEST_F(player_interface, a_delayed_request_of_a_player_gone_meanwhile_does_nothing) {
    trevo::node const c = node("C");
    double const t0 = host->now();
    on_player([&](recording_player& p) { p.add_element(c); });
    // Clears the "dropped C" of the refusal, so a late request would be the only entry.
    calls->clear();
    // Destroyed while the delayed request is still pending; the run below goes far past the 40 ms,
    // so the request does come due without its player.
    host->with_document([&](trevo::node const&) { player.reset(); });
    host->run_until(t0 + 1);
    EXPECT_EQ(*calls, calls_t{});
}

} // namespace
} // namespace tollary::plugin::testing
