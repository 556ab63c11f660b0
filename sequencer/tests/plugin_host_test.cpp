// The plug-in test host with the test plug-in: the example for plug-in
// tests elsewhere.

#include <gtest/gtest.h>

#include <string>

#include "sequencer/sequencer_impl.hpp"
#include "sequencer/testing/plugin_test_host.hpp"

namespace tollary::schedule::testing {
namespace {

// Gives the text the test plug-in is expected to leave in its last_pre, last_run and last_post
// attributes. These are compared as strings, so the three decimals must match exactly. The origin
// counts nanoseconds, hence the division by 1e9: a count of 1700000000000000000 with seconds = 1
// gives "1700000001.000".
std::string epoch_seconds(kerrow::time origin, double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", static_cast<double>(origin.count()) / 1e9 + seconds);
    return text;
}

TEST(plugin_test_host, starts_like_the_main_program_and_runs_the_initial_logic) {
    plugin_test_host host(R"(<entry><logic><entry name="init"><testplug name="hello"/></entry></logic></entry>)", {"testplug"});
    host.start();
    // Only the second search asks for a line break in front, so the load line may be the very
    // first thing in the log.
    EXPECT_NE(host.std_log().find("load testplug.qpx\n"), std::string::npos);
    EXPECT_NE(host.std_log().find("\nRunning initial logic.\n"), std::string::npos);
    EXPECT_EQ(host.std_err().find("Couldn't load plugin"), std::string::npos) << host.std_err();
    EXPECT_EQ(host.attribute("/testplug", "created"), "1");
    EXPECT_EQ(host.attribute("/testplug", "initialized"), "1");
    // The document above has no scheduler element, so this entry can only have come from the start
    // itself.
    EXPECT_EQ(host.attribute("/scheduler/testplug", "implicit"), "yes");
    // Planned one second ahead: its pre (five seconds ahead of the moment)
    // ran at once, its run is still to come.
    EXPECT_EQ(host.attribute("/logic/init/hello", "pre"), "1");
    EXPECT_EQ(host.attribute("/logic/init/hello", "run"), "");
    EXPECT_FALSE(host.idle());

    EXPECT_TRUE(host.run_until_idle());
    // The clock counts seconds from origin() and stops at the moment of the last item, not
    // somewhere beyond it.
    EXPECT_EQ(host.now(), 1.0);
    for (char const* phase : {"pre", "run", "post"}) EXPECT_EQ(host.attribute("/logic/init/hello", phase), "1");
    EXPECT_EQ(host.attribute("/logic/init/hello", "last_pre"), epoch_seconds(host.origin(), 0));
    EXPECT_EQ(host.attribute("/logic/init/hello", "last_run"), epoch_seconds(host.origin(), 1));
}

TEST(plugin_test_host, runs_a_day_of_one_minute_items_without_waiting_for_it) {
    plugin_test_host host(R"(<entry><logic><entry name="init">
                               <testplug name="tick" every="60" times="1440"/>
                             </entry></logic></entry>)",
                          {"testplug"});
    host.start();
    host.run_until(3600);
    // Runs at 1 s, 61 s, ... up to 3541 s; the one at 3601 s is still to come.
    EXPECT_EQ(host.attribute("/logic/init/tick", "run"), "60");
    // The last run was at 3541 s, yet the clock stands at the moment asked for: run_until goes on
    // to its end even when nothing is due there.
    EXPECT_EQ(host.now(), 3600.0);

    EXPECT_TRUE(host.run_until_idle());
    EXPECT_EQ(host.attribute("/logic/init/tick", "run"), "1440");
    EXPECT_EQ(host.attribute("/logic/init/tick", "post"), "1440");
    // 1440 runs have 1439 gaps of 60 s between them, so the last one falls at 1 + 86340 = 86341 s.
    EXPECT_EQ(host.attribute("/logic/init/tick", "last_run"), epoch_seconds(host.origin(), 1 + 1439 * 60));
    EXPECT_EQ(host.now(), 1 + 1439 * 60);
}

TEST(plugin_test_host, an_empty_filename_keeps_the_initial_logic_back) {
    plugin_test_host host(
        R"(<entry><scheduler><filename/></scheduler><logic><entry name="init"><testplug name="hello"/></entry></logic></entry>)",
        {"testplug"});
    host.start();
    EXPECT_TRUE(host.idle());
    // With nothing planned this still returns true, so the result tells that the engine is idle,
    // not that something ran.
    EXPECT_TRUE(host.run_until_idle());
    EXPECT_EQ(host.attribute("/logic/init/hello", "run"), "");
    // Only the initial logic is kept back; the plug-in itself is loaded and created as usual.
    EXPECT_EQ(host.attribute("/testplug", "created"), "1");
}

TEST(plugin_test_host, tree_access_and_items_made_by_the_test) {
    plugin_test_host host(R"(<entry><show/></entry>)", {"testplug"});
    host.start();
    // The node handed back is the one in the document, so the item made on it below reports its
    // phases under /show/cue.
    trevo::node cue = host.insert("/show", R"(<testplug name="cue" hold="yes"/>)");
    // The test keeps the item: after a held post it stays active.
    item i = host.with_document([&](trevo::node const&) {
        item made(host.engine(), cue, host.at(30));
        made.schedule();
        return made;
    });
    // Half a second short of the item's moment: its pre, due from 25 s on, is done and its run at
    // 30 s is not.
    host.run_until(29.5);
    EXPECT_EQ(host.attribute("/show/cue", "pre"), "1");
    EXPECT_EQ(host.attribute("/show/cue", "run"), "");
    host.run_until(40);
    EXPECT_EQ(host.attribute("/show/cue", "post"), "1");
    // The clock has gone on to 40 s, but the phases took place at the item's own 30 s.
    EXPECT_EQ(host.attribute("/show/cue", "last_post"), epoch_seconds(host.origin(), 30));
    // Held: still active on its element.
    EXPECT_TRUE(host.with_document([&](trevo::node const&) { return host.engine().is_subtree_active(cue); }));
    EXPECT_TRUE(i.is_active());
    EXPECT_NE(host.xml("/show").find("name=\"cue\""), std::string::npos);
    EXPECT_TRUE(host.exists("/show/cue"));
    EXPECT_FALSE(host.exists("/show/other"));
}

TEST(plugin_test_host, a_reset_destroys_and_the_next_pass_creates_the_plugin_again) {
    plugin_test_host host(R"(<entry/>)", {"testplug"});
    host.start();
    host.engine().reset();
    EXPECT_EQ(host.attribute("/testplug", "destroyed"), "1");
    // The type is gone as soon as reset returns; it takes the pass made by settle to bring it
    // back.
    EXPECT_FALSE(host.engine().impl().actor_type_exists("testplug"));
    host.settle();
    // The counts are kept in the document, which outlives the reset, so the second creation shows
    // as 2 and not as 1 again.
    EXPECT_EQ(host.attribute("/testplug", "created"), "2");
    EXPECT_EQ(host.attribute("/testplug", "initialized"), "2");
    EXPECT_TRUE(host.engine().impl().actor_type_exists("testplug"));
    // One "load" line per initialisation.
    EXPECT_NE(host.std_log().find("load testplug.qpx"), host.std_log().rfind("load testplug.qpx"));
}

} // namespace
} // namespace tollary::schedule::testing
