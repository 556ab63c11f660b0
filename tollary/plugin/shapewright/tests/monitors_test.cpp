// The status watch and pretime items, and the NCS cursor.

#include <algorithm>
#include <cstdio>

#include <gtest/gtest.h>

#include "newsroom_host.hpp"
#include "shapewright/task_error.hpp"

namespace tollary::plugin::shapewright::testing {
namespace {

using record = std::map<std::string, std::string>;

// The origin is divided from nanoseconds to seconds and the host's running time is added: an
// origin of 2000000000 and a time of 0.5 give "2.500". Call it before running the host, since that
// moves the time on.
std::string now_text(newsroom_host& h) {
    char at[32];
    std::snprintf(at, sizeof at, "%.3f", static_cast<double>(h.host.origin().count()) / 1e9 + h.host.now());
    return at;
}

TEST(monitors, the_status_watch_reaches_the_healthboard_handler_with_its_variables) {
    newsroom_host h;
    h.clear();
    std::string const at = now_text(h);
    // The call only schedules the item; the handler is reached when the host runs below. The item
    // is due at once, so its time equals the one noted before the call.
    h.with_parser([](shapewright_parser& p) {
        p.start_status_watch("/playlists/news", "CG1");
        return 0;
    });
    h.host.run_for(1);
    EXPECT_EQ(h.seen("healthboard"), (std::vector<record>{{{"tag", "healthboard"}, {"at", at}, {"type", "dm"},
                                                           {"playlist_path", "/playlists/news"},
                                                           {"device_name", "CG1"}}}));
    EXPECT_EQ(h.at(95), std::vector<std::string>{"Started healthboard on playlist: /playlists/news.\n"});
    EXPECT_TRUE(h.seen("pretime").empty());
}

TEST(monitors, pretime_items_carry_their_action) {
    newsroom_host h;
    h.clear();
    std::string const at = now_text(h);
    // Five calls must give five items: a repeated start is not merged with the first, and a
    // refresh with an empty story path is still sent.
    h.with_parser([](shapewright_parser& p) {
        p.start_pretime_monitor("/storage/playlists/1");
        p.start_pretime_monitor("/storage/playlists/1");
        p.refresh_pretime_story("/storage/playlists/1", "");
        p.refresh_pretime_story("/storage/playlists/1", "/storage/playlists/1/elements/S1");
        p.stop_pretime_monitor("/storage/playlists/1");
        return 0;
    });
    h.host.run_for(1);
    // The story path is part of each record, and is empty for start and stop, so leaving the
    // variable out would not match.
    auto item = [&](std::string const& action, std::string const& story) {
        return record{{"tag", "pretime"}, {"at", at}, {"action", action}, {"playlist_path", "/storage/playlists/1"},
                      {"story_path", story}};
    };
    auto seen = h.seen("pretime");
    // Items due at the same moment may run in any order.
    std::sort(seen.begin(), seen.end());
    std::vector<record> expected{item("start", ""), item("start", ""), item("refresh_story", ""),
                                 item("refresh_story", "/storage/playlists/1/elements/S1"), item("stop", "")};
    // Sorting both sides the same way takes the order out of the comparison but not the number, so
    // the two equal starts must still both be there.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(seen, expected);
    // The log lines, unlike the items, are compared in the order of the calls.
    EXPECT_EQ(h.at(95), (std::vector<std::string>{
                            "Started pretime monitor on playlist: /storage/playlists/1.\n",
                            "Started pretime monitor on playlist: /storage/playlists/1.\n",
                            "Refreshing pretime info on story: .\n",
                            "Refreshing pretime info on story: /storage/playlists/1/elements/S1.\n",
                            "Stopped pretime monitor on playlist: /storage/playlists/1.\n"}));
}

// -- NCS cursor ---------------------------------------------------------------

struct cursor_host : newsroom_host {
    // The playlist is configured and added but its load is not started, so it has no path yet.
    // Each test decides when, or whether, to send the start of the load.
    explicit cursor_host(bool old_structure) {
        send("msg_device_add", "CG1", {{"device_type", "cg"}});
        send("connect", "CG1",
             {{"cg_root", "/cg"}, {"build_playlist", "true"}, {"use_ncs_cursor", "true"},
              {"use_old_show_structure", old_structure ? "true" : "false"}});
        send("msg_device_config_add", "CG1", {{"playlist_id", "1"}, {"drive", "P"}, {"directory", "NEWS"}});
        send("msg_playlist_add", "CG1", {{"playlist_id", "1"}, {"playlist_name", "Evening"}});
    }
    // The parser is called directly, without the dispatcher. The message "x" is just a carrier for
    // the device name and the playlist id, by which the two contexts are found.
    void set(std::string const& value) {
        with_parser([&](shapewright_parser& p) {
            trevo::node const m = tu::xml_to_element(p.document(), message("x", "CG1", {{"playlist_id", "1"}}));
            dmtask t(m);
            p.set_ncs_cursor(value, *p.device_context(t), *p.playlist_context(t));
            return 0;
        });
    }
    // Counts the level 80 lines that report an event at the path. The match is on a part of the
    // line, so a longer path that begins the same way counts too.
    std::size_t events_below(std::string const& path) {
        std::size_t n = 0;
        for (auto const& line : all_at(80))
            if (line.find("evnt " + path) != std::string::npos) ++n;
        return n;
    }
};

TEST(ncs_cursor, a_load_clears_it_and_a_value_is_set_once) {
    cursor_host h(false);
    h.clear();
    h.send("msg_start_load_playlst", "CG1", {{"playlist_id", "1"}});
    std::string const cursor = "/storage/playlists/1/ncs_cursor";
    EXPECT_TRUE(h.exists(cursor));
    EXPECT_EQ(h.text(cursor), "");
    EXPECT_TRUE(h.logged(95, "shapewright: Clearing ncs_cursor.\n"));
    // An empty text would also be read from a node without children, so the test checks that the
    // cleared cursor really holds one text node.
    EXPECT_EQ(h.host.with_document([&](trevo::node const& root) {
        trevo::node const c = tu::get_entry(root, cursor);
        return c->number_of_children() == 1 && c->first_child()->type() == trevo::node_types::text_node;
    }),
              true);

    h.set("/storage/playlists/1/elements/S1");
    EXPECT_EQ(h.text(cursor), "/storage/playlists/1/elements/S1");
    h.clear();
    // Writing the value it already has must raise no event; the different value after it raises
    // exactly one.
    h.set("/storage/playlists/1/elements/S1");
    EXPECT_EQ(h.events_below(cursor), 0u);
    h.set("/storage/playlists/1/elements/S2");
    EXPECT_EQ(h.events_below(cursor), 1u);
    EXPECT_EQ(h.text(cursor), "/storage/playlists/1/elements/S2");
    // A second load clears it again.
    h.send("msg_playlist_add", "CG1", {{"playlist_id", "1"}, {"playlist_name", "Evening"}});
    h.send("msg_start_load_playlst", "CG1", {{"playlist_id", "1"}});
    EXPECT_EQ(h.text(cursor), "");
}

TEST(ncs_cursor, in_the_old_structure_it_lies_beside_the_shows_element_list) {
    cursor_host h(true);
    h.send("msg_start_load_playlst", "CG1", {{"playlist_id", "1"}});
    // The streamed part is evaluated only when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(h.at(20).empty()) << h.at(20).front();
    // The entry below the cg root, made up of the drive P and the directory NEWS, holds the path
    // of the show as its text.
    std::string const show = h.text("/cg/P/NEWS.show");
    EXPECT_EQ(h.children(show), (std::vector<std::string>{"elements", "element_path", "ncs_cursor"}));
    h.set("S9");
    EXPECT_EQ(h.text(show + "/ncs_cursor"), "S9");
    // The playlist's own group must stay empty: the cursor belongs beside the element list, not
    // among the stories.
    EXPECT_TRUE(h.children(show + "/elements/1").empty());
}

TEST(ncs_cursor, a_playlist_without_a_home_is_reported) {
    cursor_host h(true);
    // Without a known path: the look-up's failure.
    EXPECT_THROW(h.set("x"), task_error);
    // A container right below the root element has no show above it.
    h.host.insert("/", R"(<entry name="top"/>)");
    // The path is planted in the live context, where the later call to set finds it again. No load
    // would produce such a short path here.
    h.with_parser([](shapewright_parser& p) {
        trevo::node const m = tu::xml_to_element(p.document(), message("x", "CG1", {{"playlist_id", "1"}}));
        dmtask t(m);
        p.playlist_context(t)->playlist_path = "/top";
        return 0;
    });
    h.clear();
    // This time a path is known, so the call does not throw; the failure is only logged, and no
    // cursor may appear below the container.
    h.set("x");
    EXPECT_EQ(h.at(20), std::vector<std::string>{"Failed to update NCS cursor.\n"});
    EXPECT_FALSE(h.exists("/top/ncs_cursor"));
}

} // namespace
} // namespace tollary::plugin::shapewright::testing
