// The runnable element in a real engine: actions become items on the
// element node (seen by the probe plug-in), cursors, legacy entries and
// instanced groups.

#include <gtest/gtest.h>

#include "cuecard/collection_status.hpp"
#include "cuecard/command_receiver.hpp"
#include "element_library/element_filter.hpp"
#include "element_library/runnable_element.hpp"
#include "sequencer/deprecation_manager.hpp"
#include "sequencer/testing/plugin_test_host.hpp"
#include "test_support.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/text.hpp"

namespace tollary::plugin {
namespace {

using schedule::testing::plugin_test_host;

// Everything runnable sits below the playlist, so the collection path is /s/p and cursors appear
// under /s/p/cursors. The vars attribute of a varprobe lists the variables it records in its
// "seen" attribute. The refs differ in what they point to: an entry takes the legacy route, a
// varprobe does not.
char const* const show = R"(<entry>
  <show name="s"><playlist name="p"><elements>
    <varprobe name="v" vars="command,profile"/>
    <group name="g" instance="grp" channel="A"/>
    <group name="plain"><varprobe name="inner" vars="command"/></group>
    <entry name="legacy"/>
    <ref name="to_legacy">/s/p/elements/legacy</ref>
    <ref name="to_probe" vars="command">/s/p/elements/v</ref>
  </elements></playlist></show>
  <profiles><entry name="one"/></profiles>
</entry>)";

// Tests call run() to schedule work and then host.run_until() to move the clock past it; what the
// probe recorded is read only after that. The order matters, since an item due at second 2 has
// left no trace before the clock gets there.
class runnable_test : public ::testing::Test {
protected:
    // The host is started here, so each test body begins with a running engine. A derived fixture
    // that adds nodes in its own constructor adds them after the start.
    explicit runnable_test(char const* xml = show) : host(xml, {"varprobe"}) { host.start(); }

    // Runs the action on the element at `path` at `seconds` from the start.
    void run(std::string const& path, std::string const& action, double seconds,
             std::shared_ptr<command_map const> commands = nullptr, std::string const& profile = "/profiles/one",
             std::string const& channel = "") {
        host.with_document([&](trevo::node const& root) {
            trevo::node const n = trevo::treeutil::get_entry(root, path);
            // The element object lives only for this call, while the items it schedules run later,
            // in run_until. The commands and the profile therefore have to reach the item during
            // the call.
            auto const e = testing::make_test_element(n, find_collection_path(n), std::move(commands), host.logger());
            run_context context{host.engine().create_context(n), profile};
            // The channel is set on the context item only when one is given, so the other tests
            // run without that variable instead of with an empty one.
            if (!channel.empty()) context.item.set_variable("channel", channel);
            // host.at() turns the offset into engine time: 2 shows up in the probe's "when" as
            // 1704067202.000.
            e->run_action_commands(context, action, host.at(seconds));
            return 0;
        });
    }

