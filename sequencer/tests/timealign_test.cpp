/*
 * These tests drive the time-align logic with a manual clock and check when children run and when
 * their windows are looked at again. A test places child elements below a time-align element, adds
 * them directly or through the listener, lets the engine settle and then reads the journal of runs
 * and the waiting re-evaluation items. A small handler closes the loop by passing due
 * re-evaluation items back to the code under test and noting the hour. Times are counted from
 * midnight of 1 January 2024, so hour 32 is 08:00 on the following day.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "sequencer/text_access.hpp"
#include "sequencer/timealign.hpp"
#include "sequencer/timeline.hpp"
#include "sequencer_fixture.hpp"
#include "kerrow/testing/time_zone.hpp"
#include "trevo/treeutil/xml.hpp"

namespace tollary::schedule::testing {
namespace {

using kerrow::testing::scoped_time_zone;

// The time-align handler's part in re-evaluation: a tagged item that comes
// to pre is handed to reevaluate_child; post ends it.
class timealign_actor : public actor_impl {
public:
    // The list is borrowed, not owned, and has to outlive the actor; the fixture passes the
    // address of one of its members. The clock is shared with the fixture, so the actor sees each
    // advance.
    timealign_actor(trevo::node config, std::vector<double>* reevaluations, std::shared_ptr<kerrow::manual_clock> clock,
                    kerrow::time origin)
        : actor_impl(std::move(config)), reevaluations_(reevaluations), clock_(std::move(clock)), origin_(origin) {}

    void pre(item i) override {
        // Only items that carry the tag are re-evaluations; any other item that reaches this
        // handler passes without effect.
        if (!i.get_actor_data<timealign_child_tag>()) return;
        // Noted before the call below, so the list shows the hour even if the re-evaluation starts
        // nothing.
        reevaluations_->push_back(kerrow::as_seconds(clock_->now() - origin_) / 3600);
        reevaluate_child(i, configuration());
    }
    void post(item i) override { i.deactivate(); }

private:
    std::vector<double>* reevaluations_;
    std::shared_ptr<kerrow::manual_clock> clock_;
    kerrow::time origin_;
};

class time_alignment : public sequencer_fixture {
protected:
    // With UTC as local zone, an hour in a pattern equals an hour on the test clock, and no day
    // has a clock change.
    time_alignment() : zone("UTC0") {}

    // The engine at `hour` of 2024-01-01 (UTC) with a time-align item of
    // the handler "ta" for a `timealign` element.
    void start_at(double hour) {
        // Moved before the engine starts, so that the time-align item and the clock agree on the
        // hour from the beginning.
        clock->advance(kerrow::timedelta::from_seconds(hour * 3600));
        start();
        seq.ensure_handler("recorder", "rec");
        seq.ensure_handler("timealign", "ta");
        // The handler has to be ensured first; the same settings node later serves the actor and
        // each addition, so a test can change it after this call.
        ta_settings = seq.get_handler_settings("ta");
        ta_element = element(root, "timealign", {{"instance", "ta"}});
        ta = item(seq, ta_element, hours(hour));
        ta.action_handler(actor(new timealign_actor(ta_settings, &reevaluations, clock, origin), ta_settings));
    }
    // For children with nested elements, which recorder() cannot build. The node is placed below
    // the time-align element before it is returned.
    trevo::node child(std::string const& xml) {
        trevo::node c = trevo::treeutil::xml_to_element(doc(), xml);
        ta_element->insert_before(c, trevo::node::null);
        return c;
    }
    // An empty begin or end leaves the attribute out altogether, so a test can describe a child
    // with no window or only half of one.
    trevo::node recorder(std::string const& name, std::string const& begin = "", std::string const& end = "") {
        std::vector<std::pair<std::string, std::string>> attributes{{"name", name}, {"instance", "rec"}};
        if (!begin.empty()) attributes.emplace_back("begin", begin);
        if (!end.empty()) attributes.emplace_back("end", end);
        return element(ta_element, "recorder", attributes);
    }
    moment hours(double h) const { return at(h * 3600); }
    // Runs the loop with the clock at `hour`.
    void jump_to(double hour) {
        // Work due at the current hour is finished first; otherwise it would run only after the
        // jump and be recorded with the later time.
        settle();
        // The clock takes a difference, so the target hour must not lie before the current one.
        clock->advance(kerrow::timedelta::from_seconds(hour * 3600 - now()));
        settle();
    }
    // The hours at which `name` ran.
    std::vector<double> runs_of(std::string const& name) const {
        std::vector<double> runs;
        for (auto const& r : journal)
            if (r.phase == "run" && r.element == name) runs.push_back(r.at / 3600);
        return runs;
    }
    // The re-evaluation items waiting in the pre queue, by their second.
    std::vector<double> planned_reevaluations() {
        // Empties the queue to look at each item and then puts all of them back, so the call can
        // be repeated without cancelling planned work.
        std::vector<double> planned;
        std::vector<item> taken;
        item_queue& q = engine().pre_queue();
        while (!q.empty()) {
            item i = q.front();
            // Without the removal, front() would give the same item again and the loop would not
            // end.
            i.remove_from_container();
            taken.push_back(i);
            // The result is in seconds from the origin, unlike runs_of(), which gives hours.
            if (i.get_actor_data<timealign_child_tag>()) planned.push_back(kerrow::as_seconds(i.when().system() - origin));
        }
        // Untagged items go back too, since waiting children share this queue with the
        // re-evaluations.
        for (item const& i : taken) i.move_to_pre_queue();
        return planned;
    }

    scoped_time_zone zone;
    trevo::node ta_settings, ta_element;
    item ta;
    // Written by timealign_actor through its pointer, in hours, one entry for each re-evaluation.
    std::vector<double> reevaluations;
};

// Six fields starting with the second: every day at 08:00:00, and below at 20:00:00.
constexpr char const* eight = "0 0 8 * * *";
constexpr char const* twenty = "0 0 20 * * *";

// Follows one child through its addition and one re-evaluation. The run lists are cumulative, so a
// child that does not start again keeps the same list.
struct window_case {
    double added_at;
    std::vector<double> first_runs; // hours
    double first_reevaluation;
    std::vector<double> runs_after_reevaluation;
    double second_reevaluation;
};

class time_align_window : public time_alignment, public ::testing::WithParamInterface<window_case> {};

TEST_P(time_align_window, starts_inside_its_window_and_is_looked_at_again_when_it_changes) {
    auto const& c = GetParam();
    start_at(c.added_at);
    trevo::node show = recorder("show", eight, twenty);
    // The last argument is the reason for the addition, which can be read back from the item's
    // variable "cause".
    timealign_add_interval(ta, ta_settings, show, "initialize");
    EXPECT_EQ(ta.variable("cause"), "initialize");
    settle();
    EXPECT_EQ(runs_of("show"), c.first_runs);
    // Exactly one re-evaluation may wait, at the next edge of the window: the closing time if the
    // child is inside, the opening time if it is outside.
    EXPECT_EQ(planned_reevaluations(), std::vector<double>{c.first_reevaluation * 3600});

    jump_to(c.first_reevaluation);
    // A single entry shows that the item came due once and at the planned hour.
    EXPECT_EQ(reevaluations, std::vector<double>{c.first_reevaluation});
    EXPECT_EQ(ta.variable("cause"), "reschedule");
    EXPECT_EQ(runs_of("show"), c.runs_after_reevaluation);
    // The re-evaluation plans its successor. Added at 12, the child is looked at when the window
    // closes at 20 and then waits for hour 32; added at 21, it starts at 32 and waits for the
    // close at 44.
    EXPECT_EQ(planned_reevaluations(), std::vector<double>{c.second_reevaluation * 3600});
    // The re-evaluation item went on to its post phase and ended there.
    EXPECT_TRUE(engine().post_queue.empty());
}

// The hour is cast to int for the test name because GoogleTest does not accept a decimal point
// there.
INSTANTIATE_TEST_SUITE_P(
    added, time_align_window,
    ::testing::Values(window_case{12, {12}, 20, {12}, 32},        // inside: now; closes at 20:00
                      window_case{21, {}, 32, {32}, 44}),          // outside: waits for 08:00
    [](auto const& info) { return "at_" + std::to_string(static_cast<int>(info.param.added_at)); });

// One child with at most a begin attribute and no end. An empty begin means that the attribute is
// absent.
struct addition_case {
    char const* name;
    char const* tag;
    char const* begin;
    double added_at; // hours
    bool starts;
    // Empty if no re-evaluation may be planned at all, which differs from one planned at second 0.
    std::optional<double> reevaluation; // seconds
};

std::ostream& operator<<(std::ostream& out, addition_case const& c) { return out << c.name; }

class time_align_addition : public time_alignment, public ::testing::WithParamInterface<addition_case> {};

TEST_P(time_align_addition, follows_the_begin_attribute) {
    auto const& c = GetParam();
    start_at(c.added_at);
    std::vector<std::pair<std::string, std::string>> attributes{{"name", "cue"}, {"instance", "rec"}};
    if (*c.begin) attributes.emplace_back("begin", c.begin);
    trevo::node cue = element(ta_element, c.tag, attributes);
    timealign_add_interval(ta, ta_settings, cue, "initialize");
    // Read before settling, so it shows what the addition itself queued.
    std::vector<double> planned = planned_reevaluations();
    settle();
    EXPECT_EQ(runs_of("cue"), c.starts ? std::vector<double>{c.added_at} : std::vector<double>{});
    EXPECT_EQ(planned, c.reevaluation ? std::vector<double>{*c.reevaluation} : std::vector<double>{});
}

// A begin without an end works as a trigger for a single second. At 12:00:00 it matches, so the
// child starts and the next look comes one second later, at 43201. At 12:30 the trigger has passed
// and the next look is noon of the following day, 36 * 3600. Hour 25 is out of range, which leads
// to neither a start nor a plan.
INSTANTIATE_TEST_SUITE_P(
    children, time_align_addition,
    ::testing::Values(
        addition_case{"no_begin_starts_at_once", "recorder", "", 12, true, std::nullopt},
        addition_case{"an_entry_without_begin_stays", "entry", "", 12, false, std::nullopt},
        addition_case{"trigger_on_its_second", "recorder", "0 0 12 * * *", 12, true, 12 * 3600 + 1},
        addition_case{"trigger_waits_for_its_second", "recorder", "0 0 12 * * *", 12.5, false, 36 * 3600},
        addition_case{"bad_begin_pattern", "recorder", "0 0 25 * * *", 12, false, std::nullopt}),
    [](auto const& info) { return std::string(info.param.name); });

TEST_F(time_alignment, invalid_patterns_are_reported_and_leave_the_child_idle) {
    start_at(12);
    // The begin pattern is valid and noon lies after it, so only the bad end keeps this child from
    // starting.
    trevo::node bad = recorder("bad", eight, "0 0 99 * * *");
    timealign_add_interval(ta, ta_settings, bad, "initialize");
    settle();
    EXPECT_TRUE(runs_of("bad").empty());
    EXPECT_TRUE(planned_reevaluations().empty());
    // The report quotes the pattern and gives the path of the element, so a user can find the
    // entry.
    EXPECT_NE(output.err().find("Invalid end pattern: 0 0 99 * * *\nElement path:/timealign/bad\n"),
              std::string::npos);
}

TEST_F(time_alignment, an_inactive_item_refuses_additions) {
    start_at(12);
    trevo::node show = recorder("show");
    // A child without begin would start at once on an active item, so the empty run list below
    // comes from the deactivation.
    ta.deactivate();
    timealign_add_interval(ta, ta_settings, show, "initialize");
    settle();
    EXPECT_TRUE(runs_of("show").empty());
    EXPECT_NE(output.err().find("timealign: error: Trying to add interval to an inactive\ntimealign item.  Skipping.\n"),
              std::string::npos);
}

TEST_F(time_alignment, an_interval_starts_its_children_under_the_timealign_item) {
    start_at(12);
    trevo::node interval = child("<interval begin='0 0 8 * * *' end='0 0 20 * * *'>"
                                 "<recorder name='a' instance='rec'/><recorder name='b' instance='rec'/></interval>");
    // Noon lies inside the window, so both recorders start at once. The window belongs to the
    // interval, which is why a single re-evaluation at 20:00 serves both children.
    timealign_add_interval(ta, ta_settings, interval, "initialize");
    settle();
    EXPECT_EQ(runs_of("a"), std::vector<double>{12});
    EXPECT_EQ(runs_of("b"), std::vector<double>{12});
    EXPECT_TRUE(runs_of("interval").empty());
    EXPECT_EQ(planned_reevaluations(), std::vector<double>{20 * 3600});
}

TEST_F(time_alignment, the_configured_attribute_admits_only_carousel_children) {
    start_at(12);
    // The setting names the attribute to look at. Without it, both children would start, as
    // neither has a begin; with it, the one lacking kind="carousel" is passed over.
    set_string(ta_settings, "attribute", "kind");
    trevo::node plain = recorder("plain");
    trevo::node wanted = recorder("wanted");
    wanted->set_attribute("kind", "carousel");
    timealign_add_interval(ta, ta_settings, plain, "initialize");
    timealign_add_interval(ta, ta_settings, wanted, "initialize");
    settle();
    EXPECT_TRUE(runs_of("plain").empty());
    EXPECT_EQ(runs_of("wanted"), std::vector<double>{12});
}

// -- the listener --------------------------------------------------------------

// The engine hands the time-align element's changes to the item's
// matchdata, in tasks; settle() runs them.
class time_align_listener : public time_alignment {
protected:
    void SetUp() override {
        start_at(12);
        // The item looks one hour ahead, so its children wait in the pre
        // queue where a re-addition can be seen ending them.
        ta.when(hours(13));
        // Attached after the item's time has been set and before a test changes the tree, since
        // edits reach the item through this object.
        ta.set_actor_data(std::make_shared<matchdata>(ta_settings, ta));
    }
    // The active items of the element below the time-align item.
    std::vector<item> active_children(trevo::node const& e) {
        // Looks two levels down, because the item of an added child sits below an intermediate
        // item of the time-align item. Ended items may still be alive while someone holds them, so
        // activity is checked as well.
        std::vector<item> found;
        for (item const& r : lock_child_items_still_alive(ta))
            for (item const& c : lock_child_items_still_alive(r))
                if (c.element() == e && c.is_active()) found.push_back(c);
        return found;
    }
};

TEST_F(time_align_listener, an_edited_window_ends_the_waiting_child_and_adds_it_again) {
    trevo::node show = recorder("show", eight, twenty);
    timealign_add_interval(ta, ta_settings, show, "initialize");
    // Keeps hold of the first item, so that its state can still be asked for after the edit has
    // replaced it.
    std::vector<item> first = active_children(show);
    ASSERT_EQ(first.size(), 1u);

    // The new window from 09:00 to 20:00 still contains the item's time, so the child is added
    // again instead of staying away.
    show->set_attribute("begin", "0 0 9 * * *");
    settle();
    EXPECT_EQ(ta.variable("cause"), "attribute");
    EXPECT_FALSE(first[0].is_active());
    EXPECT_EQ(active_children(show).size(), 1u);

    // Editing start_ttl also sets ttl to the same value. The count below makes sure that this
    // leaves neither a second active child nor none.
    show->set_attribute("start_ttl", "30");
    settle();
    EXPECT_EQ(show->get_attribute("ttl"), "30");
    EXPECT_EQ(active_children(show).size(), 1u);
    jump_to(13);
    // A single run shows that the ended item did not run beside its replacement.
    EXPECT_EQ(runs_of("show"), std::vector<double>{13});
}

TEST_F(time_align_listener, the_configured_attribute_and_schedule_next_re_add_with_their_causes) {
    set_string(ta_settings, "attribute", "kind");
    trevo::node show = recorder("show");
    show->set_attribute("kind", "carousel");
    timealign_add_interval(ta, ta_settings, show, "initialize");

    // Away from "carousel": ended, and no longer eligible.
    show->set_attribute("kind", "jump");
    settle();
    EXPECT_EQ(ta.variable("cause"), "attribute");
    EXPECT_TRUE(active_children(show).empty());
    // Away from "jump": added again as a jump.
    show->set_attribute("kind", "carousel");
    settle();
    EXPECT_EQ(ta.variable("cause"), "jump");
    EXPECT_EQ(active_children(show).size(), 1u);
    // Cleared so that a re-addition caused by the unrelated attribute would show up as a new
    // cause.
    ta.set_variable("cause", "");
    show->set_attribute("unrelated", "x");
    settle();
    EXPECT_EQ(ta.variable("cause"), "");

    // This attribute is set on the time-align element and ends in the configured name "kind"; its
    // value names the child to take next. The child is added again with the cause "jump".
    ta_element->set_attribute("schedule_next_kind", "show");
    settle();
    EXPECT_EQ(ta.variable("cause"), "jump");
    EXPECT_EQ(active_children(show).size(), 1u);
    // An unknown name is reported and changes nothing, so the child already waiting stays in
    // place.
    ta_element->set_attribute("schedule_next_kind", "nobody");
    settle();
    EXPECT_NE(output.err().find("SetAsNext to invalid element: 'nobody' ignored.\n"), std::string::npos);
    EXPECT_EQ(active_children(show).size(), 1u);
    jump_to(13);
    // After several re-additions the child still runs only once.
    EXPECT_EQ(runs_of("show"), std::vector<double>{13});
}

TEST_F(time_align_listener, an_inserted_child_is_added) {
    // The test makes no addition itself; inserting the element is enough for the listener to do
    // it, with its own cause.
    recorder("late");
    settle();
    EXPECT_EQ(ta.variable("cause"), "insertion");
    jump_to(13);
    EXPECT_EQ(runs_of("late"), std::vector<double>{13});
}

// -- filter and timeline children ------------------------------------------------

TEST_F(time_alignment, the_filter_uses_a_node_inside_its_window) {
    // At midnight the clock is outside the window of "show". The filter is asked about given times
    // and has to answer for those rather than for the current one.
    start_at(0);
    trevo::node show = recorder("show", eight, twenty);
    trevo::node endless = recorder("endless");
    trevo::node half = recorder("half", "", twenty);
    node_filter f(new timealign_filter());
    EXPECT_TRUE(f.use_node(ta, show, hours(12)));
    // The first part of the answer says from when the node can be used, the second until when. At
    // 12 that is from 12 until the window closes at 20.
    auto const inside = f.next_use(ta, show, hours(12));
    EXPECT_EQ(inside.first.when, hours(12));
    EXPECT_EQ(inside.second.when, hours(20));
    EXPECT_FALSE(f.use_node(ta, show, hours(21)));
    auto const outside = f.next_use(ta, show, hours(21));
    EXPECT_EQ(outside.first.when, hours(32));
    // Outside the window the second time is the time asked about, so it lies before the first one,
    // the next opening at hour 32.
    EXPECT_EQ(outside.second.when, hours(21));
    EXPECT_TRUE(f.use_node(ta, endless, hours(21)));
    // Without begin and end there is no closing time, which is expressed as infinite.
    EXPECT_TRUE(f.next_use(ta, endless, hours(21)).second.infinite);

    // Drops earlier output, since the comparison below is for the complete text.
    output.clear();
    // Only an end is given, and 21 lies after it, yet the node counts as usable. The inconsistency
    // is reported on each of the two calls, not just on the first.
    EXPECT_TRUE(f.use_node(ta, half, hours(21)));
    EXPECT_TRUE(f.use_node(ta, half, hours(22)));
    EXPECT_EQ(output.err(), "inconsistent use of begin/end attributes at /timealign/half\n"
                            "inconsistent use of begin/end attributes at /timealign/half\n");
}

TEST_F(time_alignment, a_timeline_child_runs_its_logic_in_its_place) {
    start_at(0);
    trevo::node logic = element(element(root, "logic"), "recorder", {{"name", "stand_in"}, {"instance", "rec"}});
    trevo::node show = recorder("show");
    // The value is a path made of element names, and it leads to the recorder built above.
    show->set_attribute("logic", "/logic/stand_in");
    trevo::node lost = recorder("lost");
    lost->set_attribute("logic", "/logic/missing");

    timeline_child replaced(ta, item(ta, show));
    // The reference is resolved on construction, before anything is scheduled.
    EXPECT_EQ(replaced.logic_node, logic);
    replaced.schedule(hours(0));
    carousel_child itself(ta, item(ta, lost));
    // A path that leads nowhere leaves the logic empty, and scheduling then runs the child itself.
    EXPECT_FALSE(itself.logic_node);
    itself.schedule(hours(0));

    // Looked at before settling, while the items still wait; the one scheduled first is at the
    // front.
    item queued = engine().pre_queue().front();
    ASSERT_TRUE(queued);
    EXPECT_EQ(queued.element(), logic);
    // The queued item belongs to the logic element, so the path of the child it stands for is
    // handed over in this variable.
    EXPECT_EQ(queued.variable("element"), "/timealign/show");
    settle();
    EXPECT_EQ(runs_of("stand_in"), std::vector<double>{0});
    EXPECT_TRUE(runs_of("show").empty());
    EXPECT_EQ(runs_of("lost"), std::vector<double>{0});

    // The parent's logic serves children without their own.
    ta_element->set_attribute("logic", "/logic/stand_in");
    // A child with its own logic attribute does not fall back to the parent's, even if its path
    // leads nowhere. Only "plain", which has no such attribute, takes over the parent's logic.
    EXPECT_EQ(timeline_child(ta, item(ta, lost)).logic_node, trevo::node());
    trevo::node plain = recorder("plain");
    EXPECT_EQ(timeline_child(ta, item(ta, plain)).logic_node, logic);
}

} // namespace
} // namespace tollary::schedule::testing
