// The selfcue handler in a real engine on the manual clock, with testplug
// elements as the videos: which channels are cued and watched, the delay,
// withdrawal by the protection and enable flags, the cursor rules and the
// debug form.

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "sequencer/item.hpp"
#include "sequencer/testing/plugin_test_host.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/text.hpp"

namespace tollary::schedule::testing {
namespace {

namespace tu = trevo::treeutil;

// Channels: A (player_a, active), B (player_b, protected), C (a renderer),
// D (no status), E (not wanted), F (want "1", with a tail set).
std::string document(std::string const& settings = "<timeout>3</timeout>", std::string const& cursor = "/playlists/pl/elements/v1",
                     std::string const& enabled = "<attributes><selfcue_enabled>yes</selfcue_enabled></attributes>") {
    // The elements stand in an order that the tests rely on: v1 on B, then group g with v2 on A
    // and v3 on E, then skip, v4 on B, v5 on C and v6 on F. E names player_a just as A does, so a
    // cue of v3 can only come from ignoring the want text. The path of pl2 begins with the whole
    // path of pl, which the cursor cases use.
    return R"(<entry><scheduler><log_level>100</log_level><handler name="selfcue" type="selfcue">)" + settings +
           R"(</handler>)"
           R"(<entry name="player_a" type="video" mode="disabled"><status><active>true</active></status></entry>)"
           R"(<entry name="player_b" type="video" mode="disabled"><status><active>false</active><unit_status><tail>no</tail></unit_status></status></entry>)"
           R"(<entry name="player_c" type="plexo" mode="disabled"><status><active>true</active></status></entry>)"
           R"(<entry name="player_d" type="video" mode="disabled"/>)"
           R"(<entry name="player_f" type="video" mode="disabled"><status><active>false</active><unit_status><tail>yes</tail></unit_status></status></entry>)"
           R"(</scheduler><profiles><entry name="prof"><handlers>)"
           R"(<entry name="A" want="yes">player_a</entry><entry name="B" want="TRUE">player_b</entry>)"
           R"(<entry name="C" want="yes">player_c</entry><entry name="D" want="On">player_d</entry>)"
           R"(<entry name="E" want="no">player_a</entry><entry name="F" want="1">player_f</entry>)"
           R"(</handlers><cursorstate>)" +
           cursor +
           R"(</cursorstate></entry></profiles>)"
           R"(<playlists><entry name="pl">)" +
           enabled +
           R"(<elements><testplug name="v1" channel="B"/><group name="g"><testplug name="v2" channel="A"/>)"
           R"(<testplug name="v3" channel="E"/></group><testplug name="skip" channel="B" exists="no"/>)"
           R"(<testplug name="v4" channel="B"/><testplug name="v5" channel="C"/><testplug name="v6" channel="F"/></elements></entry>)"
           R"(<entry name="pl2"><elements><testplug name="w1" channel="B"/></elements></entry></playlists>)"
           R"(<show/></entry>)";
}

// Each test calls start first, since the other helpers reach into host without checking it. The
// tests then change the tree and move the clock, and judge the handler by its log lines and by the
// run counts of the videos.
struct selfcue_handler : ::testing::Test {
    std::optional<plugin_test_host> host;
    // Declared after host, so it is destroyed before the engine it belongs to. TearDown normally
    // empties it earlier, while the engine can still work off what the deactivation leaves.
    item handler_item;