    plugin_test_host host;
};

// With no command map given, the action "take" reaches the probe as the command "take". One run is
// counted, and the cursor stores the path of the element that ran.
TEST_F(runnable_test, take_schedules_one_item_and_sets_the_cursor) {
    run("/s/p/elements/v", "take", 2);
    host.run_until(3);
    EXPECT_EQ(host.attribute("/s/p/elements/v", "run"), "1");
    EXPECT_EQ(host.attribute("/s/p/elements/v", "seen"), "{command=take,profile=/profiles/one}");
    EXPECT_EQ(host.text("/s/p/cursors/globals/last_taken"), "/s/p/elements/v");
}

TEST_F(runnable_test, run_now_runs_at_the_engine_clock) {
    // The clock is moved to second 4 first, so that the recorded time, 1704067204.000, can only
    // come from the engine clock and not from its start at 1704067200.
    host.run_until(4);
    host.with_document([&](trevo::node const& root) {
        trevo::node const n = trevo::treeutil::get_entry(root, "/s/p/elements/v");
        auto const e = testing::make_test_element(n, "/s/p", nullptr, host.logger());
        e->run_now(run_context{host.engine().create_context(n), ""}, "take");
        // A context whose item is default constructed belongs to no engine, so there is no clock
        // to ask and the call throws. The run count of 1 below shows that it scheduled nothing.
        EXPECT_THROW(e->run_now(run_context{schedule::item(), ""}, "take"), std::runtime_error);
        return 0;
    });
    host.run_until(5);
    EXPECT_EQ(host.attribute("/s/p/elements/v", "when"), "1704067204.000 ");
    EXPECT_EQ(host.attribute("/s/p/elements/v", "run"), "1");
}

TEST_F(runnable_test, cursors_follow_the_command_exactly) {
    // "Take" and "out" both run on the probe, but neither is a command with a cursor, and the
    // comparison is case sensitive. Not even the /s/p/cursors node is created. The two runs use
    // different profiles, which tells them apart in "seen".
    run("/s/p/elements/v", "Take", 2, nullptr, "");
    run("/s/p/elements/v", "out", 2);
    host.run_until(3);
    EXPECT_EQ(host.attribute("/s/p/elements/v", "seen"), "{command=Take,profile=}{command=out,profile=/profiles/one}");
    EXPECT_FALSE(host.exists("/s/p/cursors"));
    // Both commands fall on the same moment and each writes a cursor of its own, so neither
    // replaces the other.
    run("/s/p/elements/v", "cue", 4);
    run("/s/p/elements/v", "read", 4);
    host.run_until(5);
    EXPECT_EQ(host.text("/s/p/cursors/globals/last_cued"), "/s/p/elements/v");
    EXPECT_EQ(host.text("/s/p/cursors/globals/last_read"), "/s/p/elements/v");
}

TEST_F(runnable_test, no_collection_path_writes_no_cursor) {
    host.with_document([&](trevo::node const& root) {
        trevo::node const n = trevo::treeutil::get_entry(root, "/s/p/elements/v");
        // The empty string is the collection path. The command still runs on the probe; only the
        // cursor is left out, as there is no collection to hold it.
        auto const e = testing::make_test_element(n, "", nullptr, host.logger());
        e->run_action_commands(run_context{host.engine().create_context(n), ""}, "take", host.at(2));
        return 0;
    });
    host.run_until(3);
    EXPECT_EQ(host.attribute("/s/p/elements/v", "run"), "1");
    EXPECT_FALSE(host.exists("/s/p/cursors"));
}

TEST_F(runnable_test, commands_of_one_action_run_at_one_moment_in_map_order) {
    auto commands = std::make_shared<qor_action_command_map>();
    // The names are deliberately out of alphabetical order, so "seen" proves that the list order
    // is kept. All three items share the time of the action, which means that order cannot come
    // from their times.
    commands->set_commands("take", {"second", "first", "third"});
    run("/s/p/elements/v", "take", 2, commands);
    // "noop" maps to no commands even with a map that does not mention it, so the run count below
    // stays at 3.
    run("/s/p/elements/v", "noop", 2, commands);
    host.run_until(3);
    EXPECT_EQ(host.attribute("/s/p/elements/v", "run"), "3");
    EXPECT_EQ(host.attribute("/s/p/elements/v", "seen"),
              "{command=second,profile=/profiles/one}{command=first,profile=/profiles/one}"
              "{command=third,profile=/profiles/one}");
    EXPECT_EQ(host.attribute("/s/p/elements/v", "when"), "1704067202.000 1704067202.000 1704067202.000 ");
    // Cursors follow the command that ran and not the action that led to it: the action was
    // "take", but it was replaced by three other names.
    EXPECT_FALSE(host.exists("/s/p/cursors")) << "no command was \"take\"";
}

// This group has no instance attribute, unlike "g", and needs no command receiver. Taking it
// writes the cursor with the group's own path.
TEST_F(runnable_test, a_plain_group_runs_like_any_element) {
    run("/s/p/elements/plain", "take", 2);
    host.run_until(3);
    EXPECT_EQ(host.text("/s/p/cursors/globals/last_taken"), "/s/p/elements/plain");
}

TEST_F(runnable_test, a_ref_to_something_else_than_an_entry_runs_on_itself) {
    // The target is a varprobe, so the run logic for legacy entries is not looked up and its
    // message stays out of the log. The cursor names the ref, not the element it points to.
    run("/s/p/elements/to_probe", "take", 2);
    host.run_until(3);
    EXPECT_FALSE(host.log_contains("No logic at /logic/element/run"));
    EXPECT_EQ(host.text("/s/p/cursors/globals/last_taken"), "/s/p/elements/to_probe");
}

TEST_F(runnable_test, a_legacy_entry_without_the_run_logic_logs_and_goes_on) {
    auto commands = std::make_shared<qor_action_command_map>();
    // Two commands for one action show that a missing run logic is reported per command: the
    // failure on "cue" does not stop "take" from being tried.
    commands->set_commands("take", {"cue", "take"});
    run("/s/p/elements/legacy", "take", 2, commands);
    // The log is checked before the clock moves, because the missing logic is noticed while the
    // action is being scheduled and not when the item would run.
    EXPECT_EQ(host.log_count("No logic at /logic/element/run to handle cue on /s/p/elements/legacy\n"), 1u);
    EXPECT_EQ(host.log_count("No logic at /logic/element/run to handle take on /s/p/elements/legacy\n"), 1u);
    // A ref to an entry takes the same legacy route as the entry, and the message names the ref's
    // path. The earlier message for the entry has a different path, so each count stays at 1.
    run("/s/p/elements/to_legacy", "take", 2);
    EXPECT_EQ(host.log_count("No logic at /logic/element/run to handle take on /s/p/elements/to_legacy\n"), 1u);
    host.run_until(3);
    EXPECT_FALSE(host.exists("/s/p/cursors")) << "nothing ran";
}

// Adds what the legacy route needs: a run logic at /logic/element/run, here a probe that records
// its variables, and a deprecation manager that keeps its reports. The document has no /profiles
// node; the profile path still arrives in the probe as plain text.
class legacy_run_test : public runnable_test {
protected:
    legacy_run_test()
        : runnable_test(R"(<entry>
            <show name="s"><playlist name="p"><elements><entry name="legacy"/>
              <ref name="to_legacy">/s/p/elements/legacy</ref></elements></playlist></show>
          </entry>)") {
        // The engine's start empties /logic; the run logic comes after it.
        host.insert("/logic/element", R"(<varprobe name="run" vars="command,directory,element,profile"/>)");
        // The member is declared further down, but its initializer runs before this constructor
        // body, so the engine is handed a real object. Shared ownership lets the tests read the
        // reports afterwards.
        host.engine().set_deprecation_manager(deprecations);
    }

