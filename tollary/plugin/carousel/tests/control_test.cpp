// Control through the tree: the next marks, back steps, pause and continue
// (nested carousels too), the children's marking attribute, insertions,
// removals and the deprecated jump.

#include <utility>

#include "carousel_fixture.hpp"
#include "sequencer/deprecation_manager.hpp"
#include "trevo/treeutil/xml.hpp"

namespace tollary::plugin::testing {
namespace {

// Keeps each report as a pair of feature and description, in the order of the calls, so that a
// test can check both how many reports came and their exact text.
class recording_deprecations : public schedule::deprecation_manager {
public:
    void report(std::string const& feature, std::string const& description) override {
        reports.emplace_back(feature, description);
    }
    std::vector<std::pair<std::string, std::string>> reports;
};

// The tests steer a running carousel by changing attributes or nodes at chosen seconds and then
// compare the start times. An entry such as a@1 means that a started at second 1.
class control : public carousel_test {
protected:
    // Three children of 2 s from 1 s on; at 2 s a plays and b is planned
    // for 3 s (the pre phases come five seconds ahead).
    void start_abc(std::string const& attributes = "", std::string const& b_attributes = "") {
        // The engine has to run before the carousel is inserted. b_attributes reaches b alone,
        // while attributes goes on the carousel node itself.
        start();
        carousel(timed("a", 2) + timed("b", 2, b_attributes) + timed("c", 2, R"(vars="set_as_next_used")"),
                 attributes);
        // At 2 s a is halfway through its run from 1 s to 3 s. A change made now therefore meets
        // both a playing child and a planned one.
        host->run_until(2);
    }
};

// A scheduled mark waits for the playing child: a keeps its time up to 3 s, c takes the slot
// planned for b, and the round goes on behind c, which wraps to a at 5 s.
TEST_F(control, schedule_next_plays_the_child_after_the_one_that_plays_and_is_cleared) {
    start_abc("", R"(ttl="1")");
    set_attr("/work/c", "schedule_next_exposure", "c");
    host->settle();
    EXPECT_TRUE(host->log_contains("Set-as-next to /work/c/c\n"));
    host->run_until(3);
    // The mark serves once. If it stayed set, the rotation could not be told from a repeated
    // request; the forced mark behaves differently and keeps its value.
    EXPECT_EQ(attr("/work/c", "schedule_next_exposure"), "");
    host->run_until(6);
    EXPECT_EQ(order({"a", "b", "c"}), (names_t{"a@1", "c@3", "a@5"}));
    // The c that ran was planned while the mark was pending (the one
    // dropped had its pre phase already, and so has the next one).
    EXPECT_EQ(attr("/work/c/c", "seen").substr(0, 41), "{set_as_next_used=}{set_as_next_used=yes}");
    // b was planned for 3 s and dropped: its marker counted no run and
    // did not spend its time to live.
    EXPECT_EQ(attr("/work/c/b", "runs"), "");
    EXPECT_EQ(attr("/work/c/b", "ttl"), "1");
    // Its own turn spends it.
    host->run_until(8);
    // After a's run from 5 s to 7 s the ordinary turn of b comes. That run uses up its ttl of 1,
    // which is why b is looked up under the pool path here and no longer under the carousel.
    EXPECT_EQ(runs_of("/data/carousel/work/pool/b"), (std::vector<double>{7}));
}

// A forced mark does not wait for the playing child: c starts at 2 s although a would have lasted
// until 3 s. The rotation then continues behind c, with a at 4 s and b at 6 s.
TEST_F(control, force_next_plays_the_child_at_once_and_keeps_its_value) {
    start_abc();
    set_attr("/work/c", "force_next_exposure", "c");
    host->run_until(6);
    EXPECT_EQ(order({"a", "b", "c"}), (names_t{"a@1", "c@2", "a@4", "b@6"}));
    // Unlike the scheduled mark, this one is not cleared after use, so a maintainer must not take
    // a value that is still there for a request that is still open.
    EXPECT_EQ(attr("/work/c", "force_next_exposure"), "c");
    EXPECT_EQ(attr("/work/c", "active_exposure"), "b");
}

TEST_F(control, with_both_marks_set_the_schedule_next_mark_is_served_without_force) {
    start_abc();
    // Both attributes are set within one document access, so that the carousel meets them together
    // and has to choose between them.
    host->with_document([&](trevo::node const& root) {
        trevo::node const c = trevo::treeutil::get_entry(root, "/work/c");
        c->set_attribute("schedule_next_exposure", "c");
        c->set_attribute("force_next_exposure", "b");
    });
    host->run_until(6);
    // c at 3 s shows the scheduled timing, as a forced start would have come at 2 s. After c comes
    // a and not b, so the forced target was not queued up behind the other one.
    EXPECT_EQ(order({"a", "b", "c"}), (names_t{"a@1", "c@3", "a@5"}));
}

// One value for the scheduled mark that must leave the rotation as it was. The flag separates
// targets that are no child of the carousel from a child that is found but does not take part.
struct unusable_target {
    char const* name;
    char const* value;
    bool logged; // "Could not locate element to set as next"
};

class unusable_targets : public control, public ::testing::WithParamInterface<unusable_target> {};

TEST_P(unusable_targets, change_nothing) {
    unusable_target const& t = GetParam();
    start();
    // Only a and b carry the marking attribute. The child off has none, and deep carries it but
    // sits one level too low, inside s.
    carousel(timed("a", 2) + timed("b", 2) + "<varprobe name=\"off\" duration=\"00:00:02:00\"/>" +
             "<sequence name=\"s\"><varprobe name=\"deep\" exposure=\"carousel\"/></sequence>");
    host->run_until(2);
    set_attr("/work/c", "schedule_next_exposure", t.value);
    host->run_until(6);
    EXPECT_EQ(order({"a", "b"}), (names_t{"a@1", "b@3", "a@5"}));
    EXPECT_EQ(host->log_contains(std::string("carousel: Could not locate element to set as next: ") + t.value +
                                 ". Element should be child of carousel node. \n"),
              t.logged);
    // No refused target may be acknowledged. For off this is the only log check that could catch
    // it, since the line about a missing element is not expected there either.
    EXPECT_FALSE(host->log_contains("Set-as-next to"));
}

// The value is resolved like a path, so s/deep and .. do lead to nodes, but to a grandchild and to
// the parent. Both are reported just like a name that does not exist.
INSTANTIATE_TEST_SUITE_P(cases, unusable_targets,
                         ::testing::Values(unusable_target{"missing", "nope", true},
                                           unusable_target{"not_a_child", "s/deep", true},
                                           unusable_target{"outside", "..", true},
                                           unusable_target{"not_taking_part", "off", false}),
                         [](auto const& info) { return std::string(info.param.name); });

// The mark for c comes at 6 s, while b plays until 7 s. The search backwards from c passes b,
// which has no backstep mark, and finds r; so r plays again at 7 s, and c follows at 9 s.
TEST_F(control, a_rerun_child_before_the_target_plays_first) {
    start();
    carousel(timed("a", 2) + timed("r", 2, R"(backstep="rerun")") + timed("b", 2) + timed("c", 2));
    host->run_until(6);
    set_attr("/work/c", "schedule_next_exposure", "c");
    host->run_until(12);
    EXPECT_TRUE(host->log_contains("Back stepping to /work/c/r\n"));
    EXPECT_EQ(order({"a", "r", "b", "c"}), (names_t{"a@1", "r@3", "b@5", "r@7", "c@9", "a@11"}));
}

// Here the target r carries the rerun mark itself, so nothing is put in front of it, not even a,
// which is marked too and stands before it.
TEST_F(control, a_target_marked_rerun_aborts_the_back_step) {
    start();
    carousel(timed("a", 2, R"(backstep="rerun")") + timed("b", 2) + timed("r", 2, R"(backstep="rerun")") +
             timed("c", 2));
    host->run_until(4);
    set_attr("/work/c", "schedule_next_exposure", "r");
    host->run_until(8);
    EXPECT_TRUE(host->log_contains("Back stepping aborted. backstep_from marked with backstep=\"rerun\"\n"));
    EXPECT_FALSE(host->log_contains("Back stepping to"));
    // This is also the order of the plain rotation, so the two log checks are what shows that the
    // back step was considered and given up.
    EXPECT_EQ(order({"a", "b", "r", "c"}), (names_t{"a@1", "b@3", "r@5", "c@7"}));
}

// A pause does not cut the playing child: a runs to its end at 3 s, but b, already planned for
// that moment, is dropped. The place in the round is kept, so continuing at 6 s starts b and not
// a.
TEST_F(control, pause_and_continue_go_on_after_the_child_that_played) {
    start_abc();
    set_attr("/work/c", "exposure", "none");
    host->run_until(6);
    // The playing child finished; nothing else came.
    EXPECT_EQ(order({"a", "b", "c"}), (names_t{"a@1"}));
    set_attr("/work/c", "exposure", "carousel");
    host->run_until(8);
    EXPECT_EQ(order({"a", "b", "c"}), (names_t{"a@1", "b@6", "c@8"}));
}

// The pause comes at 4 s, while b plays until 5 s. Without the restart setting c would be next at
// 6 s; with it the round begins again at a.
TEST_F(control, resume_restart_starts_again_with_the_first_child) {
    start_abc(R"(resume="restart")");
    host->run_until(4);
    set_attr("/work/c", "exposure", "none");
    host->run_until(6);
    set_attr("/work/c", "exposure", "carousel");
    host->run_until(8);
    EXPECT_EQ(order({"a", "b", "c"}), (names_t{"a@1", "b@3", "a@6", "b@8"}));
}

// The carousel is paused from the moment it is inserted, so no child has played that could give a
// place in the round. The mark set at 3 s must survive until the carousel continues at 4 s.
TEST_F(control, set_as_next_while_paused_is_kept_for_the_continuation) {
    start();
    carousel(timed("a", 2) + timed("b", 2) + timed("c", 2), R"(exposure="none")");
    host->run_until(3);
    EXPECT_EQ(attr("/work/c/a", "run"), "");
    set_attr("/work/c", "schedule_next_exposure", "b");
    host->run_until(4);
    set_attr("/work/c", "exposure", "carousel");
    host->run_until(8);
    EXPECT_EQ(order({"a", "b", "c"}), (names_t{"b@4", "c@6", "a@8"}));
    // That line is written when a planned moment lies in the past. Its absence shows that the
    // start at 4 s was planned for the present and not corrected afterwards.
    EXPECT_FALSE(host->log_contains("Changing next to now"));
}

// The playing child ended at 3 s, so the moment after it is stale when the carousel continues at
// 5.5 s. c has to start at 5.5 s, without the stale moment being used and then reported as late.
TEST_F(control, a_set_as_next_after_the_playing_child_ended_plans_at_once_without_a_late_report) {
    start_abc();
    set_attr("/work/c", "exposure", "none");
    host->run_until(5);
    set_attr("/work/c", "schedule_next_exposure", "c");
    host->run_until(5.5);
    set_attr("/work/c", "exposure", "carousel");
    host->run_until(8);
    EXPECT_EQ(order({"a", "b", "c"}), (names_t{"a@1", "c@5.5", "a@7.5"}));
    EXPECT_FALSE(host->log_contains("Changing next to now"));
}

TEST_F(control, a_set_as_next_with_nothing_run_or_planned_plans_at_once) {
    // Pinning the zone to UTC keeps a's window an hour ahead of the start of the test clock on
    // every machine. In another zone the window could already be open, and a would play.
    kerrow::testing::scoped_time_zone zone{"UTC0"};
    start();
    // a's window opens at 01:00; until then the carousel waits.
    carousel(entry("a", R"(duration="00:00:02:00" begin="0 0 1 * * *" end="0 0 2 * * *")") + timed("b", 2, R"(exposure="off")"));
    host->run_until(2);
    set_attr("/work/c/b", "exposure", "carousel");
    host->run_until(3);
    // Joining alone does not start b while the carousel waits for a's window. The mark set next is
    // what makes it plan, and b starts at 3 s.
    EXPECT_EQ(attr("/work/c/b", "run"), "");
    set_attr("/work/c", "schedule_next_exposure", "b");
    host->run_until(6);
    // The second run at 5 s shows that the carousel keeps going after the mark is served. With a
    // still outside its window, b follows itself.
    EXPECT_EQ(runs_of("/work/c/b"), (std::vector<double>{3, 5}));
}

// When a nested carousel is the playing child, the pause is passed down by setting that carousel's
// own exposure to none, and continuing sets it back. The inner one must end after a single round,
// hence deactivate_on_end, or b would never get its turn.
TEST_F(control, a_nested_carousel_is_paused_and_continued_through_its_own_mark) {
    start();
    carousel(R"(<carousel name="inner" exposure="carousel" deactivate_on_end="yes">)" + timed("x", 1) +
             timed("y", 1) + "</carousel>" + timed("b", 1));
    host->run_until(1.5);
    set_attr("/work/c", "exposure", "none");
    host->settle();
    EXPECT_TRUE(host->log_contains("pausing /work/c/inner\n"));
    EXPECT_EQ(attr("/work/c/inner", "exposure"), "none");
    host->run_until(3);
    // x was allowed to finish at 2 s. That y has not come by 3 s shows that the inner carousel
    // itself is paused, not just the outer one.
    EXPECT_EQ(order({"x", "y"}, "/work/c/inner"), (names_t{"x@1"}));
    set_attr("/work/c", "exposure", "carousel");
    host->settle();
    EXPECT_TRUE(host->log_contains("continue /work/c/inner\n"));
    EXPECT_EQ(attr("/work/c/inner", "exposure"), "carousel");
    host->run_until(4.5);
    // The inner one plays on, ends its round, and the outer one follows.
    EXPECT_EQ(order({"x", "y"}, "/work/c/inner"), (names_t{"x@1", "y@3"}));
    EXPECT_EQ(runs_of("/work/c/b"), (std::vector<double>{4}));

    // The continuation used the nested pause up: the next one continues
    // this carousel itself.
    set_attr("/work/c", "exposure", "none");
    host->run_until(6);
    set_attr("/work/c", "exposure", "carousel");
    host->run_until(6.5);
    // This pause came while b played from 4 s to 5 s, so there was no nested carousel to hold. The
    // count stays at one, and the inner one starts a fresh round at 6 s with x.
    EXPECT_EQ(host->log_count("continue /work/c/inner\n"), 1u);
    EXPECT_EQ(order({"x", "y"}, "/work/c/inner"), (names_t{"x@1", "y@3", "x@6"}));
}

// An entry without a duration has no known end; a is held for 4 s and so plays from 1 s to 5 s.
// Continuing at 3 s must not start b beside it, so b waits until 5 s.
TEST_F(control, a_continuation_while_a_dynamic_child_plays_waits_for_its_end) {
    start();
    carousel(entry("a", R"(hold="4")") + timed("b", 2));
    host->run_until(2);
    set_attr("/work/c", "exposure", "none");
    host->run_until(3);
    set_attr("/work/c", "exposure", "carousel");
    host->run_until(8);
    EXPECT_EQ(order({"a", "b"}), (names_t{"a@1", "b@5", "a@7"}));
}

// The end of a dynamic child normally makes the carousel plan the next one. Once a forced child
// has taken over, the end of the earlier run must no longer do so, or b would come at 6 s, in the
// middle of the second run of a.
TEST_F(control, a_forced_next_while_a_dynamic_child_plays_is_not_undone_by_its_end) {
    start();
    carousel(entry("a", R"(hold="5")") + timed("b", 2) + timed("c", 2));
    host->run_until(2);
    set_attr("/work/c", "force_next_exposure", "c");
    host->run_until(10);
    // The first a ends at 6; the carousel has planned on since 2 s and the
    // second a ends at 9.
    EXPECT_EQ(order({"a", "b", "c"}), (names_t{"a@1", "c@2", "a@4", "b@9"}));
}

// x was planned for 3 s and gives way to b. Its items then go without x having played, and that
// must not count as the end of a run. x gets its normal turn at 7 s and, held for 1 s, hands over
// to b at 8 s.
TEST_F(control, a_dropped_dynamic_child_does_not_bring_the_carousel_back_when_its_items_go) {
    start();
    carousel(timed("a", 2) + entry("x", R"(hold="1")") + timed("b", 2));
    host->run_until(2);
    set_attr("/work/c", "schedule_next_exposure", "b");
    host->run_until(8);
    EXPECT_EQ(order({"a", "x", "b"}), (names_t{"a@1", "b@3", "a@5", "x@7", "b@8"}));
}

// One change of a child's exposure during a's run, with the start times it should lead to. The
// flag tells whether the log line about planning again is expected.
struct feed_change {
    char const* name;
    char const* child;
    char const* value;
    bool replans;
    names_t played; // up to 21 s
};

class feed_changes : public control, public ::testing::WithParamInterface<feed_change> {};

// Children of 10 s: at 7 s a plays, b is planned for 11 s, c is not.
TEST_P(feed_changes, of_a_child_replan_only_when_it_was_planned) {
    feed_change const& f = GetParam();
    start();
    carousel(timed("a", 10) + timed("b", 10) + timed("c", 10));
    // With the pre phase five seconds ahead of 11 s, b has been prepared since 6 s. At 7 s a
    // change to b therefore touches something already planned, while a change to c does not.
    host->run_until(7);
    set_attr(std::string("/work/c/") + f.child, "exposure", f.value);
    host->run_until(21);
    EXPECT_EQ(host->log_contains("Re planning because a planned element was deactivated\n"), f.replans);
    EXPECT_EQ(order({"a", "b", "c"}), f.played);
}

// Switching b off gives its slot at 11 s to c. The two force values leave b where it was.
// Switching c off needs no new plan: it is simply passed over when its turn would come at 21 s,
// and a follows.
INSTANTIATE_TEST_SUITE_P(
    cases, feed_changes,
    ::testing::Values(feed_change{"planned_off", "b", "off", true, {"a@1", "c@11", "a@21"}},
                      feed_change{"planned_force", "b", "force", false, {"a@1", "b@11", "c@21"}},
                      feed_change{"planned_force_jump", "b", "force:jump", false, {"a@1", "b@11", "c@21"}},
                      feed_change{"unplanned_off", "c", "off", false, {"a@1", "b@11", "a@21"}}),
    [](auto const& info) { return std::string(info.param.name); });

// x stands between the playing a and the planned b, so by joining it becomes the rightful next
// child. It takes the slot at 11 s, and b moves back to 21 s.
TEST_F(control, a_child_that_joins_right_before_the_planned_one_is_planned_instead) {
    start();
    carousel(timed("a", 10) + timed("x", 10, R"(exposure="off")") + timed("b", 10));
    host->run_until(7);
    set_attr("/work/c/x", "exposure", "carousel");
    host->run_until(21);
    EXPECT_TRUE(host->log_contains("Re planning because an element was activated in between the planned elements\n"));
    EXPECT_EQ(order({"a", "x", "b"}), (names_t{"a@1", "x@11", "b@21"}));
}

TEST_F(control, an_insertion_right_before_the_planned_child_is_planned_next) {
    start();
    carousel(timed("a", 10) + timed("b", 10));
    host->run_until(7);
    host->with_document([&](trevo::node const& root) {
        trevo::node const c = trevo::treeutil::get_entry(root, "/work/c");
        // The element has to be created in the carousel's own document before it can be inserted
        // there. It goes directly in front of b, the one place where it overtakes the planned
        // child.
        trevo::node const n = trevo::treeutil::xml_to_element(c->get_document(), timed("new", 10));
        c->insert_before(n, trevo::treeutil::get_entry(c, "b"));
    });
    host->run_until(21);
    EXPECT_TRUE(host->log_contains("Re planning because an element was inserted in between the planned elements\n"));
    EXPECT_EQ(order({"a", "new", "b"}), (names_t{"a@1", "new@11", "b@21"}));
}

TEST_F(control, an_insertion_elsewhere_leaves_a_busy_carousel_alone_and_wakes_an_idle_one) {
    start();
    carousel(timed("a", 10) + timed("b", 10));
    host->run_until(7);
    // The new child lands behind b and so not between the playing child and the planned one. The
    // plan for 11 s stands, and the newcomer is reached in its normal turn at 21 s.
    host->insert("/work/c", timed("end", 10));
    host->run_until(21);
    EXPECT_FALSE(host->log_contains("Re planning"));
    EXPECT_EQ(order({"a", "b", "end"}), (names_t{"a@1", "b@11", "end@21"}));

    // All children out: the carousel rests until an accepted child comes.
    host->with_document([&](trevo::node const& root) {
        trevo::node const c = trevo::treeutil::get_entry(root, "/work");
        // The first carousel has to go, as it would repeat without end and keep the host from
        // coming to rest for the check at 45 s.
        c->remove_child(trevo::treeutil::get_entry(c, "c"));
    });
    host->run_until(40);
    run_at("<carousel name=\"idle\">" + timed("x", 1, R"(exposure="off")") + "</carousel>", 41);
    host->run_until(45);
    EXPECT_TRUE(host->idle());
    host->insert("/work/idle", timed("woken", 1));
    host->run_until(46);
    // The insertion at 45 s starts the new child at that very second, and again at 46 s because x
    // is still off.
    EXPECT_EQ(runs_of("/work/idle/woken"), (std::vector<double>{45, 46}));
}

// Removing a at 5 s does not pull the next start forward: b still begins at 11 s, when a would
// have ended. Since a was the first child, the place in the round falls back to the last one, c,
// and b follows it after the wrap.
TEST_F(control, removing_the_playing_child_falls_back_and_goes_on_with_the_next) {
    start();
    carousel(timed("a", 10) + timed("b", 10) + timed("c", 10));
    host->run_until(5);
    host->with_document([&](trevo::node const& root) {
        trevo::node const c = trevo::treeutil::get_entry(root, "/work/c");
        c->remove_child(trevo::treeutil::get_entry(c, "a"));
    });
    host->run_until(21);
    EXPECT_TRUE(host->log_contains("Carousel progress lost. Falling back to previous child.\n"));
    EXPECT_EQ(order({"b", "c"}), (names_t{"b@11", "c@21"}));
}

// In contrast to the removal of the playing child, the place in the round is not lost here. Only
// the plan is void, so c takes b's slot at 11 s and the round wraps to a at 21 s.
TEST_F(control, removing_the_planned_child_replans) {
    start();
    carousel(timed("a", 10) + timed("b", 10) + timed("c", 10));
    host->run_until(7);
    host->with_document([&](trevo::node const& root) {
        trevo::node const c = trevo::treeutil::get_entry(root, "/work/c");
        c->remove_child(trevo::treeutil::get_entry(c, "b"));
    });
    host->run_until(21);
    EXPECT_TRUE(host->log_contains("Re planning because a planned element was removed\n"));
    EXPECT_EQ(order({"a", "c"}), (names_t{"a@1", "c@11", "a@21"}));
}

// c carries the old value from the start, yet a plays first at 1 s. The jump shows its effect when
// the value changes back to carousel at 2 s, and c then starts without waiting for a's end at 3 s.
TEST_F(control, the_deprecated_jump_is_reported_and_carried_out) {
    start();
    auto const deprecations = std::make_shared<recording_deprecations>();
    // The recorder has to be in place before the carousel is inserted, so that no report can go to
    // another manager.
    host->engine().set_deprecation_manager(deprecations);
    carousel(timed("a", 2) + timed("b", 2) + timed("c", 2, R"(exposure="jump:force")"));
    host->run_until(2);
    set_attr("/work/c/c", "exposure", "carousel");
    host->run_until(5);
    // An assertion that ends the test is needed, since the checks below read the first report and
    // would reach into an empty vector without it.
    ASSERT_EQ(deprecations->reports.size(), 1u);
    EXPECT_EQ(deprecations->reports[0].first, "jump to target carousel child");
    EXPECT_EQ(deprecations->reports[0].second,
              "Setting \"jump:force\" on target child node is deprecated. Please set one of the attributes: "
              "schedule_next_[FEED] = \"child name\" or force_next_[FEED] = \"child name\" on carousel node "
              "instead.");
    // The jump is turned into the forced mark on the carousel node. It therefore leaves its value
    // behind, just as when the mark is set directly.
    EXPECT_EQ(attr("/work/c", "force_next_exposure"), "c");
    EXPECT_EQ(order({"a", "b", "c"}), (names_t{"a@1", "c@2", "a@4"}));
}

// With deactivate_on_end the carousel ends after one round of a. A forced mark and a new child
// would each wake a living carousel; here the single run at 1 s and the untouched b show that
// neither has an effect any more.
TEST_F(control, nothing_is_heard_once_the_carousel_is_deactivated) {
    start();
    carousel(timed("a", 1), R"(deactivate_on_end="yes")");
    EXPECT_TRUE(host->run_until_idle(60));
    set_attr("/work/c", "force_next_exposure", "a");
    host->insert("/work/c", timed("b", 1));
    EXPECT_TRUE(host->run_until_idle(60));
    EXPECT_EQ(runs_of("/work/c/a"), (std::vector<double>{1}));
    EXPECT_EQ(attr("/work/c/b", "run"), "");
}

} // namespace
} // namespace tollary::plugin::testing
