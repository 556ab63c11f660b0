// The lanewarmup handler in a real engine: the channels gathered from a
// playlist or a part of it, handed to the children as "channels", the
// deprecation reports of the resolution, and channel names that must not
// leave the node.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "sequencer/deprecation_manager.hpp"
#include "sequencer/item.hpp"
#include "sequencer/testing/plugin_test_host.hpp"
#include "trevo/treeutil/paths.hpp"

namespace tollary::schedule::testing {
namespace {

// These tests run lanewarmup elements in a host engine over the fixed document `tree` and compare
// what the children saw with the expected names. The fixture's run() inserts a container,
// schedules it below a holder item and waits until the engine is idle. The container's children
// leave two traces, the XML of "channels" under /out/seen and a run count, which seen() and
// probe_runs make comparable. A test therefore calls run() first and looks at the traces, the log
// or the recorded reports afterwards. The resolution's reports land in this recorder, which the
// fixture shares with the engine.
struct recording_deprecations : deprecation_manager {
    void report(std::string const& feature, std::string const& text) override { reports.emplace_back(feature, text); }
    std::vector<std::pair<std::string, std::string>> reports;
};

// Profile p: channels A, B, C, PGM (its program), PVW (its preview), the
// renderer plexo_1. Profile bare: groups, but no program channel.
char const* const tree = R"(<entry><scheduler><log_level>100</log_level>)"
                         R"(<entry name="plexo_1" type="plexo" mode="disabled"/></scheduler>)"
                         R"(<profiles><entry name="p">)"
                         R"(<entry name="program"><entry name="plexo">PGM</entry></entry>)"
                         R"(<entry name="preview"><entry name="plexo">PVW</entry></entry>)"
                         R"(<entry name="execution_groups"><entry name="PGM"/><entry name="PVW"/>)"
                         R"(<entry name="A"/><entry name="B"/><entry name="C"/></entry></entry>)"
                         R"(<entry name="bare"><entry name="execution_groups"><entry name="A"/></entry></entry>)"
                         R"(</profiles>)"
                         R"(<lib><element name="clip" channel="A"/><group name="not_an_item" channel="C"/></lib>)"
                         R"(<playlists>)"
                         R"(<entry name="aba"><elements><element name="e1" channel="A"/>)"
                         R"(<element name="e2" channel="B"/><video name="e3" channel="A"/></elements></entry>)"
                         R"(<entry name="preview"><elements><element name="e1" channel="A" preview_channel="C"/>)"
                         R"(<element name="e2" channel="B"/></elements></entry>)"
                         R"(<entry name="plain"><elements><element name="e1"/></elements></entry>)"
                         R"(<entry name="groups"><elements><group name="g" channel="C"><group name="h">)"
                         R"(<element name="e1"/><element name="e2" channel="A"/></group></group>)"
                         R"(<other name="skipped" channel="C"/></elements></entry>)"
                         R"(<entry name="refs"><elements><ref name="r1" channel="B">/lib/clip</ref>)"
                         R"(<ref name="r2">/lib/clip</ref><ref name="r3" channel="C">/nowhere</ref>)"
                         R"(<ref name="r4">/lib/not_an_item</ref></elements></entry>)"
                         R"(<entry name="renderer"><elements><element name="e1" channel="plexo_1"/></elements></entry>)"
                         R"(<entry name="text"><elements>loose text<element name="e1" channel="B"/></elements></entry>)"
                         R"(<entry name="names"><elements>)"
                         R"(<element name="e1" channel="/scheduler/evil"/><element name="e2" channel="../up"/>)"
                         R"(<element name="e3" channel="a//b"/><element name="e4" channel="#document"/>)"
                         R"(<element name="e5" channel="./dot"/><element name="e6" channel="ok/nested"/>)"
                         R"(<element name="e7" channel="x/#y"/><element name="e8" channel="up/.."/></elements></entry>)"
                         R"(</playlists><show><entry name="holder"/></show><out/></entry>)";

// gtest builds a new fixture for each test, so the host, /out and the reports start afresh per
// test but are shared by several run() calls within one.
struct lanewarmup_handler : ::testing::Test {
    std::optional<plugin_test_host> host;
    std::shared_ptr<recording_deprecations> deprecations = std::make_shared<recording_deprecations>();
    item parent;