    // Keeps each report as a pair of feature and description, in the order of arrival, so that
    // both the number and the wording can be checked.
    struct recording_deprecations : schedule::deprecation_manager {
        void report(std::string const& feature, std::string const& description) override {
            reports.emplace_back(feature, description);
        }
        std::vector<std::pair<std::string, std::string>> reports;
    };
    std::shared_ptr<recording_deprecations> deprecations = std::make_shared<recording_deprecations>();
};

TEST_F(legacy_run_test, the_run_logic_gets_the_entry) {
    // The run starts at the ref, and the two paths part from there. The logic is given the target,
    // element=/s/p/elements/legacy with its parent as the directory, while the cursor keeps the
    // ref that was taken.
    run("/s/p/elements/to_legacy", "take", 2);
    host.run_until(3);
    EXPECT_EQ(host.attribute("/logic/element/run", "seen"),
              "{command=take,directory=/s/p/elements,element=/s/p/elements/legacy,profile=/profiles/one}");
    EXPECT_EQ(host.text("/s/p/cursors/globals/last_taken"), "/s/p/elements/to_legacy");
    // The count is asserted first because the next lines index into the list; it also shows that
    // one run makes one report.
    ASSERT_EQ(deprecations->reports.size(), 1u);
    EXPECT_EQ(deprecations->reports[0].first, "legacy element as entry tag");
    EXPECT_EQ(deprecations->reports[0].second, "Running graphic element as <entry> or <ref> that points to <entry> "
                                               "tag is deprecated. Please migrate to <element> or <ref> that point "
                                               "to <element>.");
}

