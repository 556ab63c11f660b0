// The rundown_boot handler in a real engine: which items are changed, the
// log of each change, and the two missing-playlist messages.

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "rundown_boot/rundown_boot.hpp"
#include "sequencer/item.hpp"
#include "sequencer/testing/plugin_test_host.hpp"

namespace tollary::schedule::testing {
namespace {

// Runs rundown_boot elements against this small playlist and checks which elements got the value
// and what was logged. Each test gets its own host with this tree, inserts an element, schedules
// an item for it and lets the engine go idle before it reads attributes. Four elements of "pl" are
// items of type "kind": a, g/b, marked/below and outer. The walk enters "marked" because of its
// `exists`, but treats "outer" as a leaf and so never reaches "nested". "broken" serves the case
// of a playlist without an "elements" child.
char const* const tree = R"(<entry><scheduler><log_level>100</log_level></scheduler><playlists>)"
                         R"(<entry name="pl"><elements>)"
                         R"(<element name="a" kind="clip" state="old"/>)"
                         R"(<group name="g" state="group"><element name="b" kind="clip"/><element name="plain"/></group>)"
                         R"(<element name="marked" kind="clip" exists="yes"><element name="below" kind="clip"/></element>)"
                         R"(<element name="outer" kind="clip"><element name="nested" kind="clip"/></element>)"
                         R"(</elements></entry>)"
                         R"(<entry name="broken"><items/></entry>)"
                         R"(</playlists><show/></entry>)";

// Each test twice: with the module, and with the actor linked into the
// test, one node or item a piece.
struct rundown_boot_handler : ::testing::TestWithParam<bool> {
    // Built in SetUp, since the plug-ins to load depend on the parameter, and destroyed in
    // TearDown before the piece sizes are put back.
    std::optional<plugin_test_host> host;

