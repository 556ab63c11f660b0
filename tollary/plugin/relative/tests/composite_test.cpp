// The composite mode: commands, lengths, loops, channels, the child
// filter, and the listeners that follow edits of a running group.

#include <gtest/gtest.h>

#include <string>

#include "relative_fixture.hpp"
#include "sequencer/item_queue.hpp"

namespace tollary::schedule::testing {
namespace {

// `handler`: more attributes and children of the composite handler entry.
std::string document(std::string const& group, std::string const& attributes, std::string const& children) {
    // The group text lands inside `show`, so its path starts with /show. A text that closes `show`
    // and opens it again can place elements beside it.
    return "<entry><scheduler><handler name=\"composite\" type=\"composite\" " + attributes +
           "><log_level>95</log_level>" + children + "</handler></scheduler><show>" + group + "</show></entry>";
}

// The group g started at 10 s with `command`.
class composite : public ::testing::Test {
protected:
    // Starts a new host on the document; emplace destroys a host that is still there first.
    void make(std::string const& group, std::string const& handler_attributes = "",
              std::string const& handler_children = "") {
        host.emplace(document(group, handler_attributes, handler_children),
                     std::vector<std::string>{"relative", "testplug"});
        host->start();
    }
    // Adds the command and the profile path /profiles/p to the caller's variables. That path leads
    // to an entry only in documents built with `with_profile`; tests that need another profile, or
    // none, call `start` themselves.
    item run(std::string const& command, double at = 10,
             std::vector<std::pair<std::string, std::string>> variables = {}) {
        variables.emplace_back("command", command);
        variables.emplace_back("profile", "/profiles/p");
        return start(*host, "/show/g", at, variables);
    }
    // The tests read an empty `run` as "never ran" and an empty `timeline_error` as "no
    // complaint".
    std::string attr(std::string const& child, std::string const& name) {
        return host->attribute("/show/g/" + child, name);
    }
    void insert(std::string const& xml) { host->insert("/show/g", xml); }

