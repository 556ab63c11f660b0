// The healthboard actor: starting and stopping monitors from an item's
// variables, and the requests it refuses.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "healthboard_host.hpp"

namespace tollary::schedule::testing::healthboard {
namespace {

// "pl" is a valid playlist with one element "e" in the group "s". "flat" exists but has no
// "elements" child, so it passes the path lookup and fails the format check.
std::string const one = R"(<entry name="pl"><entry name="elements"><group name="s">)"
                        R"(<element name="e" mos_id="m" available="1.00"/></group></entry></entry>)"
                        R"(<entry name="flat"/>)";

TEST(healthboard_actor, a_second_start_is_refused_until_the_first_monitor_ended) {
    healthboard_host h(document(one));
    h.start_mos("/storage/pl");
    EXPECT_TRUE(h.host.log_contains("Started monitoring '/storage/pl'.\n"));
    h.start_mos("/storage/pl");
    EXPECT_EQ(h.host.log_count("'/storage/pl' is already monitored.\n"), 1u);
    EXPECT_EQ(h.host.log_count("Started monitoring '/storage/pl'.\n"), 1u);
    // One element gives one status at the start; a second would mean that the refused request had
    // started a monitor after all.
    EXPECT_EQ(h.item_stats().size(), 1u);

    // The monitor's sub-item ends with the playlist node: the entry is stale.
    h.change([](trevo::node root) {
        trevo::node storage(root->child("storage"));
        trevo::node pl(storage->child("pl"));
        // The same node is taken out and put back: the path resolves again, but the sub-item made
        // for the node has ended. The next start must therefore see a stale entry, not a live one.
        storage->remove_child(pl);
        storage->insert_before(pl, {});
    });
    h.start_mos("/storage/pl");
    EXPECT_EQ(h.host.log_count("Started monitoring '/storage/pl'.\n"), 2u) << h.host.log();
    // Still the one refusal from before, so the third start wasn't turned away.
    EXPECT_EQ(h.host.log_count("is already monitored"), 1u);
}

TEST(healthboard_actor, stop_ends_the_monitor_and_an_unknown_stop_is_silent) {
    healthboard_host h(document(one));
    // Nothing is monitored yet, so the stop finds no entry and must not log.
    h.start_mos("/storage/other", {{"deactivate", "yes"}});
    EXPECT_FALSE(h.host.log_contains("Stopped monitoring"));
    h.start_mos("/storage/pl");
    h.start_mos("/storage/pl", {{"deactivate", "yes"}});
    EXPECT_TRUE(h.host.log_contains("Stopped monitoring '/storage/pl'.\n"));
    // This line isn't written by the actor, so it shows that the monitor itself ended and not just
    // its map entry.
    EXPECT_TRUE(h.host.log_contains("Deactivated monitoring of playlist: '/storage/pl'.\n"));
    // The first stop erased the entry, so this one is as silent as the stop of an unknown path.
    h.start_mos("/storage/pl", {{"deactivate", "yes"}});
    EXPECT_EQ(h.host.log_count("Stopped monitoring"), 1u);
    h.start_mos("/storage/pl");
    EXPECT_EQ(h.host.log_count("Started monitoring '/storage/pl'.\n"), 2u);
}

TEST(healthboard_actor, refused_requests_name_their_reason) {
    struct row {
        std::vector<std::pair<std::string, std::string>> variables;
        std::string line;
    };
    // Each row holds the request's variables and a part of the expected log line. The first row
    // expects none, because "MOS" in capitals is not a known type. The empty path is expected to
    // fail as a missing variable, before find_playlist_node could report it.
    std::vector<row> const rows = {
        {{{"type", "MOS"}, {"playlist_path", "/storage/pl"}}, ""},
        {{{"type", "mos"}, {"playlist_path", "/storage/flat"}},
         "Failed to monitor playlist. Couldn't obtain the playlist node's 'elements' child with path: "
         "'/storage/flat/elements' due to invalid playlist format.\n"},
        {{{"type", "mos"}, {"playlist_path", "/storage/none"}},
         "Failed to monitor playlist. Couldn't obtain playlist node with path: '/storage/none'.\n"},
        {{{"type", "mos"}, {"playlist_path", ""}},
         "Failed to activate healthboard on playlist with path: '' due to missing item variables.\n"},
        {{{"type", "mos"}, {"playlist_path", "/storage/pl"}, {"ncs_id", ""}},
         "Failed to activate healthboard on playlist with path: '/storage/pl' due to missing item variables.\n"},
        {{{"type", "tov"}, {"playlist_path", "/storage/pl"}, {"device_name", ""}},
         "Failed to activate healthboard on playlist with path: '/storage/pl' due to missing item variables.\n"},
        {{{"type", "dm"}, {"playlist_path", "/storage/flat"}, {"device_name", "bus"}},
         "Couldn't obtain the playlist node's 'elements' child"},
    };
    for (row const& r : rows) {
        healthboard_host h(document(one));
        // For "mos" rows the helper is given the path and, where there is one, the third variable,
        // such as the empty ncs_id. Other types send their variables as they are.
        if (r.variables[0].second == "mos")
            h.start_mos(r.variables[1].second, r.variables.size() > 2 ? vars{r.variables[2]} : vars{});
        else
            h.request(r.variables);
        EXPECT_FALSE(h.host.log_contains("Started monitoring")) << r.line;
        if (!r.line.empty()) {
            EXPECT_TRUE(h.host.log_contains(r.line)) << h.host.log();
        }
        // A refused request must leave no trace on either output, MOS or status bus.
        EXPECT_TRUE(h.item_stats().empty());
        EXPECT_TRUE(h.bus_messages().empty());
    }
}

TEST(healthboard_actor, ids_come_from_the_playlist_only_when_it_has_both) {
    struct row {
        char const* ext_mosid;
        char const* ext_ncsid;
        char const* mos_id;
        char const* ncs_id;
    };
    // Both ids present: the playlist's are used. One or none: both come from the item, so the
    // second row must not yield "pl.mos".
    for (row const& r : {row{"pl.mos", "PL.NCS", "pl.mos", "PL.NCS"}, row{"pl.mos", "", "mos.tollary", "NCS1"},
                         row{"", "", "mos.tollary", "NCS1"}}) {
        healthboard_host h(document(R"(<entry name="pl" ext_mosid=")" + std::string(r.ext_mosid) + R"(" ext_ncsid=")" +
                                    r.ext_ncsid + R"("><entry name="elements"><element name="e" mos_id="m"/></entry></entry>)"));
        h.start_mos("/storage/pl");
        auto stats = h.item_stats();
        // An assertion that ends the test, since the lines below index the first status.
        ASSERT_EQ(stats.size(), 1u) << h.host.log();
        EXPECT_EQ(stats[0]["mos_id"], r.mos_id);
        EXPECT_EQ(stats[0]["ncs_id"], r.ncs_id);
    }
}

TEST(healthboard_actor, the_configuration_reports_at_level_95) {
    healthboard_host h(document(one));
    // The flags are streamed as numbers, so "yes" is expected as 1 and the two flags left out as
    // 0.
    h.start_mos("/storage/pl", {{"use_utc", "yes"}});
    EXPECT_TRUE(h.host.log_contains("MOS Monitoring configurations:\n    playlist_path: /storage/pl'\n    actor_type: "
                                    "hbtest'\n    mos_id: mos.tollary'\n    ncs_id: NCS1'\n    use_utc: 1'\n    "
                                    "send_mos_item_replace: 0'\n    send_mos_video_status: 0'\n"))
        << h.host.log();
    // No device_name is given; the line is expected anyway, with an empty name, because start_tov
    // logs whatever the activation returned.
    h.request({{"type", "tov"}, {"playlist_path", "/storage/pl"}});
    EXPECT_TRUE(h.host.log_contains("TOV Monitoring configurations:\n    playlist_path: /storage/pl'\n    device_name: '\n"));
}

// Runs 200 rounds on one host, so that a leftover map entry would show up as a refused start and a
// wrong count.
TEST(healthboard_actor, repeated_start_and_stop_leave_nothing_behind) {
    healthboard_host h(document(one));
    for (int n = 0; n < 200; ++n) {
        h.start_mos("/storage/pl");
        // Even rounds use "dm", odd ones "tov", 100 each. The stop that follows concerns the MOS
        // monitor only.
        h.request({{"type", n % 2 ? "tov" : "dm"}, {"playlist_path", "/storage/pl"}, {"device_name", "bus"}});
        h.start_mos("/storage/pl", {{"deactivate", "yes"}});
    }
    EXPECT_EQ(h.host.log_count("Stopped monitoring '/storage/pl'.\n"), 200u);
    // One status for each start: a monitor surviving its stop could add more, a refused start
    // would leave one out.
    EXPECT_EQ(h.item_stats().size(), 200u);
    // Work that kept rescheduling itself after the last stop would keep the host from becoming
    // idle.
    EXPECT_TRUE(h.host.run_until_idle(60)) << h.host.log();
}

} // namespace
} // namespace tollary::schedule::testing::healthboard
