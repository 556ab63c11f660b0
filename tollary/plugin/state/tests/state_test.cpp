// The state machine plug-in in a whole engine: planning, transitions,
// their logic and durations, force, suggest, reset, append and prepend.

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "sequencer/testing/plugin_test_host.hpp"
#include "trevo/treeutil/paths.hpp"

namespace tollary::schedule::testing {
namespace {

using trevo::treeutil::get_entry;

// The machine /state/demo with specific, out, during and in logic for
// "on", and /state/m with only a default transition of `duration`.
std::string doc(std::string const& init, std::string const& m_duration = "2", std::string const& more = "") {
    return R"(<entry><scheduler><log_level>100</log_level></scheduler>
      <logic><entry name="init">)" +
           init + R"(</entry></logic>
      <state><entry name="demo">
          <entry name="transition"><entry name="null"><entry name="on">
            <varprobe name="specific" vars="old_state,new_state"/></entry></entry></entry>
          <entry name="out"><entry name="default" duration="2"><varprobe name="out" vars="old_state,new_state"/></entry></entry>
          <entry name="during"><entry name="on"><varprobe name="during" hold="100"/></entry></entry>
          <entry name="in"><entry name="on" duration="1"><varprobe name="in"/></entry>
            <entry name="default"><varprobe name="in_default" vars="new_state"/></entry></entry>
        </entry>
        <entry name="m"><entry name="default_transition" duration=")" +
           m_duration + R"("><varprobe name="p" vars="old_state,new_state"/></entry></entry>
      </state><data>)" + more + "</data></entry>";
}

// Reads a list of whitespace-separated times from a probe attribute and turns each into seconds
// after the host's origin, whose count is in nanoseconds. Reading stops at the first token that is
// not a number, so an attribute without text gives an empty vector. Callers compare the result
// with exact equality, which suits whole and half seconds because a double holds them exactly.
std::vector<double> stamps(plugin_test_host& host, std::string const& path, std::string const& name) {
    std::istringstream in(host.attribute(path, name));
    std::vector<double> out;
    double const origin = static_cast<double>(host.origin().count()) / 1e9;
    for (double t; in >> t;) out.push_back(t - origin);
    return out;
}

// Runs the state element at /data/<name> at `seconds`.
void schedule_at(plugin_test_host& host, std::string const& name, double seconds) {
    // The item is built and scheduled inside the document callback because it refers to a node of
    // that document. The tests stop the clock before `seconds` and call run_until past it
    // afterwards, so the element acts at its own moment.
    host.with_document([&](trevo::node root) {
        item(host.engine(), get_entry(root, "/data/" + name), host.at(seconds)).schedule();
    });
}

// Gives a braced list a type, so that it can stand as an argument of EXPECT_EQ, which cannot
// deduce one from bare braces.
std::vector<double> seconds(std::initializer_list<double> v) { return v; }

// A node without a current entry counts as being in state "null", so the entry null/on under
// transition matches the very first state. The out logic still runs next to the specific
// transition; only the in logic is left out.
TEST(state_machine, a_first_state_on_a_fresh_node_runs_the_specific_transition) {
    plugin_test_host host(doc(R"(<state name="s" path="/state/demo">on</state>)"), {"state", "varprobe"});
    host.start();
    host.run_until(2);
    EXPECT_EQ(host.text("/state/demo/current"), "on");
    EXPECT_EQ(host.attribute("/state/demo/transition/null/on/specific", "seen"), "{old_state=null,new_state=on}");
    EXPECT_EQ(host.attribute("/state/demo/out/default/out", "seen"), "{old_state=null,new_state=on}");
    EXPECT_EQ(host.attribute("/state/demo/during/on/during", "pre"), "1");
    // A specific transition replaces the in logic.
    EXPECT_EQ(host.attribute("/state/demo/in/on/in", "pre"), "");
    EXPECT_TRUE(host.log_contains("The new plan has 1 planned next states.\n")) << host.log();
}