    std::optional<plugin_test_host> host;
};

// `a` and `b` both start with the group, their zero offsets written in two forms; `c` starts 5
// seconds later.
char const* const three = R"(<composite name="g">
      <testplug name="a" timecode="0"/><testplug name="b" timecode="0:0:0.0"/><testplug name="c" timecode="5"/>
    </composite>)";

// With the group at 10 s, the zero offsets give 10 and the offset of `c` gives 10 + 5 = 15.
TEST_F(composite, take_runs_every_child_at_its_offset) {
    make(three);
    run("take");
    EXPECT_TRUE(host->run_until_idle());
    EXPECT_EQ(attr("a", "last_run"), stamp(*host, 10));
    EXPECT_EQ(attr("b", "last_run"), stamp(*host, 10));
    EXPECT_EQ(attr("c", "last_run"), stamp(*host, 15));
    EXPECT_TRUE(host->log_contains("Start scheduling child of: /show/g\n"));
}

// Both ways of writing a zero offset count as starting with the group. The single skip message
// belongs to `c`.
TEST_F(composite, cue_and_prepare_plan_only_the_children_that_start_with_the_group) {
    for (char const* command : {"cue", "prepare"}) {
        make(three);
        run(command);
        EXPECT_TRUE(host->run_until_idle());
        EXPECT_EQ(attr("a", "run"), "1") << command;
        EXPECT_EQ(attr("b", "run"), "1") << command;
        EXPECT_EQ(attr("c", "run"), "") << command;
        EXPECT_EQ(host->log_count("Skipping element for cue since it is not running from fist frame\n"), 1u);
        host.reset();
    }
}

// The 30 seconds of `a` are disregarded, as it runs at 10 and not at 40. `b` has no `timecode` at
// all, and its empty error shows that load does not need one.
TEST_F(composite, load_runs_every_child_at_the_group_moment) {
    make(R"(<composite name="g"><testplug name="a" timecode="0:0:30.0"/><testplug name="b"/></composite>)");
    run("load");
    EXPECT_TRUE(host->run_until_idle());
    EXPECT_EQ(attr("a", "last_run"), stamp(*host, 10));
    EXPECT_EQ(attr("b", "last_run"), stamp(*host, 10));
    EXPECT_EQ(attr("b", "timeline_error"), "");
}

// The take at 10 plans `a` at 40 and the group's end at 10 + 60 = 70. The out at 15 runs `a` right
// away, and the final count of one proves that the run at 40 was withdrawn.
TEST_F(composite, out_withdraws_the_children_then_runs_them_at_once_without_an_end) {
    make(R"(<composite name="g" duration="0:1:0.0"><testplug name="a" timecode="0:0:30.0"/></composite>)");
    run("take");
    host->run_until(12);
    ASSERT_EQ(post_queue(*host).size, 1u);
    run("out", 15);
    host->run_until(16);
    EXPECT_EQ(attr("a", "last_run"), stamp(*host, 15));
    // Only the end of the first run waits.
    post_queue_view q = post_queue(*host);
    // One item at 70 shows both halves of the rule: the out added no end of its own, which would
    // lie at 75, and left the earlier one in place.
    EXPECT_EQ(q.size, 1u);
    EXPECT_EQ(q.first_at, 70);
    EXPECT_TRUE(host->run_until_idle());
    EXPECT_EQ(attr("a", "run"), "1");
}

// The end lies at 10 + 10 = 20 and is an item without an element. The host goes idle only at 20,
// although `a` ran at 10, so the waiting end is what keeps the group going.
TEST_F(composite, a_timed_group_keeps_an_end_in_the_post_queue) {
    make(R"(<composite name="g" duration="0:0:10.0"><testplug name="a" timecode="0"/></composite>)");
    run("take");
    host->run_until(11);
    post_queue_view q = post_queue(*host);
    EXPECT_EQ(q.size, 1u);
    EXPECT_EQ(q.first_element, "null");
    EXPECT_EQ(q.first_at, 20);
    EXPECT_TRUE(host->run_until_idle());
    EXPECT_EQ(host->now(), 20);
}

// The second take at 14 puts the end at 24. The queue holds one item, so the end planned for 20
// has been withdrawn and cannot cut the new run short.
TEST_F(composite, a_group_started_again_withdraws_its_previous_end) {
    make(R"(<composite name="g" duration="0:0:10.0"><testplug name="a" timecode="0"/></composite>)");
    run("take");
    host->run_until(11);
    run("take", 14);
    host->run_until(15);
    post_queue_view q = post_queue(*host);
    EXPECT_EQ(q.size, 1u);
    EXPECT_EQ(q.first_at, 24);
}

// The ends are 10 + 10 = 20 for `g` and 12 + 30 = 42 for `h`. Starting `h` must not withdraw the
// end of `g`, and once 20 has passed only the end of `h` is left.
TEST_F(composite, parallel_groups_keep_their_own_ends) {
    make(R"(<composite name="g" duration="0:0:10.0"><testplug name="a" timecode="0"/></composite>
            <composite name="h" duration="0:0:30.0"><testplug name="b" timecode="0"/></composite>)");
    run("take");
    start(*host, "/show/h", 12, {{"command", "take"}});
    host->run_until(13);
    post_queue_view q = post_queue(*host);
    EXPECT_EQ(q.size, 2u);
    EXPECT_EQ(q.first_at, 20);
    host->run_until(21);
    q = post_queue(*host);
    EXPECT_EQ(q.size, 1u);
    EXPECT_EQ(q.first_at, 42);
}

// The group has a readable duration, so only the command can explain the empty queue. "something"
// stands for a command with no meaning of its own.
TEST_F(composite, other_commands_plan_no_end) {
    for (char const* command : {"cue", "load", "something"}) {
        make(R"(<composite name="g" duration="0:0:10.0"><testplug name="a" timecode="0"/></composite>)");
        run(command);
        host->run_until(11);
        EXPECT_EQ(post_queue(*host).size, 0u) << command;
        host.reset();
    }
}

// Repetitions start at 20 and 30, so `each` runs at 11, 21 and 31, three times by 31.5. `once`
// runs at 10 and is left out of the repetitions.
TEST_F(composite, a_loop_repeats_every_duration_and_run_once_runs_only_first) {
    make(R"(<composite name="g" duration="0:0:10.0" loop="yes">
              <testplug name="once" timecode="0" run_once="yes"/><testplug name="each" timecode="1"/>
            </composite>)");
    run("take");
    host->run_until(11.5);
    host->with_document([&](trevo::node) {
        // After the first round the front of the pre queue is the group itself, due at 10 + 10 =
        // 20 and marked as a repetition.
        item next = host->engine().core()->pre_queue().front();
        EXPECT_EQ(next.element()->get_entry_name(), "g");
        EXPECT_EQ(next.variable("rescheduled"), "yes");
        EXPECT_EQ(next.when().system(), host->at(20).system());
    });
    host->run_until(31.5);
    EXPECT_EQ(attr("once", "run"), "1");
    EXPECT_EQ(attr("each", "run"), "3");
    EXPECT_EQ(attr("each", "last_run"), stamp(*host, 31));
}

// The repetition is due at 20, but the clock jumps from 11 to about 31 before its pre. The loop
// then stops instead of catching up, so `each` keeps its single run from 10.
TEST_F(composite, a_repetition_that_is_late_ends_the_loop) {
    make(R"(<composite name="g" duration="0:0:10.0" loop="yes"><testplug name="each" timecode="0"/></composite>)");
    run("take");
    host->run_until(11);
    // The engine was held up: the repetition's pre comes after its moment.
    host->clock()->advance(kerrow::timedelta::seconds(20));
    EXPECT_TRUE(host->run_until_idle());
    EXPECT_TRUE(host->log_contains("Cannot run composite element as a loop on time! "
                                   "Stop running the composite element at /show/g\n"));
    EXPECT_EQ(attr("each", "run"), "1");
}

// "soon" fits no offset form, so the group has no usable length. Without this rule the next
// repetition would fall on the same moment as the current one, again and again.
TEST_F(composite, a_loop_without_a_positive_length_does_not_repeat) {
    make(R"(<composite name="g" duration="soon" loop="yes"><testplug name="each" timecode="0"/></composite>)");
    run("take");
    EXPECT_TRUE(host->run_until_idle());
    EXPECT_EQ(attr("each", "run"), "1");
    EXPECT_TRUE(host->log_contains("Cannot loop a composite element without a positive duration. "));
}

// The handler's `attribute` names the child attribute to look at. A missing `mode` and an empty
// one are treated alike, and a refused child is named in the log.
TEST_F(composite, the_settings_attribute_lets_only_carousel_or_unmarked_children_take_part) {
    make(R"(<composite name="g">
              <testplug name="plain" timecode="0"/><testplug name="empty" mode="" timecode="0"/>
              <testplug name="carousel" mode="carousel" timecode="0"/><testplug name="live" mode="live" timecode="0"/>
            </composite>)",
         R"(attribute="mode")");
    run("take");
    EXPECT_TRUE(host->run_until_idle());
    for (char const* name : {"plain", "empty", "carousel"}) EXPECT_EQ(attr(name, "run"), "1") << name;
    EXPECT_EQ(attr("live", "run"), "");
    EXPECT_TRUE(host->log_contains("Child not matching filter ignored: live\n"));
}

