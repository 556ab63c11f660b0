// The MOS monitor in a whole engine: what the roItemStat logic is run with
// as the entries of a monitored playlist change.

#include <gtest/gtest.h>

#include <chrono>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "healthboard/mos_healthboard.hpp"
#include "healthboard_host.hpp"
#include "trevo/treeutil/text.hpp"

namespace tollary::schedule::testing::healthboard {
namespace {

using strings = std::vector<std::string>;

// Story s1 with an entry that needs /lib/a, one whose resources are
// missing and one without a MOS id; the playlist's name holds an escape.
std::string const playlist = R"(<entry name="R%2F1"><entry name="elements"><group name="s1">)"
                             R"(<element name="i1" mos_id="m" obj_id="o1" available="1.00"><ref>/lib/a</ref></element>)"
                             R"(<element name="i2" mos_id="m" obj_id="o2" available="1" channel="B"/>)"
                             R"(<element name="i3" available="1.00"/>)"
                             R"(</group></entry></entry>)";

// The path keeps the escaped form of the name, whereas the ro_id reported for it is the unescaped
// "R/1".
std::string const pl = "/storage/R%2F1";

TEST(mos_status, references_decide_between_not_ready_and_ready) {
    healthboard_host h(document(playlist, "<lib/>"));
    h.start_mos(pl);
    // The two are not ready for different reasons: i1 refers to /lib/a, which does not exist yet,
    // and i2 has "1" instead of "1.00". i3 has no mos_id and is never reported.
    EXPECT_EQ(h.statuses(), (strings{"i1 NOT READY", "i2 NOT READY"})) << h.host.log();
    h.clear_records();

    // The entry is created first and named in a second change. The two together must produce
    // exactly one READY for i1 and nothing for i2.
    h.change([](trevo::node root) { root->child("lib")->insert_before(root->get_document()->create_element("a"), {}); });
    h.change([](trevo::node root) { tu::get_entry(root, "/lib")->child("a")->set_attribute("name", "a"); });
    EXPECT_EQ(h.statuses(), strings{"i1 READY"}) << h.host.log();
    h.clear_records();

    h.change([](trevo::node root) {
        trevo::node lib(root->child("lib"));
        lib->remove_child(trevo::node(lib->child("a")));
    });
    EXPECT_EQ(h.statuses(), strings{"i1 NOT READY"});
}

TEST(mos_status, the_ten_variables) {
    healthboard_host h(document(playlist, R"(<lib><a/></lib>)"));
    h.start_mos(pl);
    auto const stats = h.item_stats();
    ASSERT_EQ(stats.size(), 2u) << h.host.log();
    // A copy that is not const, because operator[] on a map may insert and so cannot be used on
    // the const records.
    auto r = stats[0];
    EXPECT_EQ(r["from_actor_type"], "hbtest");
    EXPECT_EQ(r["ncs_id"], "NCS1");
    EXPECT_EQ(r["mos_id"], "mos.tollary");
    EXPECT_EQ(r["ro_id"], "R/1");
    EXPECT_EQ(r["story_id"], "s1");
    EXPECT_EQ(r["item_id"], "i1");
    EXPECT_EQ(r["obj_id"], "o1");
    // i1 has no channel attribute, and this is what is sent in its place; i2 below has one and
    // sends it as it is.
    EXPECT_EQ(r["item_channel"], "_PROGRAM_");
    EXPECT_EQ(r["status"], "READY");
    // "YYYY-MM-DDTHH:MM:SS" has 19 characters, with the T at index 10 after the ten of the date.
    EXPECT_EQ(r["time"].size(), 19u);
    EXPECT_EQ(r["time"][10], 'T');
    EXPECT_EQ(stats[1].at("item_channel"), "B");
    EXPECT_EQ(stats[1].at("status"), "NOT READY");
}

TEST(mos_status, available_counts_only_as_exactly_one_point_zero_zero) {
    struct row {
        char const* available;
        char const* status;
    };
    // The attribute is compared as text, not as a number: "1" and "1.0" are not enough. Each row
    // gets a fresh engine, so no status reported earlier can hold back the one expected.
    for (row const& r : {row{"1", "NOT READY"}, row{"1.0", "NOT READY"}, row{"1.00", "READY"}, row{"", "NOT READY"},
                         row{"0.00", "NOT READY"}}) {
        healthboard_host h(document(R"(<entry name="pl"><entry name="elements"><group name="s">)"
                                    R"(<element name="e" mos_id="m" available=")" +
                                    std::string(r.available) + R"("/></group></entry></entry>)"));
        h.start_mos("/storage/pl");
        EXPECT_EQ(h.statuses(), strings{std::string("e ") + r.status}) << r.available;
    }
}

TEST(mos_status, an_unchanged_status_is_not_sent_again_a_channel_change_is) {
    healthboard_host h(document(playlist, R"(<lib><a/></lib>)"));
    h.start_mos(pl);
    h.clear_records();
    h.set(pl + "/elements/s1/i2", "available", "1.0");  // still NOT READY
    h.set(pl + "/elements/s1/i2", "exists", "maybe");   // an element's exists does not count
    h.set(pl + "/elements/s1/i2", "description", "x");  // not watched
    EXPECT_TRUE(h.statuses().empty());
    // The status stays NOT READY, yet the report is sent because the channel went from B to empty.
    // An empty channel is reported just like a missing one.
    h.set(pl + "/elements/s1/i2", "channel", "");
    auto const stats = h.item_stats();
    ASSERT_EQ(stats.size(), 1u);
    EXPECT_EQ(stats[0].at("item_channel"), "_PROGRAM_");
    EXPECT_EQ(stats[0].at("status"), "NOT READY");
}

TEST(mos_status, reference_entries_exists_and_ignore_ref_added) {
    std::string const refs = R"(<entry name="pl"><entry name="elements"><group name="s">)"
                             R"(<ref name="r1" mos_id="m" available="1.00">/lib/a</ref>)"
                             R"(<ref name="r2" mos_id="m" exists="no" available="1.00">/lib/a</ref>)"
                             R"(<ref name="r3" mos_id="m" exists="yes" available="1.00">/lib/a</ref>)"
                             R"(<ref name="r4" available="1.00">/lib/a</ref>)"
                             R"(</group></entry></entry>)";
    {
        healthboard_host h(document(refs, "<lib><a/></lib>"));
        h.start_mos("/storage/pl");
        // The library entry exists and all four are available, so just the exists attribute tells
        // them apart: "no" makes r2 not ready, while a missing one or "yes" does not. r4 has no
        // mos_id and is left out.
        EXPECT_EQ(h.statuses(), (strings{"r1 READY", "r2 NOT READY", "r3 READY"}));
        h.clear_records();
        h.set("/storage/pl/elements/s/r1", "exists", "no");
        // An empty exists counts like a missing one, so r2 becomes ready.
        h.set("/storage/pl/elements/s/r2", "exists", "");
        EXPECT_EQ(h.statuses(), (strings{"r1 NOT READY", "r2 READY"}));
    }
    {
        healthboard_host h(document(refs, "<lib><a/></lib>"));
        h.start_mos("/storage/pl", {{"ignore_ref_added", "yes"}});
        // With this option the references found at the start are not reported. Later changes to
        // them are, as r3 shows when its status falls.
        EXPECT_TRUE(h.statuses().empty());
        h.set("/storage/pl/elements/s/r3", "available", "1");
        EXPECT_EQ(h.statuses(), strings{"r3 NOT READY"});
    }
}

TEST(mos_status, composite_groups_are_entries_containers_are_not) {
    std::string const groups =
        R"(<entry name="pl"><entry name="elements">)"
        R"(<group name="s" mos_id="g" presentation="composite" available="1.00"><element name="inner" mos_id="m"/></group>)"
        R"(<group name="t" presentation="composite"><element name="hidden" mos_id="m"/></group>)"
        R"(<group name="u" mos_id="g"><element name="e" mos_id="m" available="1.00"/>)"
        R"(<group name="v"><element name="deep" mos_id="m" available="1.00"/></group></group>)"
        R"(</entry></entry>)";
    healthboard_host h(document(groups));
    h.start_mos("/storage/pl");
    // s is composite and has a mos_id, so it is reported as one entry and inner is not. t is
    // composite without a mos_id, so neither it nor hidden appears. u is a plain container: its
    // own mos_id has no effect, and its entries are reported at any depth.
    EXPECT_EQ(h.statuses(), (strings{"s READY", "e READY", "deep READY"}));
    h.clear_records();
    // Changes inside a composite group leave no trace, whether or not the group itself is
    // reported.
    h.set("/storage/pl/elements/s/inner", "available", "1.00");
    h.set("/storage/pl/elements/t/hidden", "available", "1.00");
    EXPECT_TRUE(h.statuses().empty());
}

TEST(mos_status, channel_replacement_only_when_the_channel_leaves_the_newsroom_one) {
    std::string const one = R"(<entry name="pl"><entry name="elements"><group name="s">)"
                            R"(<element name="e" mos_id="m" available="1.00" channel="A" _last_channel_received_from_mos="A"/>)"
                            R"(</group></entry></entry>)";
    healthboard_host h(document(one));
    h.start_mos("/storage/pl", {{"send_mos_item_replace", "yes"}});
    h.clear_records();
    // The newsroom sent A, so moving to B differs from it and causes one replacement, besides the
    // usual status report.
    h.set("/storage/pl/elements/s/e", "channel", "B");
    auto replaced = h.replacements();
    ASSERT_EQ(replaced.size(), 1u);
    EXPECT_EQ(replaced[0]["item_channel"], "B");
    EXPECT_EQ(replaced[0]["item_id"], "e");
    // Uses count() because operator[] would insert the key it is asked about.
    EXPECT_EQ(replaced[0].count("status"), 0u);
    EXPECT_EQ(h.statuses(), strings{"e READY"});
    // Going back to A matches the newsroom's channel again, and a change of the newsroom's channel
    // itself is no reason either, so the total stays at 1.
    h.set("/storage/pl/elements/s/e", "channel", "A");
    h.set("/storage/pl/elements/s/e", "_last_channel_received_from_mos", "C");
    EXPECT_EQ(h.replacements().size(), 1u);

    healthboard_host off(document(one));
    // The same change of channel without the option sends no replacement.
    off.start_mos("/storage/pl");
    off.set("/storage/pl/elements/s/e", "channel", "B");
    EXPECT_TRUE(off.replacements().empty());
}

// Seconds since the epoch of "YYYY-MM-DDTHH:MM:SS" read as UTC.
long long as_utc_seconds(std::string const& t) {
    std::tm tm{};
    if (!strptime(t.c_str(), "%Y-%m-%dT%H:%M:%S", &tm)) return -1;
    // timegm reads the fields as UTC whatever TZ says. mktime would apply the zone that the test
    // sets and hide the difference it measures.
    return static_cast<long long>(timegm(&tm));
}

TEST(mos_status, time_is_utc_only_when_asked) {
    char const* old = std::getenv("TZ");
    // Copied at once, since the text getenv points to may change with the setenv below.
    std::string const saved = old ? old : "";
    // POSIX counts the offset westward, so "UTC-9" is nine hours ahead of UTC and local time reads
    // 32400 seconds more.
    setenv("TZ", "UTC-9", 1);
    tzset();
    long long offsets[2] = {0, 0};
    for (int utc = 0; utc < 2; ++utc) {
        healthboard_host h(document(R"(<entry name="pl"><entry name="elements"><group name="s">)"
                                    R"(<element name="e" mos_id="m"/></group></entry></entry>)"));
        // The first round passes "Yes" rather than leaving the option out, which also shows that
        // only the lower-case "yes" switches to UTC.
        h.start_mos("/storage/pl", {{"use_utc", utc ? "yes" : "Yes"}});
        auto const stats = h.item_stats();
        ASSERT_EQ(stats.size(), 1u);
        // How far the reported clock reading, taken as UTC, lies from the real time: about 32400
        // for local time and 0 for UTC.
        offsets[utc] = as_utc_seconds(stats[0].at("time")) - static_cast<long long>(std::time(nullptr));
    }
    if (old)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
    // The 120 seconds leave room for the time between the report and the reading of the clock.
    EXPECT_NEAR(offsets[0], 9 * 3600, 120);
    EXPECT_NEAR(offsets[1], 0, 120);
}

TEST(mos_status, the_status_code_map_fills_itself_and_edits_are_used) {
    healthboard_host h(document(playlist, "<lib/>"));
    h.start_mos(pl);
    // A status gets its map entry when it is first needed. i1 lacks its reference and i2 its
    // resources, which makes these two, while nothing is ready yet and element_loaded is absent.
    EXPECT_EQ(h.host.text("/scheduler/healthboard/status_code_map/element_missing"), "NOT READY");
    EXPECT_EQ(h.host.text("/scheduler/healthboard/status_code_map/element_resources_missing"), "NOT READY");
    EXPECT_FALSE(h.host.exists("/scheduler/healthboard/status_code_map/element_loaded"));
    h.change([](trevo::node root) {
        tu::set_simple_text(tu::get_entry(root, "/scheduler/healthboard/status_code_map/element_resources_missing"),
                            "NO MEDIA");
    });
    // Editing the map is followed by a change of channel, because that forces a report although
    // the state of i2 is the same; the report then carries the edited text.
    h.set(pl + "/elements/s1/i2", "channel", "C");
    EXPECT_EQ(h.statuses().back(), "i2 NO MEDIA");
    h.set(pl + "/elements/s1/i2", "available", "1.00");
    EXPECT_EQ(h.statuses().back(), "i2 READY");
    // Created only now, by the first entry to become ready.
    EXPECT_EQ(h.host.text("/scheduler/healthboard/status_code_map/element_loaded"), "READY");
}

TEST(mos_status, a_second_monitor_after_the_first_ended_reports_again) {
    healthboard_host h(document(playlist, "<lib><a/></lib>"));
    h.start_mos(pl);
    EXPECT_EQ(h.statuses().size(), 2u);
    // The same request with one more variable ends the monitor instead of starting one.
    h.start_mos(pl, {{"deactivate", "yes"}});
    EXPECT_TRUE(h.host.log_contains("Stopped monitoring '" + pl + "'.\n"));
    h.set(pl + "/elements/s1/i2", "available", "1.00");  // nobody listens
    EXPECT_EQ(h.statuses().size(), 2u);
    h.clear_records();
    h.start_mos(pl);
    // The new monitor knows nothing of what was sent before: i1 is reported again although its
    // status never changed, and i2 with the status it gained while nobody listened.
    EXPECT_EQ(h.statuses(), (strings{"i1 READY", "i2 READY"})) << h.host.log();
}

// An ended monitor's entries go in pieces while the playlist changes; the
// next monitor reports each element there once, whatever the one before
// reported. The monitors are healthboard_core's, made by the test, so that
// it can shrink the pieces.
TEST(mos_status, an_ended_monitor_goes_in_pieces_and_the_next_reports_all_again) {
    healthboard_host h(document(playlist, "<lib><a/></lib>"));
    schedule::item request;
    // Used twice, and each call puts a new request into the variable that the deactivations below
    // work on. The steps follow start_recording: actor data first, then activation.
    auto const start = [&] {
        return h.host.with_document([&](trevo::node const& root) {
            plugin::healthboard::mos_monitoring_configuration config;
            config.node = tu::acquire_entry(root, "/scheduler/healthboard");
            config.playlist_path = pl;
            config.actor_type = "hbtest";
            config.ncs_id = "NCS1";
            config.mos_id = "mos.tollary";
            request = item(h.host.engine(), tu::get_entry(root, "/logic/hb"), h.host.at(h.host.now()));
            config.item = request.subitem(tu::get_entry(root, pl));
            auto monitor = std::make_shared<plugin::healthboard::mos_healthboard>(
                config, h.host.engine().get_task_serializer(), h.host.logger());
            config.item.set_actor_data(monitor);
            monitor->activate(config.item, pl);
            return 0;
        });
    };
    start();
    h.settle();
    ASSERT_EQ(h.statuses().size(), 2u) << h.host.log();
    int pieces = 0;
    // With nothing allowed at once, one step per look and no time, even the two reported entries
    // here go in separate pieces.
    plugin::healthboard::ended_monitor_pieces = {
        .at_once = 0, .steps_per_look = 1, .piece_time = std::chrono::microseconds(0)};
    // Set after the assignment above, which replaces the whole struct and would wipe the callback.
    plugin::healthboard::ended_monitor_pieces.between = [&] {
        // The playlist is changed after the first piece alone, while the ended monitor still has
        // entries to let go of.
        if (++pieces > 1) return;
        h.host.with_document([&](trevo::node const& root) {
            trevo::node const group = tu::get_entry(root, pl + "/elements/s1");
            group->remove_child(tu::get_entry(group, "i1"));
            group->insert_before(tu::get_entry(group, "i2"), group->first_child());
            return 0;
        });
    };
    h.change([&](trevo::node const&) { request.deactivate(); });
    // Put back before the next monitor is started and ended; this also drops the callback, which
    // refers to locals of the test.
    plugin::healthboard::ended_monitor_pieces = {.at_once = 1024};
    EXPECT_GE(pieces, 1);
    h.clear_records();
    start();
    h.settle();
    // i1 has left the playlist and i3 has no mos_id. i2 is reported although the first monitor had
    // already sent the same status.
    EXPECT_EQ(h.statuses(), strings{"i2 NOT READY"}) << h.host.log();
    h.change([&](trevo::node const&) { request.deactivate(); });
}

TEST(mos_status, without_the_logic_the_failure_is_logged_and_the_status_kept) {
    healthboard_host h(document(playlist, "<lib><a/></lib>", false));
    h.start_mos(pl);
    EXPECT_EQ(h.host.log_count("Failed to run mos logic to send message: 'roItemStat'\nCouldn't obtain logic to run "
                               "at: '/logic/gateway/mos/send_ro_item_stat'."),
              2u);
    // Makes the monitor look at i2 again. The status counts as sent even though the logic could
    // not be run, so no third attempt is logged.
    h.set(pl + "/elements/s1/i2", "exists", "x");
    EXPECT_EQ(h.host.log_count("Failed to run mos logic to send message: 'roItemStat'"), 2u);
}

} // namespace
} // namespace tollary::schedule::testing::healthboard