TEST(state_machine, out_during_and_in_logic_follow_one_another) {
    // The machine goes to "off" first, then to "on" without a specific
    // transition: out of off (2 s), then during and in of on.
    plugin_test_host host(doc(R"(<state name="s" path="/state/demo"><value>off</value><value>on</value></state>)"),
                          {"state", "varprobe"});
    // The timeline is: off is planned at 1 s and its out logic takes 2 s, so the in logic of off
    // starts at 3 s. The step to on begins at that same 3 s, its out logic takes another 2 s, and
    // during and in of on start together at 5 s.
    host.start();
    host.run_until(20);
    EXPECT_EQ(host.text("/state/demo/current"), "on");
    EXPECT_EQ(host.attribute("/state/demo/out/default/out", "seen"),
              "{old_state=null,new_state=off}{old_state=off,new_state=on}");
    EXPECT_EQ(stamps(host, "/state/demo/out/default/out", "when"), seconds({1, 3}));
    // Only off uses the default in logic. The state on has an in entry of its own, which is taken
    // instead, so no second stamp appears at 5 s.
    EXPECT_EQ(stamps(host, "/state/demo/in/default/in_default", "when"), seconds({3}));
    EXPECT_EQ(stamps(host, "/state/demo/during/on/during", "when"), seconds({5}));
    EXPECT_EQ(stamps(host, "/state/demo/in/on/in", "when"), seconds({5}));
}

// The during probe is still holding when the machine leaves on. Leaving the state has to cut it
// off, not wait for it.
TEST(state_machine, the_next_transition_ends_the_during_logic) {
    plugin_test_host host(doc(R"(<state name="s" path="/state/demo">on</state>)", "2",
                              R"(<state name="off" path="/state/demo">off</state>)"),
                          {"state", "varprobe"});
    host.start();
    host.run_until(10);
    // Makes sure that the during logic really is running before the next transition comes; without
    // this the last check would also pass for logic that never started.
    EXPECT_EQ(host.attribute("/state/demo/during/on/during", "run"), "1");
    schedule_at(host, "off", 20);
    // Running on to 200 s gives a during logic that was left in place ample time to finish. A
    // missing post count then means that the transition to off ended it.
    host.run_until(200);
    EXPECT_EQ(host.text("/state/demo/current"), "off");
    EXPECT_EQ(host.attribute("/state/demo/during/on/during", "post"), "");
}

TEST(state_machine, planning_the_current_state_plans_nothing_unless_forced) {
    plugin_test_host host(doc(R"(<state name="s" path="/state/demo">on</state>)", "2",
                              R"(<state name="again" path="/state/demo">on</state>
                                 <state name="forced" path="/state/demo" force="yes">on</state>)"),
                          {"state", "varprobe"});
    host.start();
    host.run_until(10);
    // The first planning has written a similar line about its plan, so the log is emptied to make
    // the next match belong to "again" alone.
    host.clear_log();
    schedule_at(host, "again", 20);
    host.run_until(30);
    EXPECT_TRUE(host.log_contains("The new plan has 0 planned next states.\n")) << host.log();
    // The count is still the one from the first entry into on, so planning the state already
    // reached ran no out logic.
    EXPECT_EQ(host.attribute("/state/demo/out/default/out", "pre"), "1");

    schedule_at(host, "forced", 40);
    host.run_until(50);
    // Forcing goes from on to on. The out logic therefore runs a second time, but the old state is
    // no longer "null", so null/on does not match and its count stays at 1. Without a specific
    // transition the in logic of on gets its first run.
    EXPECT_EQ(host.attribute("/state/demo/out/default/out", "pre"), "2");
    EXPECT_EQ(host.attribute("/state/demo/transition/null/on/specific", "pre"), "1");
    EXPECT_EQ(host.attribute("/state/demo/in/on/in", "pre"), "1");
}

// One plan for /state/m. `element` is the state element run at 1 s and `default_duration` the text
// of the default transition's duration. `seen` joins one old/new pair for each transition in
// order, `entered` holds the matching start times in seconds, and `current_xml` is the entry left
// at the end. `name` becomes part of the test name, so it may hold only letters, digits and
// underscores and must be unique.
struct values_case {
    char const* name;
    char const* element;
    char const* default_duration;
    char const* seen;
    std::vector<double> entered;
    char const* current_xml;
};