// The condition sits inside the handler entry, so it is passed as the third argument with the
// attributes left empty. Only having `pick` counts here; `no` has a valid offset and still does
// not run.
TEST_F(composite, the_settings_filter_decides_which_children_take_part) {
    make(R"(<composite name="g"><testplug name="yes" pick="1" timecode="0"/><testplug name="no" timecode="0"/>
            </composite>)",
         "", R"(<use_child_if><has_attribute><name>pick</name></has_attribute></use_child_if>)");
    run("take");
    EXPECT_TRUE(host->run_until_idle());
    EXPECT_EQ(attr("yes", "run"), "1");
    EXPECT_EQ(attr("no", "run"), "");
}

// -- channels ------------------------------------------------------------------

std::string with_profile(std::string const& group) {
    // Closes the surrounding `show`, adds the profile beside it and opens an empty `show` to match
    // the closing tag that `document` appends. The program channels differ (A and B) to provoke
    // the warning, while the preview channels agree.
    return group + R"(</show><profiles><entry name="p">
        <entry name="program"><entry name="video">A</entry><entry name="plexo">B</entry></entry>
        <entry name="preview"><entry name="video">P</entry><entry name="plexo">P</entry></entry>
      </entry></profiles><show>)";
}

// A take uses the program part of the profile and a read the preview part. Where video and plexo
// differ the video channel is used, and the warning comes once, for the take alone.
TEST_F(composite, the_channel_comes_from_the_profile_for_the_command) {
    make(with_profile(R"(<composite name="g"/>)"));
    item take = run("take");
    item read = run("read", 12);
    host->run_until(13);
    EXPECT_EQ(take.variable("channel"), "A");
    EXPECT_EQ(take.variable("is_composite"), "yes");
    EXPECT_EQ(read.variable("channel"), "P");
    EXPECT_EQ(host->log_count("The video program channel 'A' and the plexo program channel 'B' do not match. "
                              "This might give unexpected behavior "),
              1u);
    EXPECT_FALSE(host->log_contains("The video preview channel"));
}

// The item's own V goes before the element's E, and both go before the profile. The profile still
// holds the mismatched pair A and B, so the absent warning shows that its channels were not
// compared.
TEST_F(composite, the_channel_of_the_item_or_element_wins) {
    make(with_profile(R"(<composite name="g" channel="E"/>)"));
    item own = run("take", 10, {{"channel", "V"}});
    item element = run("take", 12);
    host->run_until(13);
    EXPECT_EQ(own.variable("channel"), "V");
    EXPECT_EQ(element.variable("channel"), "E");
    EXPECT_FALSE(host->log_contains("do not match"));
}