TEST_F(runnable_test, an_instanced_group_notifies_its_command_receiver_except_for_out) {
    // The receiver has to be attached before the take, since it is what counts the take on the
    // group and sets the live-update cursor.
    host.with_document([&](trevo::node const& root) {
        cuecard::attach_command_receiver(trevo::treeutil::get_entry(root, "/s/p"),
                                         trevo::treeutil::get_entry(root, "/s/p/elements/g"));
        return 0;
    });
    // Profile and channel together choose the live-update cursor: /profiles/one and "A" give
    // /profiles/one/continuous_live_update/A.
    run("/s/p/elements/g", "take", 2, nullptr, "/profiles/one", "A");
    host.run_until(3);
    EXPECT_EQ(host.attribute("/s/p/elements/g", "take_count"), "1");
    EXPECT_EQ(host.text("/s/p/cursors/globals/last_taken"), "/s/p/elements/g");
    EXPECT_EQ(host.text("/profiles/one/continuous_live_update/A"), "/s/p/elements/g");

    // The same group, profile and channel are used again, so a notification would hit exactly the
    // state checked above. An unchanged take_count alone would not prove much, as "out" is not a
    // take.
    run("/s/p/elements/g", "out", 4, nullptr, "/profiles/one", "A");
    host.run_until(5);
    EXPECT_EQ(host.attribute("/s/p/elements/g", "take_count"), "1");
    // A notified "out" would have taken the live-update cursor away.
    EXPECT_EQ(host.text("/profiles/one/continuous_live_update/A"), "/s/p/elements/g");
}

TEST_F(runnable_test, sub_items_take_the_attributes_of_an_element_node_without_overwriting) {
    host.with_document([&](trevo::node const& root) {
        trevo::node const own = host.insert("/s/p/elements", R"(<element name="x" channel="A" layer="L"/>)");
        trevo::node const v = trevo::treeutil::get_entry(root, "/s/p/elements/v");
        schedule::item const parent = host.engine().create_context(v);
        // The subitem inherits channel "P" from its parent. The copy from the node then finds
        // channel taken and leaves it, although the node says "A", but it fills in layer, which
        // nobody had set.
        parent.set_variable("channel", "P");
        schedule::item const child = parent.subitem(v);
        copy_attributes_to_variables(own, child);
        EXPECT_EQ(child.variable("channel"), "P") << "inherited values win";
        EXPECT_EQ(child.variable("layer"), "L");

        auto const e = testing::make_test_element(own, "/s/p");
        // The new item stays on the parent's element node, v, and only the variables come from the
        // <element> node x. Code that asks the subitem for its element therefore does not get x.
        schedule::item const sub = e->create_subitem(parent);
        EXPECT_EQ(sub.element(), v);
        EXPECT_EQ(sub.variable("layer"), "L");
        auto const probe = testing::make_test_element(v, "/s/p");
        EXPECT_EQ(probe->create_subitem(parent).variable("layer"), "") << "only <element> nodes copy";
        return 0;
    });
}