    // Brings up the engine, drops the log and streams of the startup, and only then inserts the
    // selfcue element. What a test finds in the log therefore comes from the activation onwards.
    // The handler's item has run when this returns, but cues it has planned for later have not.
    void start(std::string const& doc, std::string const& attributes = R"(playlist="/playlists/pl" profile="/profiles/prof")") {
        host.emplace(doc, std::vector<std::string>{"selfcue", "set", "testplug"});
        host->start();
        host->run_until_idle();
        host->clear_log();
        host->clear_std_streams();
        trevo::node element = host->insert("/show", "<selfcue " + attributes + "/>");
        host->with_document([&](trevo::node) {
            // One second ahead of the present, which is exactly the stretch that the run_for below
            // covers. With the clock still at its origin the activation falls on second 1.0, the
            // value delay_zero_cues_now_and_five_later measures from.
            handler_item = item(host->engine(), element, host->at(host->now() + 1));
            handler_item.schedule();
            return 0;
        });
        host->run_for(1);
    }
    void TearDown() override {
        // The host is empty when a test has ended the engine itself, and then there is no document
        // left to enter.
        if (!host) return;
        host->with_document([&](trevo::node) {
            // This may be the second deactivation of the same item, as
            // an_inert_instance_without_its_arguments has already done one. The handle is let go
            // under the document, and the engine then runs until idle so that nothing is left when
            // host is destroyed.
            handler_item.deactivate();
            handler_item = item();
            return 0;
        });
        host->run_until_idle();
    }
    // Tests never call the handler directly. They write the text into the tree as any other writer
    // would, and the handler has to notice the change by watching the entry.
    void set_text(std::string const& path, std::string const& text) {
        host->with_document([&](trevo::node root) {
            tu::set_simple_text(tu::acquire_entry(root, path), text);
            return 0;
        });
    }
    // Takes the player's name and not the channel's: flag("player_b", "true") writes
    // /scheduler/player_b/status/active. One call can concern several channels, as A and E both
    // name player_a.
    void flag(char const* player, std::string const& text) { set_text(std::string("/scheduler/") + player + "/status/active", text); }
    void enable(std::string const& text) { set_text("/playlists/pl/attributes/selfcue_enabled", text); }
    // How often the video's cue ran (its testplug run count).
    std::string runs(char const* video) { return host->attribute(std::string("/playlists/pl/elements/") + video, "run"); }
    // As runs, for the videos one level deeper in group g. A video that has not run yields an
    // empty text and not "0", which is why the tests compare with "".
    std::string runs_in_group(char const* video) {
        return host->attribute(std::string("/playlists/pl/elements/g/") + video, "run");
    }
    // The number of the first instance the log names, 0 for none.
    int instance_number() {
        std::string const log = host->log();
        std::string const prefix = "selfcue instance [";
        std::size_t const at = log.find(prefix);
        // atoi stops at the closing bracket, so "selfcue instance [7] constructed" gives 7. As
        // start clears the log before it inserts the element, the first match belongs to the
        // fixture's own instance.
        return at == std::string::npos ? 0 : std::atoi(log.c_str() + at + prefix.size());
    }
    // Seconds since the clock's origin, the scale of host->now(): last_run is in seconds and the
    // origin in nanoseconds, hence the division by 1e9. If the video has not run, the text is
    // empty and stod throws, which fails the test.
    double run_time(std::string const& path) { return std::stod(host->attribute(path, "last_run")) - static_cast<double>(host->origin().count()) / 1e9; }
};

TEST_F(selfcue_handler, activation_cues_active_channels_at_once_and_watches_all) {
    start(document());
    // Well below the timeout of 3 s, so a run of v2 by now proves that the activation did not
    // wait.
    host->run_for(0.5);
    // A is active: its next video after the cursor v1 is v2 inside the group.
    EXPECT_EQ(runs_in_group("v2"), "1");
    // The cursor stands on v1, but v1 belongs to B, whose flag is still false.
    EXPECT_EQ(runs("v1"), "");
    EXPECT_TRUE(host->log_contains("] activated on :\n\tplaylist  : [/playlists/pl]\n\tprofile   : [/profiles/prof]\n"
                                   "\twith delay: [false]\n"))
        << host->log();
    EXPECT_TRUE(host->log_contains("Timeout for selfcue was set to 3\n"));
    EXPECT_TRUE(host->log_contains("Selfcue will not try to cue if the channel is protected.\n"));
    EXPECT_TRUE(host->log_contains("Missing status node: '/scheduler/player_d'.\n"));
    EXPECT_TRUE(host->log_contains("debug_mode : [no]\n"));
    // The cue item carries the command.
    EXPECT_TRUE(host->log_contains("next_video on channel A : name = testplug, entry_name = v2\n"));

    // B turns active: its cue (the cursor itself) runs after the timeout.
    double const changed = host->now();
    flag("player_b", "true");
    EXPECT_TRUE(host->log_contains("Channel [B] is now active - protection is turned OFF\n")) << host->log();
    // The two steps enclose the timeout: at 2.5 s nothing may have run, at 3.5 s the cue must
    // have.
    host->run_for(2.5);
    EXPECT_EQ(runs("v1"), "");
    host->run_for(1);
    EXPECT_EQ(runs("v1"), "1");
    EXPECT_NEAR(run_time("/playlists/pl/elements/v1") - changed, 3.0, 0.01);
}

TEST_F(selfcue_handler, protection_withdraws_the_pending_cue) {
    start(document());
    flag("player_b", "true");
    // One of the three seconds passes, so the cue is still pending when the flag goes back to
    // false. The ten seconds afterwards reach far beyond the moment it was due.
    host->run_for(1);
    flag("player_b", "false");
    EXPECT_TRUE(host->log_contains("Channel [B] is now INactive -  protection is turned ON\n")) << host->log();
    EXPECT_TRUE(host->log_contains("Deactivating cue item\n"));
    host->run_for(10);
    EXPECT_EQ(runs("v1"), "");
}

TEST_F(selfcue_handler, a_second_true_does_not_keep_the_first_cue_from_withdrawal) {
    start(document());
    // Two true values with no false between them each ask for a cue. If the handler forgot the
    // first when it planned the second, the final false would withdraw just one and v1 would still
    // run. The expected count of two withdrawals, taken over the whole log since the start, rules
    // that out.
    flag("player_b", "true");
    flag("player_b", "x");
    EXPECT_TRUE(host->log_contains("Invalid value on protection flag : x\n")) << host->log();
    flag("player_b", "true");
    host->run_for(1);
    flag("player_b", "false");
    host->run_for(10);
    EXPECT_EQ(runs("v1"), "");
    EXPECT_EQ(host->log_count("Deactivating cue item\n"), 2u) << host->log();
}

TEST_F(selfcue_handler, enable_flag_off_and_on) {
    start(document());
    host->run_for(0.5);
    ASSERT_EQ(runs_in_group("v2"), "1");
    flag("player_b", "true");
    // The cue of B is still waiting here, so switching the playlist off has to withdraw it as well
    // as end the watching.
    enable("no");
    EXPECT_TRUE(host->log_contains("] de-activated on :\n")) << host->log();
    EXPECT_TRUE(host->log_contains("Deactivating timeout cue item\n"));
    host->run_for(10);
    EXPECT_EQ(runs("v1"), "");
    // Not watched any more.
    host->clear_log();
    flag("player_b", "false");
    // B is left active on purpose: the handler must not react now, but it has to find the channel
    // active when the playlist is enabled again, and cue v1 then.
    flag("player_b", "true");
    EXPECT_FALSE(host->log_contains("Channel [B]")) << host->log();
    host->run_for(10);
    EXPECT_EQ(runs("v1"), "");
    // Back on: the active channels are cued after the timeout and watched again.
    enable("yes");
    EXPECT_TRUE(host->log_contains("\twith delay: [true]\n")) << host->log();
    host->run_for(2.5);
    EXPECT_EQ(runs_in_group("v2"), "1");
    EXPECT_EQ(runs("v1"), "");
    host->run_for(1);
    // The count rises to 2 on the same video because nothing here moves the cursor, so the search
    // from v1 finds v2 again.
    EXPECT_EQ(runs_in_group("v2"), "2");
    EXPECT_EQ(runs("v1"), "1");
    flag("player_b", "false");
    EXPECT_TRUE(host->log_contains("Channel [B] is now INactive")) << host->log();
}

TEST_F(selfcue_handler, enable_flag_no_yes_no_within_the_timeout_cues_nothing) {
    start(document());
    host->run_for(0.5);
    enable("no");
    enable("yes");
    // The cues planned by "yes" are due after 3 s, and the second "no" comes after 1 s. The count
    // of 1 that remains is from the first activation, which cued at once.
    host->run_for(1);
    enable("no");
    host->run_for(10);
    EXPECT_EQ(runs_in_group("v2"), "1");
}

TEST_F(selfcue_handler, an_empty_enable_flag_counts_as_enabled) {
    start(document("<timeout>3</timeout>", "/playlists/pl/elements/v1", ""));
    host->run_for(0.5);
    EXPECT_EQ(runs_in_group("v2"), "1");
    // The document had no such entry, so the handler has created it, and later changes to it are
    // watched.
    EXPECT_TRUE(host->exists("/playlists/pl/attributes/selfcue_enabled"));
    // Text put into the empty flag is an insertion: only "yes" (re)activates, at once.
    enable("yes");
    host->run_for(0.5);
    // Half a second is enough here, unlike the change from "no" to "yes", which waits for the
    // timeout.
    EXPECT_EQ(runs_in_group("v2"), "2");
    // Any text need not be "no" to switch off: an unknown word has the same effect here.
    enable("maybe");
    EXPECT_TRUE(host->log_contains("] de-activated on :\n")) << host->log();
}

TEST_F(selfcue_handler, a_disabled_playlist_starts_inactive) {
    start(document("<timeout>3</timeout>", "/playlists/pl/elements/v1",
                   "<attributes><selfcue_enabled>no</selfcue_enabled></attributes>"));
    EXPECT_TRUE(host->log_contains("selfcue not active on playlist\n")) << host->log();
    // player_a is already true in the document, so it goes to false first to make the following
    // true a real change. Neither the active state at the start nor this change may cue v2.
    flag("player_a", "false");
    flag("player_a", "true");
    host->run_for(10);
    EXPECT_EQ(runs_in_group("v2"), "");
}

TEST_F(selfcue_handler, channels_left_out_are_neither_cued_nor_watched) {
    start(document());
    host->clear_log();
    flag("player_c", "false");
    flag("player_c", "true");
    EXPECT_FALSE(host->log_contains("Channel [C]"));
    // E shares player_a but is not wanted: only A is watched on that flag.
    flag("player_a", "false");
    EXPECT_TRUE(host->log_contains("Channel [A] is now INactive")) << host->log();
    EXPECT_FALSE(host->log_contains("Channel [E]"));
    host->run_for(10);
    // v5 is the only video on C and v3 the only one on E, so these two counts cover whatever
    // either channel could have cued.
    EXPECT_EQ(runs("v5"), "");
    EXPECT_EQ(runs_in_group("v3"), "");
}

TEST_F(selfcue_handler, a_set_tail_cues_nothing) {
    start(document());
    // F is wanted through "1" and is watched, as the tail line in the log shows. It is the tail
    // alone that holds v6 back.
    flag("player_f", "true");
    host->run_for(10);
    EXPECT_TRUE(host->log_contains("Tail is set: yes\n")) << host->log();
    EXPECT_EQ(runs("v6"), "");
    // B's tail "no" lets its cue go on.
    flag("player_b", "true");
    host->run_for(4);
    EXPECT_TRUE(host->log_contains("Tail is set: no\n")) << host->log();
    EXPECT_EQ(runs("v1"), "1");
}

TEST_F(selfcue_handler, cue_if_protected_cues_every_video_channel) {
    start(document("<timeout>3</timeout><cue_if_protected>yes</cue_if_protected>"));
    host->run_for(0.5);
    EXPECT_TRUE(host->log_contains("Selfcue will try to cue when channel is protected.\n"));
    // B is still protected, yet v1 runs within half a second, so the setting also applies to the
    // cue without delay at activation.
    EXPECT_EQ(runs("v1"), "1");
    EXPECT_EQ(runs_in_group("v2"), "1");
    // The setting lifts the protection only. F's tail is set and still blocks its cue.
    EXPECT_EQ(runs("v6"), "");
}

TEST_F(selfcue_handler, a_bad_timeout_is_five_seconds) {
    start(document("<timeout>soon</timeout>"));
    EXPECT_TRUE(host->log_contains("Unable to interpret timeout values as an integer\n")) << host->log();
    EXPECT_TRUE(host->log_contains("Timeout for selfcue was set to 5\n"));
    double const changed = host->now();
    flag("player_b", "true");
    host->run_for(6);
    // The log line alone would not prove that the fallback is used, so the real distance between
    // flag and run is measured too.
    EXPECT_NEAR(run_time("/playlists/pl/elements/v1") - changed, 5.0, 0.01);
}

TEST_F(selfcue_handler, the_settings_are_created_with_their_defaults) {
    start(document(""));
    // The handler entry was given neither child. The defaults are written into the tree, where
    // they can be read and changed afterwards.
    EXPECT_EQ(host->text("/scheduler/selfcue/timeout"), "5");
    EXPECT_EQ(host->text("/scheduler/selfcue/cue_if_protected"), "no");
}

TEST_F(selfcue_handler, an_inert_instance_without_its_arguments) {
    // The playlist exists and the profile path leads nowhere. One missing argument is enough: the
    // instance is constructed and later destructed with its usual log lines, but in between it
    // neither cues nor watches.
    start(document(), R"(playlist="/playlists/pl" profile="/profiles/nowhere")");
    EXPECT_TRUE(host->log_contains("Cannot start selfcue, required arguments missing\n\tplaylist  : [/playlists/pl]\n"
                                   "\tprofile   : [/profiles/nowhere]\n"))
        << host->log();
    host->run_for(5);
    EXPECT_EQ(runs_in_group("v2"), "");
    flag("player_b", "false");
    flag("player_b", "true");
    EXPECT_FALSE(host->log_contains("Channel [B]"));
    host->with_document([&](trevo::node) {
        handler_item.deactivate();
        return 0;
    });
    host->settle();
    EXPECT_TRUE(host->log_contains("] de-activated on :\n\tplaylist  : [/playlists/pl]\n\tprofile   : [/profiles/nowhere]\n"))
        << host->log();
    // The number is read from the log, so the check does not depend on how many instances were
    // made before.
    EXPECT_TRUE(host->log_contains("selfcue instance [" + std::to_string(instance_number()) + "] destructed\n"));
}

TEST_F(selfcue_handler, instances_are_numbered_one_after_the_other) {
    start(document());
    int const first = instance_number();
    ASSERT_GT(first, 0) << host->log();
    // The first instance stays active meanwhile, so the two exist side by side on different
    // playlists with the same profile.
    trevo::node element = host->insert("/show", R"(<selfcue playlist="/playlists/pl2" profile="/profiles/prof"/>)");
    item second;
    host->with_document([&](trevo::node) {
        second = item(host->engine(), element, host->at(host->now() + 1));
        second.schedule();
        return 0;
    });
    host->run_for(1);
    EXPECT_TRUE(host->log_contains("selfcue instance [" + std::to_string(first + 1) + "] constructed\n")) << host->log();
    host->with_document([&](trevo::node) {
        // TearDown knows only handler_item, so this second item has to be ended here.
        second.deactivate();
        return 0;
    });
    host->settle();
    EXPECT_TRUE(host->log_contains("selfcue instance [" + std::to_string(first + 1) + "] destructed\n"));
}

struct cursor_case {
    // Becomes the last part of the test's name, so it must be unique and made of letters, digits
    // and underscores.
    char const* name;
    char const* cursor;
    char const* channel_flag; // the player turned active
    char const* cued;         // path below /playlists/pl/elements, "" for none
    char const* line;         // a line of the search, on the standard streams
};

// WithParamInterface adds only the parameter. TestWithParam would bring in a second
// ::testing::Test base next to the one from selfcue_handler.
class selfcue_cursor : public selfcue_handler, public ::testing::WithParamInterface<cursor_case> {};

TEST_P(selfcue_cursor, finds_the_next_video) {
    auto const& c = GetParam();
    start(document("<timeout>0</timeout>", c.cursor));
    std::vector<std::string> const videos = {"v1", "g/v2", "skip", "v4"};
    std::vector<std::string> before;
    // The activation may already have cued a video, as player_a starts active. Only the difference
    // counts: for A with the cursor on v1, v2 goes from 1 to 2, which is the one run expected.
    for (auto const& v : videos) before.push_back(host->attribute("/playlists/pl/elements/" + v, "run"));
    // The activation searches too and prints similar lines. Without this, the line looked for
    // below could come from that search.
    host->clear_std_streams();
    // False first, because player_a is already true and writing the same value again would be no
    // change from inactive to active.
    flag(c.channel_flag, "false");
    flag(c.channel_flag, "true");
    host->run_for(1);
    for (std::size_t k = 0; k < videos.size(); ++k) {
        std::string const seen = host->attribute("/playlists/pl/elements/" + videos[k], "run");
        // stoi throws on an empty text, and a video that has not run has no count yet.
        int const runs_before = before[k].empty() ? 0 : std::stoi(before[k]);
        int const runs_after = seen.empty() ? 0 : std::stoi(seen);
        // With an empty cued no name matches, so all four videos must stay unchanged.
        EXPECT_EQ(runs_after - runs_before, videos[k] == c.cued ? 1 : 0) << videos[k];
    }
    std::string const streams = host->std_err() + host->std_log();
    EXPECT_NE(streams.find(c.line), std::string::npos) << streams;
}

// From g on channel B the search passes v2 and v3, which are on other channels, and skip, which
// does not exist, and ends at v4. w1 is on B and its path begins with "/playlists/pl", so a plain
// comparison of prefixes would accept the cursor and find a video outside the playlist. From v5
// there is nothing more on B: v1 and v4 lie before the cursor, and the search does not start over.
INSTANTIATE_TEST_SUITE_P(
    cases, selfcue_cursor,
    ::testing::Values(
        cursor_case{"on_an_item_of_the_channel", "/playlists/pl/elements/v1", "player_b", "v1",
                    "\tNext video on B found at : /playlists/pl/elements/v1\n"},
        cursor_case{"on_another_channel_looks_inside_groups", "/playlists/pl/elements/v1", "player_a", "g/v2",
                    "\tNext video on A found at : /playlists/pl/elements/g/v2\n"},
        cursor_case{"exists_is_skipped", "/playlists/pl/elements/g", "player_b", "v4",
                    "\tNext video on B found at : /playlists/pl/elements/v4\n"},
        cursor_case{"a_sibling_whose_name_extends_the_playlist", "/playlists/pl2/elements/w1", "player_b", "",
                    "Unable to find current cursor node\n"},
        cursor_case{"climbing_out_of_the_playlist", "/playlists/pl/../pl2/elements/w1", "player_b", "",
                    "Unable to find current cursor node\n"},
        cursor_case{"naming_nothing", "/playlists/pl/elements/none", "player_b", "",
                    "Unable to find current cursor node\n"},
        cursor_case{"no_more_videos", "/playlists/pl/elements/v5", "player_b", "",
                    "Searching for next video on B using\n\tplaylist = /playlists/pl\n\tprofile  = /profiles/prof\n"}),
    [](auto const& info) { return std::string(info.param.name); });

TEST_F(selfcue_handler, delay_zero_cues_now_and_five_later) {
    start(document("<timeout>5</timeout>"));
    host->run_for(0.5);
    // Activation without delay: the moment is the present one.
    double const activated = 1.0;
    EXPECT_NEAR(run_time("/playlists/pl/elements/g/v2") - activated, 0.0, 0.01);
    double const changed = host->now();
    flag("player_b", "true");
    host->run_for(6);
    EXPECT_NEAR(run_time("/playlists/pl/elements/v1") - changed, 5.0, 0.01);
}

TEST_F(selfcue_handler, letter_case_of_the_channel_name_matters) {
    std::string doc = document("<timeout>0</timeout>");
    // 28 is the length of the text searched for, so exactly this tag is replaced. The videos keep
    // channel "B" while the profile now says "b".
    doc.replace(doc.find("<entry name=\"B\" want=\"TRUE\">"), 28, "<entry name=\"b\" want=\"TRUE\">");
    start(doc);
    flag("player_b", "true");
    host->run_for(2);
    EXPECT_TRUE(host->log_contains("No more videoes for channel b was found\n")) << host->log();
    EXPECT_EQ(runs("v1"), "");
    EXPECT_EQ(runs("v4"), "");
}

TEST_F(selfcue_handler, debug_mode_marks_the_video_cued) {
    start(document("<timeout>1</timeout>"),
          R"(playlist="/playlists/pl" profile="/profiles/prof" debug_mode="yes")");
    EXPECT_TRUE(host->log_contains("debug_mode : [yes]\n"));
    host->run_for(0.5);
    EXPECT_EQ(host->attribute("/playlists/pl/elements/g/v2", "item_status"), "cued");
    // In debug mode the video is only marked through item_status. Its own cue does not run, so the
    // count stays empty.
    EXPECT_EQ(runs_in_group("v2"), "");
    flag("player_b", "true");
    host->run_for(0.5);
    // Half a second into the timeout of 1 s: the mark obeys the same delay as a real cue.
    EXPECT_EQ(host->attribute("/playlists/pl/elements/v1", "item_status"), "");
    host->run_for(1);
    EXPECT_EQ(host->attribute("/playlists/pl/elements/v1", "item_status"), "cued");
    EXPECT_EQ(runs("v1"), "");
}

TEST_F(selfcue_handler, a_thousand_flag_changes_leave_no_items_behind) {
    start(document());
    host->run_for(0.5);
    // The clock stands still during the loop, so every cue is still pending when the next change
    // comes. The last value, for i = 999, is "false", so nothing may be left to run.
    for (int i = 0; i < 1000; ++i) flag("player_b", i % 2 == 0 ? "true" : "false");
    host->run_for(10);
    EXPECT_EQ(runs("v1"), "");
    EXPECT_TRUE(host->idle());
    // The pattern is true, true, false, which includes a repeated true. It ends on "true" for i =
    // 999, so a cue is still pending, and it is up to the enable flag to withdraw it.
    for (int i = 0; i < 1000; ++i) flag("player_b", i % 3 == 2 ? "false" : "true");
    enable("no");
    host->run_for(10);
    EXPECT_EQ(runs("v1"), "");
    EXPECT_TRUE(host->idle());
}

} // namespace
} // namespace tollary::schedule::testing

namespace tollary::schedule::testing {
namespace {

// The engine ends while an instance is active with cues pending: nothing
// may be left (the leak checker of the sanitized build watches this).
TEST_F(selfcue_handler, the_end_of_the_engine_releases_an_active_instance) {
    start(document());
    // Puts a cue 3 s ahead that will never come due, as the clock is not moved again.
    flag("player_b", "true");
    // The handle is dropped without deactivating the item, so the engine itself has to release the
    // running instance. It must go before the reset, because it refers to that engine. The reset
    // also leaves host empty, and TearDown then returns at once.
    handler_item = item();
    host.reset();
}

} // namespace
} // namespace tollary::schedule::testing