    void SetUp() override {
        host.emplace(tree, GetParam() ? std::vector<std::string>{} : std::vector<std::string>{"rundown_boot"});
        if (GetParam()) {
            host->link_plugin(plugin::rundown_boot_plugin());
            // With no time allowed and the clock looked at after every step, a run is cut wherever
            // it can be. The results must not differ from those of the run at once.
            plugin::boot_pieces = kerrow::piece_sizes{.steps_per_look = 1, .piece_time = std::chrono::microseconds(0)};
        }
        host->start();
        host->run_until_idle();
        // The start-up lines go, so that later checks of the log see just what the test caused.
        host->clear_log();
    }
    // Returns after the engine is idle, so a run that was cut into pieces is finished too.
    void run(std::string const& attributes) {
        trevo::node element = host->insert("/show", "<rundown_boot " + attributes + "/>");
        host->with_document([&](trevo::node) {
            item(host->engine(), element, host->at(host->now() + 1)).schedule();
            return 0;
        });
        EXPECT_TRUE(host->run_until_idle());
    }
    std::string state(std::string const& path) { return host->attribute("/playlists/pl/elements/" + path, "state"); }
    // boot_pieces is shared by the whole program; without the reset, tests that run later would
    // inherit the one-step pieces.
    void TearDown() override {
        host.reset();
        plugin::boot_pieces = kerrow::piece_sizes{.steps_per_look = 64};
    }
};

TEST_P(rundown_boot_handler, marked_items_get_the_value) {
    run(R"(playlist="/playlists/pl" item_type="kind" attribute="state" value="ready")");
    EXPECT_EQ(state("a"), "ready");
    EXPECT_EQ(state("g/b"), "ready");
    EXPECT_EQ(state("marked/below"), "ready");
    EXPECT_EQ(state("outer"), "ready");
    // Not items: a group, an unmarked element, a marked one with `exists`,
    // and one inside an item.
    EXPECT_EQ(state("g"), "group");
    EXPECT_EQ(state("g/plain"), "");
    EXPECT_EQ(state("marked"), "");
    EXPECT_EQ(state("outer/nested"), "");
    EXPECT_TRUE(host->log_contains("rundown_boot::run()\n\tplaylist : /playlists/pl\n\titem_type : kind\n"
                                   "\tattribute : state\n\tvalue : ready\n"))
        << host->log();
    EXPECT_TRUE(host->log_contains("Found 4 items of type kind\n"));
    // The old value is read before the change, so "old" from the tree appears here although the
    // attribute already reads "ready".
    EXPECT_TRUE(host->log_contains("Setting attribute on /playlists/pl/elements/a\n\tattribute : state\n"
                                   "\told value : old\n\tnew value : ready\n"));
}

// Each change takes away the mark that made the element an item. The count stays 4 because all
// items were collected before the first change.
TEST_P(rundown_boot_handler, clearing_the_marking_attribute_visits_each_item_once) {
    run(R"(playlist="/playlists/pl" item_type="kind" attribute="kind" value="")");
    EXPECT_EQ(host->log_count("Setting attribute on "), 4u) << host->log();
    EXPECT_EQ(host->attribute("/playlists/pl/elements/a", "kind"), "");
    // "outer" was still marked when the walk looked at it, so it was taken as a leaf; clearing its
    // mark later does not open it.
    EXPECT_EQ(host->attribute("/playlists/pl/elements/outer/nested", "kind"), "clip");
}

TEST_P(rundown_boot_handler, relative_and_absolute_playlist_paths) {
    trevo::node element = host->insert("/playlists/pl", R"(<rundown_boot playlist="." item_type="kind" attribute="state" value="rel"/>)");
    host->with_document([&](trevo::node) {
        item(host->engine(), element, host->at(host->now() + 1)).schedule();
        return 0;
    });
    EXPECT_TRUE(host->run_until_idle());
    // "." from the element is the element itself, which has no "elements".
    EXPECT_TRUE(host->log_contains("Playlist at . does not have an element node, and is hence not valid.\n"))
        << host->log();
    // Paths start from the element being run: inserted into "pl", its ".." is the playlist itself,
    // so its "elements" child is found.
    trevo::node other = host->insert("/playlists/pl", R"(<rundown_boot playlist=".." item_type="kind" attribute="state" value="rel"/>)");
    host->with_document([&](trevo::node) {
        item(host->engine(), other, host->at(host->now() + 1)).schedule();
        return 0;
    });
    EXPECT_TRUE(host->run_until_idle());
    EXPECT_EQ(state("a"), "rel");
}

// The cases stop at different points: no playlist found, no path given, no "elements" child, no
// item of the type, and no attribute name. The last one stops only after the walk has found its
// items.
TEST_P(rundown_boot_handler, bad_input_changes_nothing) {
    struct bad_case {
        char const* attributes;
        char const* message;
    };
    std::vector<bad_case> const cases = {
        {R"(playlist="/playlists/none" item_type="kind" attribute="state" value="x")",
         "Unable to find playlist at : /playlists/none\n"},
        {R"(item_type="kind" attribute="state" value="x")", "Unable to find playlist at : \n"},
        {R"(playlist="/playlists/broken" item_type="kind" attribute="state" value="x")",
         "Playlist at /playlists/broken does not have an element node, and is hence not valid.\n"},
        {R"(playlist="/playlists/pl" item_type="absent" attribute="state" value="x")", "Found 0 items of type absent\n"},
        {R"(playlist="/playlists/pl" item_type="kind" value="x")", "No attribute name given; nothing is set.\n"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.attributes);
        // The cases share a host, so a line left by an earlier case could otherwise satisfy or
        // spoil the checks.
        host->clear_log();
        run(c.attributes);
        EXPECT_TRUE(host->log_contains(c.message)) << host->log();
        EXPECT_FALSE(host->log_contains("Setting attribute on "));
        EXPECT_EQ(state("a"), "old");
    }
}

// The parameter false loads the module with its 64 steps a look. This playlist takes 10 steps to
// walk and has 4 items to change, so that run ends before the clock is looked at.
INSTANTIATE_TEST_SUITE_P(forms, rundown_boot_handler, ::testing::Bool(),
                         [](auto const& info) { return info.param ? "a_step_a_piece" : "at_once"; });

} // namespace
} // namespace tollary::schedule::testing
