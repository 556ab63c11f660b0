// The spawnrun handler in a running engine: which runs a profile's
// execution group gives, their order, and the warning for none.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sequencer/item.hpp"
#include "sequencer/sequencer_impl.hpp"
#include "sequencer/testing/plugin_test_host.hpp"
#include "trevo/treeutil/paths.hpp"

namespace tollary::schedule::testing {
namespace {

using texts = std::vector<std::string>;

// Environments e1 and e3 set `kind`, e2 does not.
std::string const document = R"(<entry><profiles><entry name="p"><entry name="execution_groups">
    <entry name="three">
      <entry name="e1"><entry name="env">one</entry><entry name="kind">video</entry></entry>
      <entry name="e2"><entry name="env">two</entry></entry>
      <entry name="e3"><entry name="env">three</entry><entry name="kind">video</entry></entry>
    </entry>
    <entry name="empty"/>
  </entry></entry></profiles><show/></entry>)";

// It opens with the quote that closes the profile path, so a test appends it straight after the
// bare path.
std::string const warning_tail =
    "'.\nThis is most likely the result of a incompatible control application version, or an incomplete profile "
    "configuration.\n";

// A new engine for each test. varprobe gives the spawnrun element children that record, in their
// attributes `seen` and `run`, the variables they saw and how often they ran.
struct spawnrun_handler : ::testing::Test {
    plugin_test_host host{document, {"spawnrun", "varprobe"}};
    void SetUp() override { host.start(); }

    // A spawnrun element below /show with the given settings and children
    // A and B.
    trevo::node element(std::string const& group, std::string const& type, std::string const& children = "") {
        // An empty group or type leaves the entry out altogether, so "" in a test means that the
        // setting is absent, not that it is blank.
        std::string xml = "<spawnrun>";
        if (!group.empty()) xml += "<entry name=\"execution_group\">" + group + "</entry>";
        if (!type.empty()) xml += "<entry name=\"execution_type\">" + type + "</entry>";
        xml += children.empty() ? R"(<varprobe name="A" vars="env,kind"/><varprobe name="B" vars="env"/>)" : children;
        return host.insert("/show", xml + "</spawnrun>");
    }

