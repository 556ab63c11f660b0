// Planning of timed children, pausing, refusals and the change listener.

#include <cstdlib>
#include <ctime>

#include "clockfire_fixture.hpp"

namespace tollary::schedule::testing {
namespace {

// Local times in these tests are UTC.
struct utc_zone {
    // Runs during static initialisation, so the zone is in place before the first test body reads
    // or writes a time.
    utc_zone() {
        setenv("TZ", "UTC", 1);
        // The C library may hold a zone it loaded earlier; tzset() makes it take up the new TZ
        // value.
        tzset();
    }
} const utc;

// The pause is found by time, not by position: a, b and c share 60 s, so planning goes on past a
// to the end of that group and leaves out only the child at 120 s.
TEST_F(clockfire_test, pauses_after_the_whole_group_of_the_pause_childs_time) {
    start(child("early", 30, R"(pause_after_scheduling="Yes")") + child("a", 60, R"(pause_after_scheduling="yes")") +
          child("b", 60) + child("c", 60) + child("later", 120));
    execute("/show/cf");
    // The clock has not moved yet. paused_at names the child at which planning stopped, so it is
    // set by the start itself and not when that child runs.
    EXPECT_EQ(host->attribute("/show/cf", "paused_at"), "/show/cf/a");
    EXPECT_TRUE(logged("Started trevo event listener for /show/cf.")) << host->log();
    EXPECT_TRUE(logged("Started scheduling clockfire children from: /show/cf/early"));
    EXPECT_TRUE(logged("Paused scheduling clockfire at: /show/cf/a"));
    // Well past 120 s, so a child without a run was not planned; it is not merely still waiting.
    host->run_until(600);
    // "Yes" is no pause; every child at the pause child's time runs.
    EXPECT_EQ(ran_at("early"), "30.000");
    for (char const* name : {"a", "b", "c"}) EXPECT_EQ(ran_at(name), "60.000") << name;
    EXPECT_EQ(runs("later"), "");
    // Pausing is a normal outcome and leaves no error in the status.
    EXPECT_EQ(status(), "");
}

// The limit is inclusive: with the clock at 60.000 s, a begin time of 60.000 still counts as
// upcoming and 59.999 has passed.
TEST_F(clockfire_test, a_child_at_now_is_planned_and_one_just_before_is_not) {
    start(R"(<testplug name="exact" begin_at="2024-01-01T00:01:00.000Z"/>)"
          R"(<testplug name="gone" begin_at="2024-01-01T00:00:59.999Z"/>)");
    // The clock must reach 60 s before the start, since begin times are compared with the moment
    // of the start.
    host->run_until(60);
    execute("/show/cf");
    host->run_until(100);
    EXPECT_EQ(ran_at("exact"), "60.000");
    EXPECT_EQ(runs("gone"), "");
    // Children already past at the start are passed over without a word.
    EXPECT_FALSE(logged("/show/cf/gone")) << host->log();
    // A pause that has passed at the start does not pause.
    EXPECT_EQ(host->attribute("/show/cf", "paused_at"), "");
}

// An absent and an empty begin_at give the same message, while unreadable text is quoted in its
// own. The good child carries leftovers of an earlier run, and planning has to clear both.
TEST_F(clockfire_test, children_that_do_not_read_are_marked_and_nothing_left_is_logged) {
    start(R"(<testplug name="missing"/><testplug name="empty" begin_at=""/><testplug name="bad" begin_at="tomorrow"/>)"
          R"(<testplug name="good" begin_at="2024-01-01T00:01:00Z" timeline_error="old" adjusted_offset="1.00"/>)");
    execute("/show/cf");
    EXPECT_EQ(attr("missing", "timeline_error"), "Begin time is missing.");
    EXPECT_EQ(attr("empty", "timeline_error"), "Begin time is missing.");
    EXPECT_EQ(attr("bad", "timeline_error"), "Begin time error. Invalid time format: tomorrow");
    EXPECT_EQ(attr("good", "timeline_error"), "");
    EXPECT_EQ(attr("good", "adjusted_offset"), "");
    // Three unreadable siblings ahead of it do not keep the good child from running.
    host->run_until(120);
    EXPECT_EQ(ran_at("good"), "60.000");
    EXPECT_EQ(runs("bad"), "");
}

// Two different reasons: x has no begin time at all, so no child is valid; p has a valid time, 10
// s, but its element is started at 20 s.
TEST_F(clockfire_test, says_why_there_is_nothing_to_plan) {
    start(R"(<testplug name="x"/>)", "", R"(<clockfire name="past">)" + child("p", 10) + "</clockfire>");
    execute("/show/cf");
    EXPECT_TRUE(logged("Nothing to schedule for: /show/cf because there is no valid children.")) << host->log();
    host->run_until(20);
    execute("/show/past");
    EXPECT_TRUE(logged("Nothing to schedule for: /show/past because begin_at(s) of all children have passed."))
        << host->log();
    EXPECT_EQ(host->attribute("/show/past", "paused_at"), "");
}

// The refusal depends on the pause still being in force, not on time: the second start comes at
// the same moment as the first.
TEST_F(clockfire_test, a_paused_element_refuses_a_new_start_until_it_is_resumed) {
    start(child("a", 60, R"(pause_after_scheduling="yes")") + child("b", 120));
    execute("/show/cf");
    std::string const refusal = "Start scheduling the clockfire at: /show/cf, is disallowed because it was already "
                                "paused. Only resume is allowed.";
    execute("/show/cf");
    // The status carries the prefix "error: ", the log only the bare sentence.
    EXPECT_EQ(status(), "error: " + refusal);
    EXPECT_TRUE(logged(refusal));
    host->run_until(200);
    // The refused start leaves the first plan alone: a keeps its one run, and b at 120 s stays
    // unplanned although the clock has reached 200 s.
    EXPECT_EQ(runs("a"), "1");
    EXPECT_EQ(runs("b"), "");
    // The next execution starts with a clean status.
    resume();
    EXPECT_EQ(status(), "");
}

// Three refusals in turn: an element that does not exist, a resume that comes too early, and an
// element that is not paused. The last checks show that the pause on cf outlives them.
TEST_F(clockfire_test, resume_refusals_change_nothing) {
    start(child("a", 60, R"(pause_after_scheduling="yes")") + child("b", 120), "",
          R"(<clockfire name="running">)" + child("r", 500) + "</clockfire>");
    execute("/show/cf");
    execute("/show/running");

    execute("/commands/resume_missing");
    EXPECT_EQ(status(), "error: Cannot resume scheduling the clockfire at: /show/none!. It is not found on trevo.");
    // Before the live event's own begin time.
    host->run_until(30);
    // The clock is at 30 s and the paused child a begins at 60 s, so its event has not even
    // started.
    resume();
    EXPECT_EQ(status(), "error: Disallow resume scheduling before the upcoming live event time.");
    EXPECT_TRUE(logged("Disallow resume scheduling before the upcoming live event time.")) << host->log();
    EXPECT_EQ(host->attribute("/show/cf", "paused_at"), "/show/cf/a");

    host->with_document([](trevo::node root) {
        // Points the same resume command at another element by replacing the text of its
        // parameter. The only child there has no pause attribute, so that element runs without
        // being paused.
        trevo::treeutil::get_entry(root, "/commands/resume")->first_child()->first_child()->value("/show/running");
    });
    resume();
    EXPECT_EQ(status(), "error: Cannot resume scheduling the clockfire at: /show/running!. It hasn't been paused.");

    host->run_until(600);
    // Had one of the refused resumes taken effect, b would have run at 120 s.
    EXPECT_EQ(runs("b"), "");
    EXPECT_EQ(host->attribute("/show/cf", "paused_at"), "/show/cf/a");
}

// With the pause at 60 s and the clock at 10 s, 50 and 60 are planned, 90 lies beyond the pause, 5
// has passed and "soon" does not read. Only the last two are reported as not scheduled.
TEST_F(clockfire_test, inserts_while_paused_are_planned_only_up_to_the_pause) {
    start(child("a", 60, R"(pause_after_scheduling="yes")") + child("b", 120));
    execute("/show/cf");
    host->run_until(10);
    host->insert("/show/cf", child("later", 90));
    host->insert("/show/cf", child("sooner", 50));
    host->insert("/show/cf", child("same", 60));
    host->insert("/show/cf", child("past", 5));
    host->insert("/show/cf", R"(<testplug name="invalid" begin_at="soon"/>)");
    // The listener has to work through the insertions before the log and the attributes are
    // checked.
    host->settle();
    EXPECT_TRUE(logged("Inserted /show/cf/past was not scheduled because its begin_at (2024-01-01T00:00:05.000000000Z) "
                       "has passed, now: 2024-01-01T00:00:10.000000000Z"))
        << host->log();
    EXPECT_TRUE(logged("Inserted /show/cf/invalid was not scheduled because it was not a valid entry."));
    EXPECT_EQ(attr("invalid", "timeline_error"), "Begin time error. Invalid time format: soon");
    // The later child became the upcoming one: its time starts the figure.
    EXPECT_TRUE(logged("Scheduled updating running_over_time for /show/cf/a at 2024-01-01T00:01:30.000000000Z."));
    host->run_until(300);
    EXPECT_EQ(ran_at("sooner"), "50.000");
    EXPECT_EQ(ran_at("same"), "60.000");
    EXPECT_EQ(runs("later"), "");
    EXPECT_EQ(runs("past"), "");
}

// The new pause at 40 s lies before the old one at 60 s. Children between the two were already
// planned and must be withdrawn, while c at 30 s keeps its place.
TEST_F(clockfire_test, an_earlier_pause_child_takes_the_pause_over) {
    start(child("a", 60, R"(pause_after_scheduling="yes")") + child("b", 60) + child("c", 30));
    execute("/show/cf");
    host->run_until(10);
    host->insert("/show/cf", child("stop", 40, R"(pause_after_scheduling="yes")"));
    host->settle();
    EXPECT_EQ(host->attribute("/show/cf", "paused_at"), "/show/cf/stop");
    host->run_until(300);
    EXPECT_EQ(ran_at("c"), "30.000");
    EXPECT_EQ(ran_at("stop"), "40.000");
    // Both were planned by the start, as members of the old pause group, so an empty count here
    // proves the withdrawal.
    EXPECT_EQ(runs("a"), "");
    EXPECT_EQ(runs("b"), "");
}

// Removing the child that holds the pause acts like an end of the pause, without a resume command:
// b at 120 s is planned, then c at 180 s, which pauses again before d.
TEST_F(clockfire_test, removing_the_paused_child_plans_on_to_the_next_pause) {
    start(child("a", 60, R"(pause_after_scheduling="yes")") + child("b", 120) +
          child("c", 180, R"(pause_after_scheduling="yes")") + child("d", 240));
    execute("/show/cf");
    host->run_until(10);
    host->with_document([](trevo::node root) {
        trevo::node const a = trevo::treeutil::get_entry(root, "/show/cf/a");
        a->parent()->remove_child(a);
    });
    // The new pause is set by the listener's reaction to the removal, so it is settled before
    // paused_at is read.
    host->settle();
    EXPECT_EQ(host->attribute("/show/cf", "paused_at"), "/show/cf/c");
    host->run_until(300);
    EXPECT_EQ(ran_at("b"), "120.000");
    EXPECT_EQ(ran_at("c"), "180.000");
    EXPECT_EQ(runs("d"), "");
}

// Three ways to lose a planned time: a gets a later one, b an unreadable one, and c leaves the
// element. In each case the item planned at the start must not run at its old time.
TEST_F(clockfire_test, a_new_begin_time_replans_the_child) {
    start(child("a", 60) + child("b", 120) + child("c", 130));
    execute("/show/cf");
    host->run_until(10);
    host->with_document([](trevo::node root) {
        trevo::treeutil::get_entry(root, "/show/cf/a")->set_attribute("begin_at", at_utc(90));
        trevo::treeutil::get_entry(root, "/show/cf/b")->set_attribute("begin_at", "whenever");
        trevo::node const c = trevo::treeutil::get_entry(root, "/show/cf/c");
        trevo::treeutil::get_entry(root, "/show")->insert_before(c, trevo::node::null);
    });
    host->settle();
    // A changed begin_at is reported with the same words as an insertion, although b was there
    // from the start.
    EXPECT_TRUE(logged("Inserted /show/cf/b was not scheduled because it was not a valid entry.")) << host->log();
    EXPECT_EQ(attr("b", "timeline_error"), "Begin time error. Invalid time format: whenever");
    host->run_until(300);
    EXPECT_EQ(ran_at("a"), "90.000");
    // One run, at 90 s: the item first planned for 60 s was replaced, not joined by a second.
    EXPECT_EQ(runs("a"), "1");
    EXPECT_EQ(runs("b"), "");
    // Moved away: withdrawn.
    EXPECT_EQ(host->attribute("/show/c", "run"), "");
}

// The second start comes at 90 s, when a has run and b is still waiting, so it meets one child of
// each kind. Neither may run twice.
TEST_F(clockfire_test, a_second_start_of_a_running_element_plans_each_child_once) {
    start(child("a", 60) + child("b", 120));
    execute("/show/cf");
    host->run_until(90);
    execute("/show/cf");
    host->run_until(300);
    EXPECT_EQ(runs("a"), "1");
    EXPECT_EQ(runs("b"), "1");
    // Two starts, yet the end of listening is logged once.
    EXPECT_EQ(host->log_count("Stopped trevo event listener for /show/cf."), 1u) << host->log();
}

// Deactivation comes before the clock moves, so even a, planned for 60 s, is still pending and has
// to be withdrawn. The pause must go as well, or the element would refuse later starts.
TEST_F(clockfire_test, the_run_ends_when_its_item_is_deactivated) {
    start(child("a", 60, R"(pause_after_scheduling="yes")") + child("b", 120));
    execute("/show/cf");
    host->with_document([&](trevo::node root) { host->engine().deactivate(trevo::treeutil::get_entry(root, "/show/cf")); });
    host->run_until(300);
    EXPECT_EQ(runs("a"), "");
    EXPECT_EQ(host->attribute("/show/cf", "paused_at"), "");
    // Idle again: a new start is not refused.
    execute("/show/cf");
    EXPECT_EQ(status(), "");
}

} // namespace
} // namespace tollary::schedule::testing

#if __has_include("sequencer/node_filter.hpp")
namespace tollary::schedule::testing {
namespace {

// The refused child has a begin time that does not read, so it would be marked if it were
// considered. The skipped one has a good time and lacks only the live attribute.
TEST_F(clockfire_test, children_the_filter_refuses_are_neither_planned_nor_marked) {
    start(child("taken", 60, R"(live="y")") + R"(<testplug name="refused" begin_at="never"/>)" + child("skipped", 70),
          "<use_child_if><has_attribute><name>live</name></has_attribute></use_child_if>");
    execute("/show/cf");
    // No error is written, so the filter's answer comes before any report on the begin time.
    EXPECT_EQ(attr("refused", "timeline_error"), "");
    host->run_until(300);
    EXPECT_EQ(ran_at("taken"), "60.000");
    EXPECT_EQ(runs("skipped"), "");
}

} // namespace
} // namespace tollary::schedule::testing
#endif