class state_values_plan : public ::testing::TestWithParam<values_case> {};

TEST_P(state_values_plan, enters_each_planned_state_when_the_one_before_is_done) {
    values_case const& c = GetParam();
    plugin_test_host host(doc(c.element, c.default_duration), {"state", "varprobe"});
    host.start();
    // The longest plan here is over long before 100 s, so a surplus transition would show up in
    // the checks as well.
    host.run_until(100);
    EXPECT_EQ(host.attribute("/state/m/default_transition/p", "seen"), c.seen);
    EXPECT_EQ(stamps(host, "/state/m/default_transition/p", "when"), c.entered);
    // The whole element is compared, because the joined text alone cannot tell a main value "xy"
    // from "x" with a sub-value "y".
    EXPECT_EQ(host.xml("/state/m/current"), c.current_xml);
}

// Each value changes one sub-value of the state planned before it: after x, a=y gives x plus y,
// shown as "xy". A state starts when the duration of the one before has passed: 1 + 2 = 3 with the
// default, 1 + 5 = 6 and 1 + 0.5 = 1.5 with a custom duration, and again 1 when neither text is a
// number. Removing the last sub-value leads to "null". In the last case the plan would end in the
// state the machine is already in, so even the x on the way is dropped.
INSTANTIATE_TEST_SUITE_P(
    cases, state_values_plan,
    ::testing::Values(
        values_case{"sub_values_build_on_each_other",
                    R"(<state path="/state/m"><value>x</value><value key="a">y</value></state>)", "2",
                    "{old_state=null,new_state=x}{old_state=x,new_state=xy}", {1, 3},
                    R"(<entry name="current">x<a>y</a></entry>)"},
        values_case{"custom_duration_replaces_the_default_one",
                    R"(<state path="/state/m"><value>x</value><custom_duration>5</custom_duration>
                       <value key="a">y</value></state>)",
                    "2", "{old_state=null,new_state=x}{old_state=x,new_state=xy}", {1, 6},
                    R"(<entry name="current">x<a>y</a></entry>)"},
        values_case{"a_shorter_custom_duration_also_wins",
                    R"(<state path="/state/m"><value>x</value><custom_duration>0.5</custom_duration>
                       <value>z</value></state>)",
                    "2", "{old_state=null,new_state=x}{old_state=x,new_state=z}", {1, 1.5},
                    R"(<entry name="current">z</entry>)"},
        values_case{"bad_durations_count_as_zero",
                    R"(<state path="/state/m"><value>x</value><custom_duration>soon</custom_duration>
                       <value>z</value></state>)",
                    "later", "{old_state=null,new_state=x}{old_state=x,new_state=z}", {1, 1},
                    R"(<entry name="current">z</entry>)"},
        values_case{"null_and_empty_remove_sub_values",
                    R"(<state path="/state/m"><value>x</value><value key="a">y</value><value key="a">null</value>
                       <value></value><value>w</value></state>)",
                    "1",
                    "{old_state=null,new_state=x}{old_state=x,new_state=xy}{old_state=xy,new_state=x}"
                    "{old_state=x,new_state=null}{old_state=null,new_state=w}",
                    {1, 2, 3, 4, 5}, R"(<entry name="current">w</entry>)"},
        values_case{"the_target_state_already_reached_plans_nothing",
                    R"(<state path="/state/m"><value>x</value><value>null</value></state>)", "1", "", {},
                    R"(<entry name="current"/>)"}),
    [](auto const& info) { return std::string(info.param.name); });

// The state has only the sub-value a and no main value, so its joined text is "x" while the entry
// holds nothing but the child element.
TEST(state_machine, a_state_without_values_empties_the_current_entry) {
    plugin_test_host host(doc(R"(<state path="/state/m"><value key="a">x</value></state>)", "2",
                              R"(<state name="none" path="/state/m"><value key="a">null</value></state>)"),
                          {"state", "varprobe"});
    host.start();
    host.run_until(2);
    EXPECT_EQ(host.xml("/state/m/current"), R"(<entry name="current"><a>x</a></entry>)");
    // The first transition lasts from 1 s to 3 s, so at 10 s the machine is idle and the new plan
    // starts at once.
    schedule_at(host, "none", 10);
    host.run_until(12);
    // The entry itself stays, without content; it is not removed from the state node.
    EXPECT_EQ(host.xml("/state/m/current"), R"(<entry name="current"/>)");
    EXPECT_EQ(host.attribute("/state/m/default_transition/p", "seen"),
              "{old_state=null,new_state=x}{old_state=x,new_state=null}");
}

