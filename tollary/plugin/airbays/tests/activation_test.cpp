// The profile activator: the private playlist, and the playlist logic that
// the first arm, the end of the last armed channel and the initialize
// actions schedule.

#include <gtest/gtest.h>

#include <string>

#include "airbays_host.hpp"

namespace tollary::schedule::testing::airbays {
namespace {

// A second profile with a channel name that studio does not have, for tests that need two profiles
// side by side.
std::string const news = R"(<entry name="news"><execution_groups><entry name="N"/></execution_groups></entry>)";

// Removes a child by path and then lets the scheduler run for half a second, so that logic
// scheduled by the removal has been carried out before the caller checks.
void remove(airbays_host& a, std::string const& parent, std::string const& child) {
    a.host.with_document([&](trevo::node const& root) {
        trevo::node const p = tu::get_entry(root, parent);
        p->remove_child(tu::get_entry(p, child));
        return 0;
    });
    a.host.run_for(0.5);
}

// Activation is tied to the profile and not to the channel: A's arm schedules it, and B's finds
// the playlist already active. The seen attribute gathers one record per run, so comparing it with
// a single record also proves that there was just one.
TEST(airbays_activation, two_channels_activate_once_and_deactivate_once_when_both_go) {
    airbays_host a;
    a.act("arm", "studio", "A", "/storage/e1");
    a.act("arm_copy", "studio", "B", "/storage/e2");
    std::string const playlist = a.playlist_path();
    // Fatal, because the expected texts below are built from this path.
    ASSERT_NE(playlist, "");
    EXPECT_EQ(a.host.attribute("/logic/playlist/activate", "seen"),
              "{playlist=" + playlist + ",profile=/config/profiles/studio}");
    // rfind with position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(playlist.rfind("/qtol_internal/", 0), 0u) << playlist;
    EXPECT_EQ(a.host.attribute("/qtol_internal", "backing"), "transient");

    // Clearing keeps the playlist active.
    a.act("clear_all", "studio");
    a.act("arm", "studio", "A", "/storage/e2");
    EXPECT_EQ(a.count("/logic/playlist/activate"), 1u);
    EXPECT_EQ(a.count("/logic/playlist/deactivate"), 0u);

    // Takes both channels away in one step; the single record below shows that only the end of the
    // last armed one deactivates.
    remove(a, "/config/profiles/studio", "execution_groups");
    EXPECT_EQ(a.host.attribute("/logic/playlist/deactivate", "seen"), "{playlist=" + playlist + "}");
    EXPECT_EQ(a.children("/state/airbays_notifications/studio"), 0);

    // Back again: a fresh activation at the next arm.
    a.host.insert("/config/profiles/studio", R"(<execution_groups><entry name="A"/></execution_groups>)");
    a.host.settle();
    a.act("arm", "studio", "A", "/storage/e1");
    EXPECT_EQ(a.count("/logic/playlist/activate"), 2u);
}

// A cleared channel still exists, and only its removal can end the playlist's active state. The
// two seconds leave room for a late deactivation to show itself.
TEST(airbays_activation, clearing_every_channel_does_not_deactivate) {
    airbays_host a;
    a.act("arm", "studio", "A", "/storage/e1");
    a.act("arm", "studio", "B", "/storage/e1");
    a.act("clear", "studio", "A");
    a.act("clear", "studio", "B");
    a.host.run_for(2);
    EXPECT_EQ(a.count("/logic/playlist/deactivate"), 0u);
    EXPECT_EQ(a.children(a.playlist_path() + "/elements"), 0);
}

// The middle of the playlist path is generated, so the start and the end of the record are
// compared separately.
TEST(airbays_activation, initialize_all_runs_with_nothing_armed) {
    airbays_host a;
    a.act("initialize_all", "studio");
    std::string const seen = a.host.attribute("/logic/playlist/initialize", "seen");
    EXPECT_EQ(seen.rfind("{playlist=/qtol_internal/", 0), 0u) << seen;
    EXPECT_NE(seen.find("/playlist,profile=/config/profiles/studio}"), std::string::npos) << seen;
    EXPECT_EQ(a.count("/logic/playlist/activate"), 0u);
}

// The slot node's name depends on how it was armed: the element armed by reference sits under
// "ref", the copy under its channel's name, "B".
TEST(airbays_activation, initialize_names_the_slot_node) {
    airbays_host a;
    a.act("arm", "studio", "A", "/storage/e1");
    a.act("arm_copy", "studio", "B", "/storage/e2");
    a.act("initialize", "studio", "A");
    a.act("initialize", "studio", "B");
    std::string const playlist = a.playlist_path();
    EXPECT_EQ(a.host.attribute("/logic/playlist/initialize_element", "seen"),
              "{path=" + playlist + "/elements/ref,profile=/config/profiles/studio}"
              "{path=" + playlist + "/elements/B,profile=/config/profiles/studio}");
    // An arm that placed nothing has nothing to initialize.
    a.act("arm", "studio", "A", "/storage/plain");
    a.act("initialize", "studio", "A");
    // Still two, the runs from before: the last initialize passed without scheduling anything.
    EXPECT_EQ(a.count("/logic/playlist/initialize_element"), 2u);
}

TEST(airbays_activation, two_profiles_have_playlists_of_their_own) {
    airbays_host a(document(studio + news));
    a.act("arm", "studio", "A", "/storage/e1");
    a.act("arm", "news", "N", "/storage/e2");
    std::string const seen = a.host.attribute("/logic/playlist/activate", "seen");
    // Records stand end to end as {...}{...}, so "}{" marks the border, and second + 1 is the
    // opening brace of the second record.
    std::size_t const second = seen.find("}{");
    ASSERT_NE(second, std::string::npos) << seen;
    std::string const first_path = a.playlist_path();
    std::string const rest = seen.substr(second + 1);
    // "{playlist=" is 10 characters long, so the path starts at index 10 and ends before the first
    // comma.
    std::string const second_path = rest.substr(10, rest.find(',') - 10);
    EXPECT_NE(first_path, second_path);
    // The parents differ too, so the playlists do not share a node above them.
    EXPECT_NE(first_path.substr(0, first_path.rfind('/')), second_path.substr(0, second_path.rfind('/')));
    EXPECT_NE(rest.find("profile=/config/profiles/news"), std::string::npos) << seen;
    EXPECT_EQ(a.children(first_path + "/elements"), 1);
    EXPECT_EQ(a.children(second_path + "/elements"), 1);
}

// The deactivation must name the playlist although the profile that owned it is gone, and the
// playlist node must have left the tree once that has run.
TEST(airbays_activation, a_profile_removed_while_active_deactivates_and_takes_its_playlist) {
    airbays_host a(document(studio + news));
    a.act("arm", "studio", "A", "/storage/e1");
    std::string const playlist = a.playlist_path();
    remove(a, "/config/profiles", "studio");
    EXPECT_EQ(a.host.attribute("/logic/playlist/deactivate", "seen"), "{playlist=" + playlist + "}");
    EXPECT_FALSE(a.host.exists(playlist));
    EXPECT_FALSE(a.host.exists("/state/airbays_notifications/studio"));
    EXPECT_TRUE(a.host.exists("/state/airbays_notifications/news/N"));
}

// The last argument leaves the logic out of the document. Absent logic is reported in the log and
// skipped, so the arm itself still succeeds and the items do not fail.
TEST(airbays_activation, a_missing_logic_entry_queues_nothing) {
    airbays_host a(document(studio, "", true, false));
    a.act("arm", "studio", "A", "/storage/e1");
    EXPECT_FALSE(a.failed()) << a.host.log();
    a.act("initialize_all", "studio");
    a.act("initialize", "studio", "A");
    EXPECT_FALSE(a.failed()) << a.host.log();
    EXPECT_TRUE(a.host.log_contains("airbays: no logic at /logic/playlist/activate, nothing scheduled for "
                                    "/config/profiles/studio"))
        << a.host.log();
    EXPECT_TRUE(a.host.log_contains("airbays: no logic at /logic/playlist/initialize_element"));
    EXPECT_EQ(a.host.attribute("/scheduler", "status").find("fail"), std::string::npos);
    EXPECT_EQ(a.host.std_err(), "");
}

} // namespace
} // namespace tollary::schedule::testing::airbays