    void SetUp() override {
        host.emplace(tree, std::vector<std::string>{"lanewarmup", "set", "markupio", "varprobe"});
        host->start();
        // The handler asks the engine for its manager at each warm-up, so the recorder has to be
        // in place before the first run().
        host->engine().set_deprecation_manager(deprecations);
        host->run_until_idle();
        // Start-up output is dropped, so a message found later comes from the test's own runs.
        host->clear_log();
        host->clear_std_streams();
    }
    // Runs a lanewarmup element (as a sub-item of a holder item, so that
    // the parent's "playlist" can be seen) whose children write the
    // "channels" node's XML to /out/seen and count their runs.
    void run(std::vector<std::pair<char const*, char const*>> const& variables) {
        trevo::node element = host->insert(
            "/show", R"(<lanewarmup><set><path>/out/seen</path><value><markupio><varnode>channels</varnode></markupio></value></set>)"
                     R"(<varprobe name="probe" env_nodes="channels"/></lanewarmup>)");
        host->with_document([&](trevo::node root) {
            // warm_up sets "playlist" on the item's parent, so the holder's item is kept in the
            // fixture for reading afterwards. Each run makes a new one, and no value of an earlier
            // run can show through.
            parent = item(host->engine(), trevo::treeutil::get_entry(root, "/show/holder"), host->at(host->now() + 1));
            item i(parent, element);
            // warm_up chooses its start from "path" or "playlist" and hands "plexo_program",
            // "profile" and "preview_channel" on to its scratch item.
            for (auto const& [name, value] : variables) i.set_variable(name, value);
            i.when(host->at(host->now() + 1));
            i.schedule();
            return 0;
        });
        EXPECT_TRUE(host->run_until_idle());
        // Read before the removal below, while the element still has a path in the document. The
        // result stays empty if the probe did not run.
        probe_runs = host->attribute(trevo::treeutil::path(element) + "/probe", "pre");
        host->with_document([&](trevo::node) {
            // Without the removal a second run() would leave two containers under /show. /out/seen
            // is not cleared: it keeps its content until children run again.
            trevo::node_impl* e = element.get();
            e->parent()->remove_child(element);
            return 0;
        });
    }
    // The entry names below "channels" as the child saw them, in order.
    std::vector<std::string> seen() {
        std::string const xml = host->text("/out/seen");
        std::vector<std::string> names;
        // The scan is flat: a nested entry follows the one around it, so the path "ok/nested"
        // yields "ok" and then "nested".
        for (std::size_t at = xml.find("name=\""); at != std::string::npos; at = xml.find("name=\"", at + 1)) {
            // 6 is the length of the searched text name=" with its quote, so `start` is the first
            // character of the value.
            std::size_t const start = at + 6;
            names.push_back(xml.substr(start, xml.find('"', start) - start));
        }
        return names;
    }
    std::string probe_runs;
};

using names = std::vector<std::string>;

TEST_F(lanewarmup_handler, channels_of_a_playlist_in_order_of_first_appearance) {
    run({{"playlist", "/playlists/aba"}, {"profile", "/profiles/p"}});
    // The walk gathers A, B, A; acquiring the second A finds the entry already there, which leaves
    // two in order of first appearance.
    EXPECT_EQ(seen(), (names{"A", "B"})) << host->text("/out/seen");
    EXPECT_EQ(probe_runs, "1");
    EXPECT_TRUE(deprecations->reports.empty());
}

TEST_F(lanewarmup_handler, preview_channels_of_the_element_or_of_the_handler) {
    run({{"playlist", "/playlists/preview"}, {"profile", "/profiles/p"}});
    EXPECT_EQ(seen(), (names{"A", "C", "B"})) << host->text("/out/seen");
    run({{"playlist", "/playlists/preview"}, {"profile", "/profiles/p"}, {"preview_channel", "PVW"}});
    // The handler's PVW is on the scratch item before attributes are copied, so it beats e1's C.
    // The names gathered are A, PVW, B, PVW, and the repeat adds no entry.
    EXPECT_EQ(seen(), (names{"A", "PVW", "B"})) << host->text("/out/seen");
}

TEST_F(lanewarmup_handler, no_channel_takes_the_handlers_program_channel) {
    run({{"playlist", "/playlists/plain"}, {"profile", "/profiles/p"}, {"plexo_program", "B"}});
    EXPECT_EQ(seen(), (names{"B"}));
    // Without it the profile's program channel.
    run({{"playlist", "/playlists/plain"}, {"profile", "/profiles/p"}});
    EXPECT_EQ(seen(), (names{"PGM"}));
}

TEST_F(lanewarmup_handler, groups_are_entered_without_their_attributes) {
    run({{"playlist", "/playlists/groups"}, {"profile", "/profiles/p"}, {"plexo_program", "B"}});
    // The C of group g is not copied to its level's item, so e1 falls back to the handler's B. The
    // "other" element is passed over, and its C with it.
    EXPECT_EQ(seen(), (names{"B", "A"})) << host->text("/out/seen");
}

TEST_F(lanewarmup_handler, references_win_over_their_targets) {
    run({{"playlist", "/playlists/refs"}, {"profile", "/profiles/p"}});
    // r1: B over the clip's A; r2: the clip's A; r3 leads nowhere; r4 is a group.
    EXPECT_EQ(seen(), (names{"B", "A"})) << host->text("/out/seen");
}

TEST_F(lanewarmup_handler, a_path_resolves_only_that_element_and_sets_the_parents_playlist) {
    run({{"path", "/playlists/aba/elements/e2"}, {"profile", "/profiles/p"}});
    // With "path" the walk starts at e2 itself rather than at the children of a node, so the A of
    // its neighbours is not gathered.
    EXPECT_EQ(seen(), (names{"B"}));
    EXPECT_EQ(probe_runs, "1");
    host->with_document([&](trevo::node) {
        // Found by climbing from e2 to the nearest "elements" node and taking that node's parent.
        EXPECT_EQ(parent.variable("playlist"), "/playlists/aba");
        return 0;
    });
}

TEST_F(lanewarmup_handler, a_path_naming_the_elements_node_uses_the_handlers_own_resolution) {
    run({{"path", "/playlists/aba/elements"}, {"profile", "/profiles/p"}});
    // The walk visits the "elements" node as a single node, and that tag gathers nothing. With no
    // names, finish() resolves the handler's own variables, here the program channel of profile p.
    EXPECT_EQ(seen(), (names{"PGM"}));
}

TEST_F(lanewarmup_handler, nothing_runs_without_a_playlist) {
    struct no_case {
        std::vector<std::pair<char const*, char const*>> variables;
        // Stays empty when "path" is missing or leads nowhere, since the parent is then left
        // alone. "#" is the path text of a null node, set when no "elements" lies on the way up.
        char const* parent_playlist;
    };
    std::vector<no_case> const cases = {
        {{}, ""},
        {{{"path", "/nowhere"}, {"playlist", "/nowhere"}}, ""},
        {{{"playlist", "/lib"}}, ""},
        // The playlist node itself lies in no "elements".
        {{{"path", "/playlists/aba"}}, "#"},
        {{{"path", "/lib/clip"}}, "#"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.parent_playlist);
        run(c.variables);
        EXPECT_EQ(probe_runs, "");
        // Holds across the loop only because no case lets the children run; one that did would
        // leave /out/seen behind for the next.
        EXPECT_FALSE(host->exists("/out/seen"));
        host->with_document([&](trevo::node) {
            EXPECT_EQ(parent.variable("playlist"), c.parent_playlist);
            return 0;
        });
    }
}

TEST_F(lanewarmup_handler, an_empty_resolution_binds_an_empty_node_and_the_children_run) {
    run({{"playlist", "/playlists/plain"}, {"profile", "/profiles/bare"}});
    // Profile bare has no program channel, so even the fallback in finish() finds no name. The
    // node is bound all the same and the children are scheduled.
    EXPECT_EQ(probe_runs, "1");
    EXPECT_EQ(seen(), names{}) << host->text("/out/seen");
    EXPECT_NE(host->text("/out/seen").find("channels"), std::string::npos) << host->text("/out/seen");
}

TEST_F(lanewarmup_handler, deprecation_reports_reach_the_engines_manager) {
    run({{"playlist", "/playlists/renderer"}, {"profile", "/profiles/p"}});
    EXPECT_EQ(seen(), (names{"plexo_1"}));
    // One element is resolved once, hence one report; a walk started again would resolve it again.
    ASSERT_EQ(deprecations->reports.size(), 1u);
    EXPECT_EQ(deprecations->reports[0].first, "plexo_handler_from_channel");
    EXPECT_EQ(deprecations->reports[0].second,
              "Expected a channel, got 'plexo_1' whichdoes not appear to be defined as a channel. Mixingchannels and "
              "plexo handlers is deprecated.");
}

TEST_F(lanewarmup_handler, a_non_element_is_bad_structure_and_the_walk_goes_on) {
    run({{"playlist", "/playlists/text"}, {"profile", "/profiles/p"}});
    EXPECT_NE(host->std_err().find("lanewarmup: Bad structure. Expected element:\n  Non-element found: "),
              std::string::npos)
        << host->std_err();
    // The text node is reported on stderr and skipped, and the next step still reaches e1.
    EXPECT_EQ(seen(), (names{"B"}));
}

TEST_F(lanewarmup_handler, channel_names_stay_below_the_channels_node) {
    // Taken before the run to show that the name "/scheduler/evil" creates nothing in the live
    // document.
    std::string const before = host->xml("/scheduler");
    run({{"playlist", "/playlists/names"}, {"profile", "/profiles/p"}});
    // Only the plain path is acquired, nested.
    EXPECT_EQ(seen(), (names{"ok", "nested"})) << host->text("/out/seen");
    EXPECT_EQ(host->xml("/scheduler"), before);
    // Each name fails on one step: "a//b" has an empty one, "x/#y" a second step starting with
    // "#", "up/.." a second step that climbs. A rejected name is logged and the loop goes on, so
    // "ok/nested" in their midst is still bound.
    for (char const* name : {"/scheduler/evil", "../up", "a//b", "#document", "./dot", "x/#y", "up/.."})
        EXPECT_TRUE(host->log_contains(std::string("Channel name '") + name + "' is not a plain entry path; left out.\n"))
            << name << "\n"
            << host->log();
    EXPECT_FALSE(host->exists("/up"));
}

} // namespace
} // namespace tollary::schedule::testing
