// The lifecycle of a loaded playlist: the end of the load, story update,
// move and delete, the playlist's delete and its reservation.

#include <gtest/gtest.h>

#include "newsroom_steps.hpp"
#include "sequencer/sequencer_impl.hpp"

namespace tollary::plugin::shapewright::testing {
namespace {

// Tests append the device name, an underscore and the playlist id, so playlist 1 on CG1 is kept
// under CG1_1, with a child such as loading_playlist, playlist_path or reserved whose text is the
// stored value.
std::string const stored = "/scheduler/shapewright/playlist_contexts/";

// Every helper works on playlist 1 of the one device CG1, which the constructor sets up with the
// given settings and type. The body goes into the document that the base is built from, so a
// test's own logic is in the tree before the device exists.
struct lifecycle_host : newsroom_host {
    explicit lifecycle_host(fields settings = {}, std::string const& type = "cg", std::string const& body = "")
        : newsroom_host(document(body)) {
        set_up_device(*this, "CG1", settings, type);
    }
    // The context is fetched on each call because a load fills the path and a delete empties it.
    // In the old structure stories lie right below the playlist path; in the new one
    // /storage/playlists/1 gives /storage/playlists/1/elements.
    std::string container() {
        playlist_context_impl const c = playlist("CG1", "1");
        return c.playlist_path + (device("CG1").use_old_show_structure ? "" : "/elements");
    }
    // The ids come out in document order, so a test can compare the result with the expected
    // sequence of stories and catch a wrong position as well as a missing story.
    std::vector<std::string> story_ids() {
        std::vector<std::string> out;
        std::string const k = container();
        for (auto const& name : children(k)) out.push_back(attribute(k + "/" + name, "story_id"));
        return out;
    }
    void story_message(std::string const& cmd, fields values) {
        // The list was taken by value, so adding the playlist id here leaves the caller's fields
        // as they were.
        values.insert(values.begin(), {"playlist_id", "1"});
        send(cmd, "CG1", values);
    }
};

// -- the end of a load ------------------------------------------------------------------

TEST(end_load, starts_the_watches_of_an_added_playlist_and_stores_the_context) {
    // These two settings are what a cg device is given here to get both monitors: one status watch
    // and one pretime start.
    lifecycle_host h(fields{{"status_port", "7000"}, {"pretime_auto_startup", "true"}});
    start_load(h, "CG1");
    // The path is read before the end of the load, so the watch and the stored context are
    // compared with the path that the start of the load chose.
    std::string const path = h.playlist("CG1", "1").playlist_path;
    end_load(h, "CG1");
    expect_no_failure(h);
    auto const watch = h.seen("healthboard");
    ASSERT_EQ(watch.size(), 1u);
    EXPECT_EQ(watch[0].at("playlist_path"), path);
    EXPECT_EQ(watch[0].at("device_name"), "CG1");
    auto const pretime = h.seen("pretime");
    ASSERT_EQ(pretime.size(), 1u);
    EXPECT_EQ(pretime[0].at("action"), "start");
    playlist_context_impl const c = h.playlist("CG1", "1");
    // Both flags must drop in the live context and in its stored copy, which is checked next.
    EXPECT_FALSE(c.loading_playlist || c.adding_playlist);
    EXPECT_EQ(h.text(stored + "CG1_1/loading_playlist"), "false");
    EXPECT_EQ(h.text(stored + "CG1_1/adding_playlist"), "false");
    EXPECT_EQ(h.text(stored + "CG1_1/playlist_path"), path);

    // A reload that was not announced starts nothing.
    h.send("msg_start_load_playlst", "CG1", {{"playlist_id", "1"}});
    end_load(h, "CG1");
    // The host's records add up over the whole test, so a count that is still 1 means the second
    // load started no further watch.
    EXPECT_EQ(h.seen("healthboard").size(), 1u);
    EXPECT_EQ(h.seen("pretime").size(), 1u);
}

// No settings are given at all: the video type alone brings the status watch, while pretime stays
// off without its own setting.
TEST(end_load, a_video_device_always_gets_its_status_watch) {
    lifecycle_host h({}, "video");
    start_load(h, "CG1");
    end_load(h, "CG1");
    EXPECT_EQ(h.seen("healthboard").size(), 1u);
    EXPECT_TRUE(h.seen("pretime").empty());
    // Building off: the end of a load changes nothing.
    lifecycle_host off(fields{{"build_playlist", "false"}});
    // No load was started here, and the end of one must not leave a stored context behind either.
    end_load(off, "CG1");
    EXPECT_FALSE(off.exists(stored + "CG1_1"));
}

// The probe in the show's init logic leaves one record per run, which makes the number of show
// set-ups countable.
TEST(end_load, a_reserved_playlist_sets_up_its_show_again) {
    lifecycle_host h(fields{{"autocue_on_reserve_playlist", "true"}}, "cg",
                     R"(<logic><entry name="show"><entry name="init"><varprobe name="probe" vars="show_path"/>)"
                     R"(</entry></entry></logic>)");
    start_load(h, "CG1");
    // The reservation comes in the middle of the load and runs init once; the end of the load must
    // run it a second time.
    h.send("reserve_accept", "CG1", {{"playlist_id", "1"}});
    EXPECT_EQ(probe_seen(h, "/logic/show/init/probe").size(), 1u);
    // This empties the message log but not the probe's records, so the count below goes from 1 to
    // 2 instead of starting over.
    h.clear();
    end_load(h, "CG1");
    EXPECT_EQ(probe_seen(h, "/logic/show/init/probe").size(), 2u);
    // The autocue ran and said why it cued nothing.
    EXPECT_EQ(h.at(20), std::vector<std::string>{
                            "Couldn't autocue element: {playlist_id: '', story_id: '', event_id: ''}.\n"});
}

// -- stories ------------------------------------------------------------------------------

TEST(story_update, writes_name_page_and_description) {
    lifecycle_host h(fields{{"use_page_number_prefix", "true"}});
    start_load(h, "CG1");
    add_story(h, "CG1", "S1", "0");
    std::string const s = h.container() + "/S1";
    // The page number is taken out of the field text and put before the name: 12 and Weather
    // become "12 - Weather".
    h.story_message("msg_story_update", {{"story_id", "S1"}, {"story_name", "Weather"},
                                         {"field_text", "<f id=page-number>12</f>"}});
    expect_no_failure(h);
    EXPECT_EQ(h.attribute(s, "description"), "12 - Weather");
    EXPECT_EQ(h.attribute(s, "page_number"), "12");
    // Without field text the page number becomes empty rather than keeping the 12, and the
    // separator is still written, hence the leading blank in " - Sport".
    h.story_message("msg_story_update", {{"story_id", "S1"}, {"story_name", "Sport"}});
    EXPECT_EQ(h.attribute(s, "description"), " - Sport");
    EXPECT_EQ(h.attribute(s, "page_number"), "");
    // An update rewrites the story's node where it stands; a second node would show up here.
    EXPECT_EQ(h.children(h.container()), std::vector<std::string>{"S1"});
    h.clear();
    h.story_message("msg_story_update", {{"story_id", "S9"}});
    EXPECT_EQ(h.at(20), std::vector<std::string>{"Failed to execute task: 'msg_story_update'. Details: Failed to "
                                                 "update playlist. Couldn't obtain story node for the event node to "
                                                 "be updated.\n"});
}

// Both structures are run because the cursor has a different home in each, while the rules for
// moving it are the same.
TEST(story_update, the_air_date_moves_the_ncs_cursor_only_when_it_changes) {
    for (bool old_structure : {true, false}) {
        lifecycle_host h(fields{{"use_ncs_cursor", "true"}, {"use_old_show_structure", old_structure ? "true" : "false"}});
        start_load(h, "CG1");
        add_story(h, "CG1", "S1", "0");
        add_story(h, "CG1", "S2", "S1");
        playlist_context_impl const c = h.playlist("CG1", "1");
        // The 9 characters cut off are the length of "/elements": a show's element list at
        // X/elements gives X/ncs_cursor. In the new structure the cursor lies directly below the
        // playlist.
        std::string const cursor =
            old_structure ? h.playlist("CG1", "1").show_element_path.substr(0, c.show_element_path.size() - 9) +
                                "/ncs_cursor"
                          : c.playlist_path + "/ncs_cursor";
        std::string const s1 = h.container() + "/S1";
        std::string const s2 = h.container() + "/S2";
        // An empty date sends an empty field text, so the message has no air-date field at all.
        auto air = [&](std::string const& story, std::string const& date) {
            h.story_message("msg_story_update",
                            {{"story_id", story}, {"field_text", date.empty() ? "" : "<f id=air-date>" + date + "</f>"}});
        };
        EXPECT_EQ(h.text(cursor), "");
        // S1 had no air date yet, so 10:00 counts as a change and the cursor moves to the story's
        // full path.
        air("S1", "10:00");
        EXPECT_EQ(h.text(cursor), s1);
        EXPECT_EQ(h.attribute(s1, "air_date"), "10:00");
        air("S2", "11:00");
        EXPECT_EQ(h.text(cursor), s2);
        // The same date again: the cursor stays with S2.
        air("S1", "10:00");
        EXPECT_EQ(h.text(cursor), s2);
        // An empty date clears air_date and leaves the cursor.
        air("S2", "");
        EXPECT_EQ(h.attribute(s2, "air_date"), "");
        EXPECT_EQ(h.text(cursor), s2);
        expect_no_failure(h);
    }
    // Without the cursor setting air_date is left alone.
    lifecycle_host h;
    start_load(h, "CG1");
    add_story(h, "CG1", "S1", "0");
    std::string const s1 = h.container() + "/S1";
    // The attribute is planted directly in the document, because without the cursor setting an
    // update does not write it. Still reading 09:00 afterwards shows that it was neither
    // overwritten nor cleared.
    h.host.with_document([&](trevo::node const& root) {
        tu::get_entry(root, s1)->set_attribute("air_date", "09:00");
        return 0;
    });
    h.story_message("msg_story_update", {{"story_id", "S1"}, {"field_text", "<f id=air-date>10:00</f>"}});
    EXPECT_EQ(h.attribute(s1, "air_date"), "09:00");
}

TEST(story_move, places_a_story_after_its_previous_one) {
    lifecycle_host h;
    start_load(h, "CG1");
    for (auto const& [id, previous] : std::vector<std::pair<std::string, std::string>>{
             {"S1", "0"}, {"S2", "S1"}, {"S3", "S2"}})
        add_story(h, "CG1", id, previous);
    end_load(h, "CG1");
    // A previous id of "0" means the front of the playlist, so S1, S2, S3 becomes S3, S1, S2.
    h.story_message("msg_story_move", {{"story_id", "S3"}, {"prev_story_id", "0"}});
    EXPECT_EQ(h.story_ids(), (std::vector<std::string>{"S3", "S1", "S2"}));
    h.story_message("msg_story_move", {{"story_id", "S3"}, {"prev_story_id", "S2"}});
    EXPECT_EQ(h.story_ids(), (std::vector<std::string>{"S1", "S2", "S3"}));
    h.clear();
    // S2 already follows S1, so nothing is moved and the reason is logged at level 95 instead of
    // being reported as a failure.
    h.story_message("msg_story_move", {{"story_id", "S2"}, {"prev_story_id", "S1"}});
    EXPECT_EQ(h.story_ids(), (std::vector<std::string>{"S1", "S2", "S3"}));
    EXPECT_TRUE(h.logged(95, "because it already exists in the right sequence position.\n"));
    // The two messages fail at different look-ups, first the story to be moved and then the one to
    // insert after, and each has its own text.
    h.story_message("msg_story_move", {{"story_id", "S9"}, {"prev_story_id", "0"}});
    h.story_message("msg_story_move", {{"story_id", "S1"}, {"prev_story_id", "S9"}});
    EXPECT_EQ(h.at(20), (std::vector<std::string>{
                            "Failed to execute task: 'msg_story_move'. Details: Failed to update playlist. Couldn't "
                            "obtain story node to be moved.\n",
                            "Failed to execute task: 'msg_story_move'. Details: Failed to append node to sequence. "
                            "The node to insert after was not found in sequence.\n"}));
    // A move whose target is unknown must leave the story where it was; S1 may not get lost on the
    // way.
    EXPECT_EQ(h.story_ids(), (std::vector<std::string>{"S1", "S2", "S3"}));
}

TEST(story_delete, removes_the_story_with_its_events_and_is_silent_the_second_time) {
    lifecycle_host h;
    start_load(h, "CG1");
    add_story(h, "CG1", "S1", "0");
    add_story(h, "CG1", "S2", "S1");
    // The event gives S1 content, so the delete has to take away a story that is not empty.
    add_event(h, "CG1", {.story = "S1"});
    h.clear();
    h.story_message("msg_story_delete", {{"story_id", "S1"}});
    EXPECT_EQ(h.story_ids(), std::vector<std::string>{"S2"});
    // Unlike an update or a move, a delete of an unknown story is no failure: the story is gone
    // either way.
    h.story_message("msg_story_delete", {{"story_id", "S1"}});
    EXPECT_EQ(h.story_ids(), std::vector<std::string>{"S2"});
    expect_no_failure(h);
}

// -- the playlist ---------------------------------------------------------------------------

TEST(playlist_delete, the_new_structure_removes_the_playlist_and_its_directory_entry) {
    lifecycle_host h(fields{{"use_old_show_structure", "false"}, {"pretime_auto_startup", "true"}});
    start_load(h, "CG1");
    add_story(h, "CG1", "S1", "0");
    end_load(h, "CG1");
    // A second directory entry is added by hand, so the test can tell removing the playlist's own
    // entry from emptying the whole list.
    h.host.insert("/directory/playlists/dm", R"(<ref name="2">/storage/playlists/2</ref>)");
    h.send("msg_playlist_delete", "CG1", {{"playlist_id", "1"}});
    expect_no_failure(h);
    EXPECT_FALSE(h.exists("/storage/playlists/1"));
    EXPECT_EQ(h.children("/directory/playlists/dm"), std::vector<std::string>{"2"});
    // The context can still be asked for after the delete, but its path is empty, and that is what
    // the later story message trips over.
    EXPECT_EQ(h.playlist("CG1", "1").playlist_path, "");
    auto const pretime = h.seen("pretime");
    ASSERT_EQ(pretime.size(), 2u);
    EXPECT_EQ(pretime[1].at("action"), "stop");
    // The stop item still names the old path although the context has lost it, so the path has to
    // be picked up before it is cleared.
    EXPECT_EQ(pretime[1].at("playlist_path"), "/storage/playlists/1");
    // Later story messages fail until the playlist is loaded again.
    h.clear();
    add_story(h, "CG1", "S2", "0");
    EXPECT_EQ(h.at(20), std::vector<std::string>{"Failed to execute task: 'msg_story_add'. Details: Failed to update "
                                                 "playlist. Couldn't obtain playlist node because the playlist path "
                                                 "was empty.\n"});
    // A second delete finds nothing and only stops the monitor again.
    h.send("msg_playlist_delete", "CG1", {{"playlist_id", "1"}});
    // Two items from before and one new stop make 3, as clearing the log does not reset these
    // records.
    EXPECT_EQ(h.seen("pretime").size(), 3u);
    EXPECT_TRUE(h.exists("/storage/playlists"));
}

TEST(playlist_delete, the_old_structure_keeps_the_group_with_keep_playlist_on_monitor_off) {
    for (bool keep : {true, false}) {
        lifecycle_host h(fields{{"keep_playlist_on_monitor_off", keep ? "true" : "false"}});
        start_load(h, "CG1");
        end_load(h, "CG1");
        // The path must be saved now, since the delete empties it in the context whether or not
        // the group is kept.
        std::string const path = h.playlist("CG1", "1").playlist_path;
        h.send("msg_playlist_delete", "CG1", {{"playlist_id", "1"}});
        expect_no_failure(h);
        EXPECT_EQ(h.exists(path), keep);
        EXPECT_EQ(h.playlist("CG1", "1").playlist_path, "");
        EXPECT_FALSE(h.exists("/directory"));
    }
}

TEST(playlist_delete, a_playlist_that_was_never_built_leaves_the_tree_alone) {
    // The id ".." is refused by the load: no path is known, so the delete
    // has nothing to remove (the empty path would name the root element).
    for (std::string const id : {"..", "7"}) {
        lifecycle_host h(fields{{"use_old_show_structure", "false"}});
        // Playlist 1 is loaded as a bystander that a delete of the wrong node could hit.
        start_load(h, "CG1");
        // Only ".." goes through configuration, add and load; "7" is first heard of in the delete
        // itself.
        if (id == "..") {
            h.send("msg_device_config_add", "CG1", {{"playlist_id", id}, {"drive", "P"}, {"directory", "NEWS"}});
            h.send("msg_playlist_add", "CG1", {{"playlist_id", id}, {"playlist_name", "x"}});
            h.send("msg_start_load_playlst", "CG1", {{"playlist_id", id}});
        }
        h.send("msg_playlist_delete", "CG1", {{"playlist_id", id}});
        EXPECT_TRUE(h.exists("/storage/playlists/1")) << id;
        EXPECT_TRUE(h.exists("/scheduler/shapewright")) << id;
        EXPECT_TRUE(h.exists("/messages")) << id;
    }
}

// Building is switched off, so the reservation is kept even for a playlist that has no nodes in
// the tree.
TEST(reservation, is_stored_and_survives_an_engine_reset) {
    lifecycle_host h(fields{{"build_playlist", "false"}}, "cg",
                     R"(<logic><entry name="show"><entry name="init"/></entry></logic>)");
    h.send("reserve_accept", "CG1", {{"playlist_id", "1"}});
    expect_no_failure(h);
    EXPECT_EQ(h.text(stored + "CG1_1/reserved"), "true");
    // The engine is reset and initialised again between the two reads, and the reserved flag must
    // still be true afterwards.
    h.host.with_document([&](trevo::node const&) {
        h.host.engine().reset();
        h.host.engine().impl().ensure_initialized();
        return 0;
    });
    h.host.run_for(1);
    EXPECT_TRUE(h.playlist("CG1", "1").reserved);
    h.send("playlist_unreserve", "CG1", {{"playlist_id", "1"}});
    EXPECT_FALSE(h.playlist("CG1", "1").reserved);
    // Releasing the playlist has to reach the stored copy too, which goes from "true" back to
    // "false".
    EXPECT_EQ(h.text(stored + "CG1_1/reserved"), "false");
}

} // namespace
} // namespace tollary::plugin::shapewright::testing