    // Runs the handler's pre for a new item of the element with the
    // variables, and describes what it put in the pre queue, in queue
    // order: "CHILD:ENV", ENV "-" for items directly under the spawnrun
    // item.
    texts fork(trevo::node const& e, std::vector<std::pair<std::string, std::string>> const& variables) {
        // The handler's pre is called directly instead of scheduling the item, so what it queued
        // can be looked at here.
        return host.with_document([&](trevo::node) {
            item i(host.engine(), e, host.at(host.now()));
            for (auto const& [name, value] : variables) i.set_variable(name, value);
            actor a = host.engine().find_actor("spawnrun", "spawnrun");
            a.impl().pre(i);
            texts out;
            item_queue& q = host.engine().impl().pre_queue();
            while (!q.empty()) {
                // front alone leaves the item in the queue; taking it out of its container is what
                // lets the loop end.
                item run = q.front();
                run.remove_from_container();
                // A run without an environment hangs directly under the item. With one, there is
                // an item for the environment in between, so the spawnrun item is the grandparent.
                bool const direct = run.parent() == i;
                EXPECT_TRUE(direct || run.parent().parent() == i);
                out.push_back(run.element()->get_entry_name() + ":" + (direct ? "-" : run.variable("env")));
            }
            return out;
        });
    }
};

// One configuration and the runs expected from it, in queue order. Empty runs also mean that the
// warning is expected.
struct run_case {
    char const* name;
    bool profile;
    std::string group, type;
    texts runs;
};

class spawnrun_runs : public spawnrun_handler, public ::testing::WithParamInterface<run_case> {};

TEST_P(spawnrun_runs, by_configuration) {
    run_case const& c = GetParam();
    host.clear_log();
    std::vector<std::pair<std::string, std::string>> variables;
    if (c.profile) variables.emplace_back("profile", "/profiles/p");
    EXPECT_EQ(fork(element(c.group, c.type), variables), c.runs);
    // Ties the two outcomes together: the warning has to appear when nothing was forked, and must
    // be absent when something was.
    EXPECT_EQ(host.log_contains("Skipping spawnrun"), c.runs.empty());
}

texts const once{"A:-", "B:-"};

// Without a type, a missing profile, group or environment falls back to one run of the children;
// with a type, the same gaps give nothing. Group three has 3 environments and 2 children, so 6
// items; the type kind keeps e1 and e3, so 4.
INSTANTIATE_TEST_SUITE_P(
    cases, spawnrun_runs,
    ::testing::Values(
        run_case{"no_profile_no_type_once_under_the_item", false, "three", "", once},
        run_case{"no_group_once", true, "", "", once},
        run_case{"missing_group_once", true, "nothing", "", once},
        run_case{"group_without_environments_once", true, "empty", "", once},
        run_case{"three_environments_six_items_by_environment_then_child", true, "three", "",
                 {"A:one", "B:one", "A:two", "B:two", "A:three", "B:three"}},
        run_case{"a_type_keeps_the_environments_that_set_it", true, "three", "kind",
                 {"A:one", "B:one", "A:three", "B:three"}},
        run_case{"a_type_no_environment_sets_nothing_runs", true, "three", "other", {}},
        run_case{"a_type_without_a_group_nothing_runs", true, "nothing", "kind", {}},
        run_case{"a_type_without_a_profile_nothing_runs", false, "three", "kind", {}}),
    [](auto const& info) { return std::string(info.param.name); });

// No environment has an entry named other, so all three are dropped and the message must name what
// was searched for and where.
TEST_F(spawnrun_handler, the_warning_names_the_type_the_group_and_the_profile) {
    EXPECT_EQ(fork(element("three", "other"), {{"profile", "/profiles/p"}}), texts{});
    EXPECT_TRUE(host.log_contains("Skipping spawnrun since no environment of type: 'other' was found in execution "
                                  "group: 'three' in profile: '/profiles/p" +
                                  warning_tail));
}

TEST_F(spawnrun_handler, only_exactly_yes_silences_the_warning) {
    struct silence_case {
        char const* value;
        bool warned;
    };
    for (silence_case const& c : {silence_case{"yes", false}, silence_case{"Yes", true}, silence_case{"yes ", true},
                                  silence_case{"no", true}, silence_case{"", true}}) {
        SCOPED_TRACE(std::string("silent_video_element='") + c.value + "'");
        // All rounds share one engine, so without this a warning from an earlier round would
        // satisfy a later one.
        host.clear_log();
        EXPECT_EQ(fork(element("three", "other"), {{"profile", "/profiles/p"}, {"silent_video_element", c.value}}),
                  texts{});
        EXPECT_EQ(host.log_contains("Skipping spawnrun"), c.warned);
    }
}

// Here the environments exist and only the children to run are missing: an entry child is
// configuration, not something to fork. The warning is about environments, so it stays away.
TEST_F(spawnrun_handler, only_entry_children_fork_nothing_and_warn_nothing) {
    host.clear_log();
    EXPECT_EQ(fork(element("three", "", "<entry name=\"x\"/>"), {{"profile", "/profiles/p"}}), texts{});
    EXPECT_FALSE(host.log_contains("Skipping spawnrun"));
}

TEST_F(spawnrun_handler, the_runs_see_their_environment) {
    trevo::node e = element("three", "");
    host.with_document([&](trevo::node) {
        item i(host.engine(), e, host.at(2));
        i.set_variable("profile", "/profiles/p");
        // Goes through the engine's own scheduling, unlike fork, so the children really run and
        // record what they saw.
        i.schedule();
    });
    EXPECT_TRUE(host.run_until_idle());
    std::string const a = trevo::treeutil::path(trevo::treeutil::get_entry(e, "A"));
    // The empty kind in the middle shows that e2 does not inherit the value that e1 set before it.
    EXPECT_EQ(host.attribute(a, "seen"), "{env=one,kind=video}{env=two,kind=}{env=three,kind=video}");
    EXPECT_EQ(host.attribute(a, "run"), "3");
}

TEST(spawnrun_plugin, declares_its_handler) {
    // The document has no scheduler entry, so the handler found below must come from the plug-in's
    // own declaration.
    plugin_test_host host("<entry/>", {"spawnrun"});
    host.start();
    EXPECT_EQ(host.attribute("/scheduler/spawnrun", "type"), "spawnrun");
    EXPECT_EQ(host.std_err(), "");
}

} // namespace
} // namespace tollary::schedule::testing