// x is entered at 1 s and its transition lasts 10 s, so the machine is busy until 11 s. The
// suggestion at 3 s falls into that time, the one at 20 s does not.
TEST(state_machine, suggest_is_ignored_while_busy_and_taken_when_idle) {
    plugin_test_host host(doc(R"(<state path="/state/m">x</state>)", "10",
                              R"(<state name="early" plan="suggest" path="/state/m">y</state>
                                 <state name="late" plan="suggest" path="/state/m">z</state>)"),
                          {"state", "varprobe"});
    host.start();
    host.run_until(2);
    schedule_at(host, "early", 3);
    host.run_until(5);
    // The list of next states is already empty here, yet the suggestion is refused: a running
    // transition is enough to count as busy.
    EXPECT_TRUE(host.log_contains("Already busy with a plan with 0 planned next states. Ignoring suggestion.\n"))
        << host.log();
    schedule_at(host, "late", 20);
    host.run_until(25);
    EXPECT_TRUE(host.log_contains("Accepting suggestion, since no next states are planned and currently not busy.\n"));
    EXPECT_EQ(host.text("/state/m/current"), "z");
    // No pair names y, so the refused suggestion was dropped and not kept for later.
    EXPECT_EQ(host.attribute("/state/m/default_transition/p", "seen"),
              "{old_state=null,new_state=x}{old_state=x,new_state=z}");
}

// At 3 s the transition to x is still running and y is due at 11 s. The reset must replace the
// state at once and also drop y.
TEST(state_machine, reset_clears_the_plan_and_sets_the_state_without_logic) {
    plugin_test_host host(doc(R"(<state path="/state/m"><value>x</value><value>y</value></state>)", "10",
                              R"(<state name="reset" plan="reset" path="/state/m">z</state>)"),
                          {"state", "varprobe"});
    host.start();
    host.run_until(2);
    EXPECT_EQ(host.text("/state/m/current"), "x");
    schedule_at(host, "reset", 3);
    host.run_until(5);
    EXPECT_EQ(host.text("/state/m/current"), "z");
    // Runs past 11 s, when y would have been entered had the reset left it in the plan.
    host.run_until(100);
    EXPECT_EQ(host.text("/state/m/current"), "z");
    // The only pair is that of x: the reset reached z without running the default transition.
    EXPECT_EQ(host.attribute("/state/m/default_transition/p", "seen"), "{old_state=null,new_state=x}");
}

// `plan` is the plan attribute of the element that brings r, and `seen` the old/new pairs that
// must result, in order.
struct order_case {
    char const* plan;
    char const* seen;
};

class state_plan_order : public ::testing::TestWithParam<order_case> {};

// x is entered at 1 s and keeps the machine busy until 11 s; p and q are
// planned at 2 s, then r with the plan under test at 3 s.
TEST_P(state_plan_order, keeps_or_replaces_the_planned_states) {
    plugin_test_host host(doc(R"(<state path="/state/m">x</state>)", "10",
                              std::string(R"(<state name="pq" path="/state/m"><value>p</value><value>q</value></state>
                                 <state name="r" path="/state/m" plan=")") +
                                  GetParam().plan + R"("><value>r</value></state>)"),
                          {"state", "varprobe"});
    host.start();
    // Stopping at 1.5 s and 2.5 s keeps the three elements apart, so p and q are already waiting
    // when r is planned.
    host.run_until(1.5);
    schedule_at(host, "pq", 2);
    host.run_until(2.5);
    schedule_at(host, "r", 3);
    // With 10 s for each state the longest order enters its states at 1, 11, 21 and 31 s, so 100 s
    // is enough for all of them.
    host.run_until(100);
    EXPECT_EQ(host.attribute("/state/m/default_transition/p", "seen"), GetParam().seen);
}