TEST_F(composite, a_missing_profile_leaves_the_channel_empty) {
    make(R"(<composite name="g"/>)");
    // These call `start` directly because `run` would add a profile path. The first item has no
    // path and the second has one that leads nowhere; each case has its own message.
    item none = start(*host, "/show/g", 10, {{"command", "take"}});
    item missing = start(*host, "/show/g", 12, {{"command", "take"}, {"profile", "/nowhere"}});
    host->run_until(13);
    EXPECT_EQ(none.variable("channel"), "");
    EXPECT_TRUE(host->log_contains("Missing profile path when determining default channel for composite element.\n"));
    EXPECT_TRUE(host->log_contains(
        "Missing profile for path '/nowhere' when determining default channel for composite element.\n"));
}

// -- the composite mode under "relative" --------------------------------------------

TEST_F(composite, a_composite_group_under_relative_is_warned_about_in_pre_only) {
    // The text closes `show` and puts both groups under `show2`, hence the paths below. Only `g`
    // asks for the composite presentation.
    make(R"(</show><show2><group name="g" instance="relative" presentation="composite" duration="0:0:5.0">
              <testplug name="a" timecode="1"/></group>
            <group name="plain" instance="relative"><testplug name="b" timecode="1"/></group></show2><show>)");
    start(*host, "/show2/g", 10, {{"command", "take"}});
    start(*host, "/show2/plain", 10);
    EXPECT_TRUE(host->run_until_idle());
    EXPECT_EQ(host->attribute("/show2/g/a", "last_run"), stamp(*host, 11));
    EXPECT_EQ(host->attribute("/show2/plain/b", "last_run"), stamp(*host, 11));
    // Two groups ran under "relative" but the warning appears once, so the plain group causes none
    // and `g` does not repeat it in its run.
    EXPECT_EQ(host->log_count("Detected 'composite' using 'relative' handler. "
                              "This will stop working in future versions.\n"),
              1u);
    // The children ran at 11; the host stays busy until the end of `g` at 10 + 5 = 15, which shows
    // that its duration was honoured.
    EXPECT_EQ(host->now(), 15);
}

// -- listeners -------------------------------------------------------------------------

char const* const running = R"(<composite name="g" duration="0:1:0.0"><testplug name="a" timecode="0"/></composite>)";

// The offset counts from the group's moment and not from the insertion at 15: 10 + 20 = 30.
TEST_F(composite, a_child_inserted_later_is_planned_at_its_offset) {
    make(running);
    run("take");
    host->run_until(15);
    insert(R"(<testplug name="late" timecode="0:0:20.0"/>)");
    host->run_until(31);
    EXPECT_EQ(attr("late", "last_run"), stamp(*host, 30));
    EXPECT_EQ(attr("late", "timeline_error"), "");
}

// The child's moment is 10 + 1 = 11, already gone when it is inserted at 15. It is refused rather
// than run late, and the reason is written on the child itself.
TEST_F(composite, a_child_inserted_after_its_moment_is_refused) {
    make(running);
    run("take");
    host->run_until(15);
    insert(R"(<testplug name="passed" timecode="0:0:1.0"/>)");
    host->run_until(20);
    EXPECT_EQ(attr("passed", "run"), "");
    EXPECT_EQ(attr("passed", "timeline_error"), "timecode has already passed.");
    EXPECT_TRUE(host->log_contains("The specified timecode has already passed\n"));
}

// The timing is that of the test before, moment 11 and insertion at 15. Under read the child still
// does not run, but neither the child nor the log mentions it.
TEST_F(composite, with_read_a_passed_child_is_ignored_silently) {
    make(running);
    run("read");
    host->run_until(15);
    insert(R"(<testplug name="passed" timecode="0:0:1.0"/>)");
    host->run_until(20);
    EXPECT_EQ(attr("passed", "run"), "");
    EXPECT_EQ(attr("passed", "timeline_error"), "");
    EXPECT_FALSE(host->log_contains("The specified timecode has already passed\n"));
}

// Load places children at the group's own moment, so the late child belongs at 10 whatever its
// offset says. At 15 that has passed, although 10 + 20 = 30 would still lie ahead.
TEST_F(composite, under_load_every_inserted_child_has_passed) {
    // A load plans no end: the group lives as long as `a` runs.
    make(R"(<composite name="g"><testplug name="a" every="1" times="100"/></composite>)");
    run("load");
    host->run_until(15);
    insert(R"(<testplug name="late" timecode="0:0:20.0"/>)");
    host->run_until(40);
    EXPECT_EQ(attr("late", "run"), "");
    EXPECT_EQ(attr("late", "timeline_error"), "timecode has already passed.");
}