TEST_F(runnable_test, a_group_has_a_cuecard_entry_once_it_has_a_collection_status) {
    host.with_document([&](trevo::node const& root) {
        trevo::node const g = trevo::treeutil::get_entry(root, "/s/p/elements/g");
        auto const group = testing::make_test_element(g);
        // The answer depends on state kept for the group and not on its markup: the same object
        // says no before the status is acquired and yes after it.
        EXPECT_FALSE(has_cuecard_entry(*group));
        cuecard::acquire_playlist_collection_status(host.engine(), g);
        EXPECT_TRUE(has_cuecard_entry(*group));
        EXPECT_EQ(get_cuecard_entry(*group), nullptr) << "a group carries no entry object";
        // Undoes the acquire above, so the status does not outlive the test's use of the group.
        cuecard::erase_playlist_collection_status(g);
        return 0;
    });
}

TEST(runnable_element, attributes_paths_and_cursor_names) {
    testing::test_document d(R"(<entry><show name="s"><playlist name="p"><elements><group name="g">
        <element name="e" channel="A" duration="5"/></group></elements></playlist></show>
        <element name="loose"/></entry>)");
    // The search goes up through the ancestors, past the group and the elements node, to the
    // playlist. It starts above the node itself, so a playlist asked about its own path finds
    // nothing and gives an empty string.
    EXPECT_EQ(find_collection_path(d.at("/s/p/elements/g/e")), "/s/p");
    EXPECT_EQ(find_collection_path(d.at("/loose")), "");
    EXPECT_EQ(find_collection_path(d.at("/s/p")), "") << "the collection itself is not its own ancestor";
    auto const e = testing::make_test_element(d.at("/s/p/elements/g/e"));
    EXPECT_EQ(e->get_channel(), "A");
    EXPECT_EQ(e->get_duration(), "5");
    // The question is about the node passed in, not about the element it is called on: /loose is
    // an <element>, /s/p is a playlist.
    EXPECT_TRUE(e->is_element_node(d.at("/loose")));
    EXPECT_FALSE(e->is_element_node(d.at("/s/p")));
    EXPECT_FALSE(has_cuecard_entry(*e));
    EXPECT_EQ(get_cuecard_entry(*e), nullptr);
    EXPECT_FALSE(has_cuecard_entry(*testing::make_test_element(d.at("/s/p/elements/g"))));
    // Commands without a cursor give an empty name. "Take" is among them, as the match is exact.
    struct row {
        char const* command;
        char const* cursor;
    } const rows[] = {{"take", "last_taken"}, {"cue", "last_cued"}, {"read", "last_read"},
                      {"Take", ""},           {"out", ""},          {"", ""}};
    for (auto const& r : rows) EXPECT_EQ(cursor_name_for_command(r.command), r.cursor) << r.command;
}

// Calls initialize_identity() while it is being constructed, so making the object is all a test
// has to do to trigger the write to the node.
class identified_element : public testing::test_element {
public:
    identified_element(trevo::node n) : test_element(std::move(n), std::make_shared<qor_action_command_map>(), "", nullptr) {
        initialize_identity();
    }
};

TEST(runnable_element, identity_is_written_when_missing) {
    testing::test_document d(R"(<entry><video name="new"/><video name="old" guid="G" updated="2020-01-01T00:00:00Z"/></entry>)");
    // The node starts with neither attribute and gets both. The values are generated, so only
    // their presence is checked.
    identified_element const fresh(d.at("/new"));
    EXPECT_FALSE(d.at("/new")->get_attribute("updated").empty());
    EXPECT_FALSE(d.at("/new")->get_attribute("guid").empty());
    // Existing values are left alone. Opening an element must not look like a change to it, so
    // even the old "updated" time stays.
    identified_element const kept(d.at("/old"));
    EXPECT_EQ(d.at("/old")->get_attribute("guid"), "G");
    EXPECT_EQ(d.at("/old")->get_attribute("updated"), "2020-01-01T00:00:00Z");
}

} // namespace
} // namespace tollary::plugin