// Append puts r behind p and q, prepend puts it before them, and in the last case r takes their
// place. In none of them is the running transition to x cut short. There is no name generator, so
// the tests are numbered by position.
INSTANTIATE_TEST_SUITE_P(
    cases, state_plan_order,
    ::testing::Values(order_case{"append", "{old_state=null,new_state=x}{old_state=x,new_state=p}"
                                           "{old_state=p,new_state=q}{old_state=q,new_state=r}"},
                      order_case{"prepend", "{old_state=null,new_state=x}{old_state=x,new_state=r}"
                                            "{old_state=r,new_state=p}{old_state=p,new_state=q}"},
                      order_case{"", "{old_state=null,new_state=x}{old_state=x,new_state=r}"}));

TEST(state_machine, the_pre_phase_plans_and_enters_at_pre_time) {
    plugin_test_host host(doc(R"(<state path="/state/m"><entry name="phase">pre</entry><value>x</value></state>)"),
                          {"state", "varprobe"});
    // Nothing runs the clock on after the start, so x can only have been set by the pre phase.
    host.start();
    // The element's moment is 1 s; its pre ran at the start.
    EXPECT_EQ(host.text("/state/m/current"), "x");
}

TEST(state_machine, the_run_phase_waits_for_the_moment) {
    plugin_test_host host(doc(R"(<state path="/state/m"><value>x</value></state>)"), {"state", "varprobe"});
    host.start();
    // The counterpart of the pre phase test: the same element without its phase entry has not
    // touched the state right after the start.
    EXPECT_EQ(host.text("/state/m/current"), "");
    host.run_until(2);
    EXPECT_EQ(host.text("/state/m/current"), "x");
}

// The state node and the place of its logic are separate. The first element keeps its state in
// /state/m but runs the transition found under /data/machine; the second names a path that does
// not exist.
TEST(state_machine, logic_may_live_elsewhere_and_a_bad_logic_path_falls_back) {
    plugin_test_host host(doc(R"(<state path="/state/m" logic="/data/machine">x</state>
                                 <state path="/state/demo" logic="/nowhere">on</state>)",
                              "2",
                              R"(<entry name="machine"><entry name="default_transition">
                                   <varprobe name="elsewhere"/></entry></entry>)"),
                          {"state", "varprobe"});
    host.start();
    host.run_until(3);
    EXPECT_EQ(host.attribute("/data/machine/default_transition/elsewhere", "pre"), "1");
    // The machine's own default transition must stay unused, since the other logic replaces it and
    // is not added to it.
    EXPECT_EQ(host.attribute("/state/m/default_transition/p", "pre"), "");
    EXPECT_TRUE(host.log_contains("not valid transition logic path '/nowhere'.\n"));
    // After the logged complaint the logic below the state node itself is used, so demo still
    // takes its specific transition.
    EXPECT_EQ(host.attribute("/state/demo/transition/null/on/specific", "pre"), "1");
}

// /data/fresh is not in the document, so the element has to create the state node. The node has no
// logic either, and the state is entered all the same.
TEST(state_machine, transient_backing_marks_the_state_node) {
    plugin_test_host host(doc(R"(<state path="/data/fresh" transient_backing="true">x</state>)"),
                          {"state", "varprobe"});
    host.start();
    host.run_until(2);
    EXPECT_EQ(host.attribute("/data/fresh", "backing"), "transient");
    EXPECT_EQ(host.text("/data/fresh/current"), "x");
}

// The element stands in /logic/init, which thus becomes the state node and gets the current entry.
// No machine with probes is run, so the state plug-in is enough.
TEST(state_machine, without_a_path_the_parent_is_the_state_node) {
    plugin_test_host host(doc(R"(<state>idle</state>)"), {"state"});
    host.start();
    host.run_until(2);
    EXPECT_EQ(host.text("/logic/init/current"), "idle");
}

} // namespace
} // namespace tollary::schedule::testing