TEST_F(composite, cue_and_prepare_do_not_follow_insertions) {
    for (char const* command : {"cue", "prepare"}) {
        make(running);
        // Holding the item keeps the group's item alive during the insertion, so the empty `run`
        // comes from the command and not from a group that has ended.
        item group = run(command);
        host->run_until(15);
        insert(R"(<testplug name="late" timecode="0:0:20.0"/>)");
        host->run_until(40);
        EXPECT_EQ(attr("late", "run"), "") << command;
        host.reset();
    }
}

// The child's moment, 30, lies ahead at the insertion, so lateness cannot be what stops it. A
// child refused by the filter is not an error and gets no `timeline_error`.
TEST_F(composite, an_inserted_child_refused_by_the_filter_is_ignored) {
    make(running, R"(attribute="mode")");
    run("take");
    host->run_until(15);
    insert(R"(<testplug name="live" mode="live" timecode="0:0:20.0"/>)");
    host->run_until(40);
    EXPECT_EQ(attr("live", "run"), "");
    EXPECT_EQ(attr("live", "timeline_error"), "");
}

// The first plan puts `a` at 40 and the edit moves it to 10 + 40 = 50. No run by 45 proves that
// the old plan was withdrawn, and one run by 55 that it was planned only once more.
TEST_F(composite, a_new_timecode_plans_the_child_again) {
    make(R"(<composite name="g" duration="0:1:0.0"><testplug name="a" timecode="0:0:30.0"/></composite>)");
    run("take");
    host->run_until(15);
    host->with_document([](trevo::node root) {
        trevo::treeutil::get_entry(root, "/show/g/a")->set_attribute("timecode", "0:0:40.0");
    });
    host->run_until(45);
    EXPECT_EQ(attr("a", "run"), "");
    host->run_until(55);
    EXPECT_EQ(attr("a", "run"), "1");
    EXPECT_EQ(attr("a", "last_run"), stamp(*host, 50));
}

TEST_F(composite, a_removed_child_is_withdrawn) {
    make(R"(<composite name="g" duration="0:1:0.0"><testplug name="a" timecode="0:0:30.0"/>text</composite>)");
    run("take");
    host->run_until(15);
    host->with_document([](trevo::node root) {
        trevo::node g = trevo::treeutil::get_entry(root, "/show/g");
        // The last child is the text node, which was never planned; its removal must leave the
        // group undisturbed.
        g->remove_child(g->last_child());
        g->remove_child(trevo::treeutil::get_entry(g, "a"));
    });
    host->run_until(45);
    // A removed child's attributes can no longer be read through its path, so the queues are
    // checked instead: nothing waits in the pre queue, and the group's end is still at 10 + 60 =
    // 70.
    EXPECT_EQ(post_queue(*host).first_at, 70);
    host->with_document([&](trevo::node) { EXPECT_EQ(host->engine().core()->pre_queue().size(), 0u); });
}

// The new end is 10 + 30 = 40, counted from the group's start and not from the edit at 12. One
// item in the queue means that the end at 20 was replaced.
TEST_F(composite, a_new_duration_moves_the_end) {
    make(R"(<composite name="g" duration="0:0:10.0"><testplug name="a" timecode="0"/></composite>)");
    run("take");
    host->run_until(12);
    host->with_document(
        [](trevo::node root) { trevo::treeutil::get_entry(root, "/show/g")->set_attribute("duration", "0:0:30.0"); });
    host->run_until(13);
    post_queue_view q = post_queue(*host);
    EXPECT_EQ(q.size, 1u);
    EXPECT_EQ(q.first_at, 40);
}

// The group ends at 20, and its listeners with it. Were the insertion still followed, the child
// would be planned at 10 + 20 = 30 and run; instead it has neither a run nor an error.
TEST_F(composite, edits_after_the_group_ended_change_nothing) {
    make(R"(<composite name="g" duration="0:0:10.0"><testplug name="a" timecode="0"/></composite>)");
    run("take");
    EXPECT_TRUE(host->run_until_idle());
    insert(R"(<testplug name="late" timecode="0:0:20.0"/>)");
    EXPECT_TRUE(host->run_until_idle());
    EXPECT_EQ(attr("late", "run"), "");
    EXPECT_EQ(attr("late", "timeline_error"), "");
}

} // namespace
} // namespace tollary::schedule::testing
