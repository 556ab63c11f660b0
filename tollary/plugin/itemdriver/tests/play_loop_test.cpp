// The play loop in a real engine: elements handed to the schedule player
// one after another, waiting on an endless iterator, the resume behaviour,
// set as next with its hook, and the paths the hooks see.

#include "itemdriver_fixture.hpp"
#include "kerrow/testing/time_zone.hpp"

namespace tollary::plugin::testing {
namespace {

// In hours:minutes:seconds:frames each element lasts one second, so a start at 2 puts a at 2, b at
// 3 and c at 4. The expected run times in the tests on this document all follow from that sum.
std::string const three = R"(<itemdriver name="rot"><sequence name="top">
      <varprobe name="a" duration="00:00:01:00"/><varprobe name="b" duration="00:00:01:00"/>
      <varprobe name="c" duration="00:00:01:00"/></sequence></itemdriver>)";

// Built from the names in the test documents: the itemdriver rot lands below /logic/init, and its
// outermost iterator is called top in each of them. Renaming either in a document breaks the path
// lookups.
std::string const top = "/logic/init/rot/top";

using play_loop = itemdriver_test;

TEST_F(play_loop, a_sequence_plays_each_element_for_its_duration_then_rests) {
    start(itemdriver_document(schedule_player, three));
    // The second argument is the engine time of the command, so the first element is expected at
    // exactly 2.
    command("<start/>", 2);
    host->run_until(30);
    EXPECT_RUNS(runs_of(top + "/a"), {2});
    EXPECT_RUNS(runs_of(top + "/b"), {3});
    EXPECT_RUNS(runs_of(top + "/c"), {4});
    // Each finished element asks for the next; the finite iterator ran out
    // at the third request, and nothing waits on it.
    EXPECT_EQ(host->log_count("Elements player requests more\n"), 3u);
    EXPECT_EQ(host->log_count("Play /logic/init/rot/top/"), 3u);
    EXPECT_FALSE(host->log_contains("No node available."));
    // Running on to 30, long after the last element ends at 5, shows that the rest is lasting and
    // not a gap between two elements.
    EXPECT_TRUE(host->idle());
    EXPECT_EQ(host->std_err(), "");
}

TEST_F(play_loop, an_endless_iterator_without_a_moment_to_try_waits_without_a_callback) {
    // The never condition makes the timealign endless without offering any moment at which it
    // could change. The loop can then only watch the iterators, and the log has to name "never" as
    // the next moment.
    start(itemdriver_document(schedule_player + "<use_child_if><never/></use_child_if>",
                              R"(<itemdriver name="rot"><timealign name="top"><varprobe name="a"/></timealign>
                                 </itemdriver>)"));
    command("<start/>", 2);
    host->run_until(3);
    EXPECT_TRUE(host->log_contains("No node available. Monitoring iterators.\n"));
    EXPECT_TRUE(host->log_contains("Next moment to try: never\n"));
    EXPECT_EQ(runs(top + "/a"), "");
    // Nothing planned: no timed callback element.
    EXPECT_TRUE(host->idle());
}

// The zone is a member, so it is in force before a test body calls start() and the engine reads
// the patterns. In another zone "10 0 0 * * *" would not fall on engine second 10.
class play_loop_in_utc : public itemdriver_test {
protected:
    // Time patterns are local times: these tests run in UTC.
    kerrow::testing::scoped_time_zone zone{"UTC0"};
};

// The patterns begin with the seconds field and the engine's timeline starts at midnight,
// 2024-01-01. The window therefore opens at engine second 10 at first, and at 20 after the change.
TEST_F(play_loop_in_utc, an_endless_iterator_is_tried_again_at_the_next_moment_and_a_new_cycle_lets_the_old_lapse) {
    start(itemdriver_document(schedule_player + "<use_child_if><timealign/></use_child_if>",
                              R"(<itemdriver name="rot"><timealign name="top">
                                   <varprobe name="late" begin="10 0 0 * * *" end="20 0 0 * * *"
                                             duration="00:00:01:00"/>
                                 </timealign></itemdriver>)"));
    command("<start/>", 2);
    host->run_until(3);
    // The count matters here, not just the presence of the line: it is the base against which the
    // later looks are told apart, one now and two after the change.
    EXPECT_EQ(host->log_count("No node available. Monitoring iterators.\n"), 1u);
    EXPECT_TRUE(host->log_contains("Next moment to try: 2024-01-01"));
    // The window moves later: the monitor sees the change, the loop looks
    // again and plans a new moment; the callback element planned for 10 s
    // finds its target gone.
    host->with_document([&](trevo::node const& root) {
        trevo::node const late = trevo::treeutil::get_entry(root, top + "/late");
        // The end moves first so that the window stays valid between the two writes: 10 to 20
        // becomes 10 to 30, then 20 to 30. Moving the begin first would leave a window from 20 to
        // 20 for a moment.
        late->set_attribute("end", "30 0 0 * * *");
        late->set_attribute("begin", "20 0 0 * * *");
    });
    host->run_until(4);
    EXPECT_TRUE(host->log_contains("Iterator monitor callback.\n"));
    EXPECT_EQ(host->log_count("No node available. Monitoring iterators.\n"), 2u);
    // Engine second 10, the first planned moment, has now passed. Had the old callback still
    // reached the loop, it would have looked again and the count would be 3.
    host->run_until(15);
    EXPECT_EQ(host->log_count("No node available. Monitoring iterators.\n"), 2u);
    EXPECT_EQ(runs(top + "/late"), "");
    // Half a second past the new opening is enough, and the run list must hold 20 alone: an entry
    // at 10 would mean that the old window was still used.
    host->run_until(20.5);
    EXPECT_RUNS(runs_of(top + "/late"), {20});
}

// One value of the resume_behavior setting with the outcome it must give. The behaviour string
// also becomes the test's name, so it may hold only characters that gtest accepts there: letters,
// digits and underscores.
struct resume_case {
    char const* behavior;
    char const* again; // the element that plays first after the new start
};

class resume : public itemdriver_test, public ::testing::WithParamInterface<resume_case> {};

TEST_P(resume, a_new_start_plays_the_element_that_entered_last_or_the_first) {
    resume_case const& c = GetParam();
    start(itemdriver_document(schedule_player + "<resume_behavior>" + c.behavior + "</resume_behavior>", three));
    command("<start/>", 2);
    // The stop falls in the middle of b, which would have ended at 4. Running on to 4.5 then
    // proves that c does not follow once the player is stopped.
    command("<stop/>", 3.5); // b entered at 3
    host->run_until(4.5);
    EXPECT_RUNS(runs_of(top + "/a"), {2});
    EXPECT_RUNS(runs_of(top + "/b"), {3});
    EXPECT_EQ(runs(top + "/c"), "");
    command("<start/>", 5);
    host->run_until(5.5);
    // The run list keeps the runs from before the stop. With "continue" b has {3, 5}, because it
    // entered last; with "restart" a has {2, 5}.
    EXPECT_RUNS(runs_of(top + "/" + c.again), {(std::string(c.again) == "a" ? 2.0 : 3.0), 5});
}

INSTANTIATE_TEST_SUITE_P(cases, resume, ::testing::Values(resume_case{"continue", "b"}, resume_case{"restart", "a"}),
                         [](auto const& info) { return std::string(info.param.behavior); });

// The command comes while a is playing and does not cut it short: a keeps its second from 2 to 3,
// then c enters at 3 in place of b.
TEST_F(play_loop, set_as_next_makes_the_element_the_next_and_runs_its_hook) {
    start(itemdriver_document(schedule_player + R"(<varprobe name="on_set_as_next" vars="element"/>)", three));
    command("<start/>", 2);
    command("<set_as_next>c</set_as_next>", 2.5);
    host->run_until(3.5);
    EXPECT_RUNS(runs_of(top + "/c"), {3});
    EXPECT_EQ(runs(top + "/b"), "");
    // The hook gets the element's path relative to the elements root, thus "c" and not the full
    // path below /logic/init. The probe leaves what it saw in its "seen" attribute.
    EXPECT_EQ(host->attribute("/scheduler/itemdriver/on_set_as_next", "seen"), "{element=c}");
    EXPECT_TRUE(host->log_contains("Scheduling on_set_as_next: /scheduler/itemdriver/on_set_as_next\n"));
}

TEST_F(play_loop, set_as_next_that_the_iterator_refuses_does_nothing) {
    start(itemdriver_document(schedule_player + R"(<varprobe name="on_set_as_next" vars="element"/>)", three));
    command("<start/>", 2);
    command("<set_as_next>nowhere</set_as_next>", 2.5);
    host->run_until(3.5);
    EXPECT_TRUE(host->log_contains("Set as next: nowhere\n"));
    // The refused command must not disturb the order: b still follows a at 3, as if nothing had
    // been said.
    EXPECT_RUNS(runs_of(top + "/b"), {3});
    EXPECT_EQ(host->attribute("/scheduler/itemdriver/on_set_as_next", "seen"), "");
    // This line belongs to the other failure, where the iterator accepts the path but no node is
    // found for it. A refusal has to end before that lookup.
    EXPECT_FALSE(host->log_contains("Cannot find out element at"));
}

// The iterator knows c and accepts it; only the node lookup uses elements_root, which gives
// /nowhere/c. Without a node there is nothing to hand to the hook, so it must stay silent.
TEST_F(play_loop, set_as_next_accepted_but_not_found_below_the_elements_root_is_logged_without_hook) {
    start(itemdriver_document(
        schedule_player + R"(<elements_root>/nowhere</elements_root><varprobe name="on_set_as_next" vars="element"/>)",
        three));
    command("<start/>", 2);
    command("<set_as_next>c</set_as_next>", 2.5);
    host->run_until(2.5);
    EXPECT_TRUE(host->log_contains("Cannot find out element at: /nowhere/c to set_as_next. The 'elements_root' "
                                   "configuration might be set incorrectly. The playout probably misbehave.\n"));
    EXPECT_EQ(host->attribute("/scheduler/itemdriver/on_set_as_next", "seen"), "");
}

// H1 is already playing when it is set as next at 2.5. It must not be played a second time: its
// run list stays {2}, and the section's elements follow at 3 and 4 as usual.
TEST_F(play_loop, set_as_next_on_a_section_head_runs_the_hook_and_leaves_the_player_alone) {
    start(itemdriver_document(schedule_player + R"(<varprobe name="on_set_as_next" vars="element"/>)",
                              R"(<itemdriver name="rot"><section name="top">
          <sequence name="section_heads"><varprobe name="H1" duration="00:00:01:00"/></sequence>
          <sequence name="section_elements"><varprobe name="E1" duration="00:00:01:00"/>
            <varprobe name="E2" duration="00:00:01:00"/></sequence></section></itemdriver>)"));
    command("<start/>", 2);
    command("<set_as_next>section_heads/H1</set_as_next>", 2.5);
    host->run_until(4.5);
    // The path keeps the part below the section, section_heads/H1, since it is relative to the
    // elements root and not just the node's name.
    EXPECT_EQ(host->attribute("/scheduler/itemdriver/on_set_as_next", "seen"), "{element=section_heads/H1}");
    EXPECT_RUNS(runs_of(top + "/section_heads/H1"), {2});
    EXPECT_RUNS(runs_of(top + "/section_elements/E1"), {3});
    EXPECT_RUNS(runs_of(top + "/section_elements/E2"), {4});
}

TEST_F(play_loop, set_as_next_without_hook_says_so) {
    start(itemdriver_document(schedule_player, three));
    command("<start/>", 2);
    command("<set_as_next>c</set_as_next>", 2.5);
    host->run_until(2.5);
    EXPECT_TRUE(host->log_contains("No on_set_as_next configured in handler.\n"));
}

// The root is narrowed to b, yet a plays first and lies outside that subtree. The on_enter hook
// still runs, but with an empty element path, because no relative path exists.
TEST_F(play_loop, an_element_outside_the_elements_root_enters_with_an_empty_path) {
    start(itemdriver_document(
        schedule_player + R"(<elements_root>/logic/init/rot/top/b</elements_root><varprobe name="on_enter" vars="element"/>)",
        three));
    command("<start/>", 2);
    host->run_until(2.5);
    EXPECT_TRUE(host->log_contains("now_playing callback on element not in iterator subtree. Assuming detached "
                                   "element and ignoring.\n"));
    EXPECT_EQ(host->attribute("/scheduler/itemdriver/on_enter", "seen"), "{element=}");
}

TEST_F(play_loop, custom_actions_are_passed_over_while_the_player_skips_them) {
    start(itemdriver_document(schedule_player, R"(<itemdriver name="rot"><sequence name="top">
          <varprobe name="first_action" custom_action="yes"/>
          <varprobe name="a" duration="00:00:01:00"/><varprobe name="after_a" custom_action="yes"/>
          </sequence></itemdriver>)"));
    command("<start/>", 2);
    host->run_until(4);
    // After a start the player takes no custom action until a normal
    // element went first; the one after it runs when that element is done.
    EXPECT_EQ(runs(top + "/first_action"), "");
    // One second from 2 puts the end of a at 3, which is exactly when after_a has to run. The
    // first action shows no run at all, so it is passed over and not merely delayed.
    EXPECT_RUNS(runs_of(top + "/a"), {2});
    EXPECT_RUNS(runs_of(top + "/after_a"), {3});
}

} // namespace
} // namespace tollary::plugin::testing
