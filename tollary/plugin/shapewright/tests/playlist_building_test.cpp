// Shows, playlists and stories: "msg_playlist_add", "msg_start_load_playlst"
// and "msg_story_add" in the old and the new structure.

#include <gtest/gtest.h>

#include "newsroom_host.hpp"

namespace tollary::plugin::shapewright::testing {
namespace {

// A built device: connect (cg_root /cg, building on, protected playlists,
// the old structure unless `values` say otherwise), device add and the
// device configuration of playlist `id`.
void set_up(newsroom_host& h, std::string const& device, fields values = {}, std::string const& type = "cg",
            std::string const& drive = "P", std::string const& directory = "NEWS", std::string const& id = "1") {
    // The defaults fix the definition path: with drive P and directory NEWS a CG device resolves
    // /cg/P/NEWS.show, the path the tests below read back.
    fields connect{{"cg_root", "/cg"}, {"build_playlist", "true"}, {"protect_playlist", "true"},
                   {"use_old_show_structure", "true"}};
    // A value with the name of a default overwrites it in place, so the message never carries a
    // default and its override side by side: {"protect_playlist", "false"} changes the third pair,
    // while "use_page_number_prefix" matches nothing and is appended.
    for (auto const& v : values) {
        bool replaced = false;
        // The comma keeps both assignments under the one if; a semicolon in its place would set
        // replaced on each pass and lose the settings that have no default.
        for (auto& c : connect)
            if (c.first == v.first) c.second = v.second, replaced = true;
        if (!replaced) connect.push_back(v);
    }
    // Each send runs the engine for a second before it returns, so the three messages are handled
    // in this order and the device is known before its settings and its playlist arrive.
    h.send("msg_device_add", device, {{"device_type", type}});
    h.send("connect", device, connect);
    h.send("msg_device_config_add", device, {{"playlist_id", id}, {"drive", drive}, {"directory", directory}});
}

// Expects set_up to have run for the same device and id. It sends no "msg_end_load_playlst", so
// the playlist stays in its loading state afterwards, and stories sent next arrive during the
// load. Tests that need the state after a load must change it themselves.
void load(newsroom_host& h, std::string const& device, std::string const& id = "1",
          std::string const& name = "Evening") {
    h.send("msg_playlist_add", device, {{"playlist_id", id}, {"playlist_name", name}});
    // The show and the playlist are built by this second message; failures of the build are
    // therefore logged under "msg_start_load_playlst", while the message before it brings the
    // name.
    h.send("msg_start_load_playlst", device, {{"playlist_id", id}});
}

// A previous id of "0" means the front of the playlist. The field text may hold markup such as "<f
// id=page-number>A5</f>"; message() escapes it, so it reaches the parser as text and not as child
// elements. An empty name or field text is still sent, as an empty field.
void story(newsroom_host& h, std::string const& device, std::string const& id, std::string const& previous,
           std::string const& name = "", std::string const& field_text = "", std::string const& playlist = "1") {
    h.send("msg_story_add", device,
           {{"playlist_id", playlist}, {"story_id", id}, {"prev_story_id", previous}, {"story_name", name},
            {"field_text", field_text}});
}

// Reads the story ids in document order by going through the entry names. Siblings with the same
// entry name share one path, so for them the same lookup is repeated: the number of results is
// right, but the second sibling's own attribute is not checked.
std::vector<std::string> ids(newsroom_host& h, std::string const& path) {
    std::vector<std::string> out;
    for (auto const& name : h.children(path)) out.push_back(h.attribute(path + "/" + name, "story_id"));
    return out;
}

// Looks at the parser's lines of level 20 since the last clear(), or since the start of the host.
// The front() is evaluated just when the expectation fails, that is when there is a line to show,
// so an empty list does no harm.
void expect_no_failure(newsroom_host& h) { EXPECT_TRUE(h.at(20).empty()) << h.at(20).front(); }

// Covers both ways to a show: the first load finds no definition and creates one, the second
// playlist has the same drive and directory and must end up in the same show.
TEST(playlist_building, a_first_load_makes_the_show_and_a_second_one_finds_it) {
    newsroom_host h;
    set_up(h, "CG1");
    load(h, "CG1");
    expect_no_failure(h);
    std::string const show = h.text("/cg/P/NEWS.show");
    // An rfind that may match at position 0 alone is a test for the prefix. It has to be an
    // ASSERT, because substr(15) below throws on a text shorter than the 15 characters of
    // "/storage/shows/".
    ASSERT_EQ(show.rfind("/storage/shows/", 0), 0u) << show;
    std::string const id = show.substr(15);
    EXPECT_EQ(h.children("/storage/shows"), std::vector<std::string>{id});
    // The show holds exactly these two entries, and element_path is a text that points to its
    // sibling; the parser follows that text, as the test with /shows/s/list shows.
    EXPECT_EQ(h.children(show), (std::vector<std::string>{"elements", "element_path"}));
    EXPECT_EQ(h.text(show + "/element_path"), show + "/elements");

    playlist_context_impl const c = h.playlist("CG1", "1");
    EXPECT_EQ(c.show_element_path, show + "/elements");
    EXPECT_EQ(c.playlist_path, show + "/elements/1");
    // Both flags are still set because load() leaves the load open.
    EXPECT_TRUE(c.loading_playlist && c.adding_playlist);
    EXPECT_EQ(c.playlist_name, "Evening");
    std::string const group = show + "/elements/1";
    using shape_t = std::map<std::string, std::string>;
    // The whole attribute map is compared, so an extra attribute fails the test as well as a
    // missing one. The groupstatus comes from protect_playlist, which set_up turns on.
    EXPECT_EQ(h.shape(group), (shape_t{{"<tag>", "group"}, {"name", "1"}, {"playlist_id", "1"},
                                       {"description", "Evening"}, {"groupstatus", "1"}, {"presentation", "group"}}));
    EXPECT_TRUE(h.children(group).empty());

    // The second playlist resolves to /cg/P/NEWS.show too, so no second show may appear. Its group
    // goes in front of the first one, hence the order "2", "1".
    h.send("msg_device_config_add", "CG1", {{"playlist_id", "2"}, {"drive", "P"}, {"directory", "NEWS"}});
    load(h, "CG1", "2", "Late");
    EXPECT_EQ(h.children("/storage/shows"), std::vector<std::string>{id});
    EXPECT_EQ(h.children(show + "/elements"), (std::vector<std::string>{"2", "1"}));
}

// "P" becomes a directory step of its own, whereas "P2" and an empty drive are dropped from the
// path without a failure. Each case needs its own host, since a definition left by one would be
// found by the next.
TEST(playlist_building, the_drive_is_in_the_definition_path_only_when_one_character_long) {
    for (auto const& [drive, path] : std::vector<std::pair<std::string, std::string>>{
             {"P", "/cg/P/NEWS.show"}, {"P2", "/cg/NEWS.show"}, {"", "/cg/NEWS.show"}}) {
        SCOPED_TRACE(drive);
        newsroom_host h;
        set_up(h, "CG1", {}, "cg", drive);
        load(h, "CG1");
        expect_no_failure(h);
        EXPECT_EQ(h.text(path).rfind("/storage/shows/", 0), 0u);
    }
}

TEST(playlist_building, without_protection_the_group_has_no_groupstatus) {
    newsroom_host h;
    set_up(h, "CG1", {{"protect_playlist", "false"}});
    load(h, "CG1");
    std::string const group = h.playlist("CG1", "1").playlist_path;
    EXPECT_EQ(h.attribute(group, "groupstatus"), "");
    EXPECT_EQ(h.attribute(group, "presentation"), "group");
}

// Groups are matched by their playlist_id and not by their name: "stray" carries id 1 and goes
// together with the group "1", while "other" with id 2 and the template without an id stay in
// their order.
TEST(playlist_building, a_reload_replaces_every_group_of_the_playlist_by_one_in_front) {
    newsroom_host h;
    set_up(h, "CG1");
    load(h, "CG1");
    story(h, "CG1", "S1", "0");
    std::string const elements = h.playlist("CG1", "1").show_element_path;
    h.host.insert(elements, R"(<group name="stray" playlist_id="1"/>)");
    h.host.insert(elements, R"(<group name="other" playlist_id="2"/>)");
    h.host.insert(elements, R"(<element name="template"/>)");
    load(h, "CG1");
    EXPECT_EQ(h.children(elements), (std::vector<std::string>{"1", "other", "template"}));
    // Story S1 went with the old group; in the old structure a reload starts from an empty
    // playlist.
    EXPECT_TRUE(h.children(elements + "/1").empty());
}

// Playlist id "1" and a template entry "1" would share one path below the element list. The
// template gives way and becomes "1_", with its other attributes kept.
TEST(playlist_building, a_template_named_like_the_playlist_is_renamed_in_both_structures) {
    for (std::string const old_structure : {"true", "false"}) {
        SCOPED_TRACE(old_structure);
        newsroom_host h(document(R"(<cg><entry name="NEWS.show">/shows/s</entry></cg>)"
                                 R"(<shows><entry name="s"><entry name="element_path">/shows/s/elements</entry>)"
                                 R"(<entry name="elements"><element name="1" kind="template"/></entry></entry>)"
                                 R"(</shows>)"));
        // The empty drive makes the definition path /cg/NEWS.show, which is the entry the document
        // above provides.
        set_up(h, "CG1", {{"use_old_show_structure", old_structure}}, "cg", "");
        h.clear();
        load(h, "CG1");
        expect_no_failure(h);
        EXPECT_TRUE(h.logged(95, "Warning: Renamed template with id: '1' to '1_', due to name collision with "
                                 "playlist id.\n"));
        EXPECT_EQ(h.attribute("/shows/s/elements/1_", "kind"), "template");
        // The old structure puts the playlist group into the show, in front of the template. The
        // new one stores the playlist elsewhere, so the renamed template is the sole entry, yet
        // the renaming still takes place.
        std::vector<std::string> const expected =
            old_structure == "true" ? std::vector<std::string>{"1", "1_"} : std::vector<std::string>{"1_"};
        EXPECT_EQ(h.children("/shows/s/elements"), expected);
    }
}

// The element_path names /shows/s/list, which the document does not contain; the load creates it
// and puts the group there, so the text of element_path decides and not a fixed entry name.
TEST(playlist_building, an_existing_show_gives_its_element_list_and_master_templates) {
    newsroom_host h(document(R"(<cg><entry name="NEWS.show">/shows/s</entry><entry name="BARE.show">/shows/b</entry>)"
                             R"(</cg><shows><entry name="s"><entry name="element_path">/shows/s/list</entry>)"
                             R"(<entry name="mastertemplates"/></entry><entry name="b"/></shows>)"));
    set_up(h, "CG1", {}, "cg", "");
    load(h, "CG1");
    expect_no_failure(h);
    playlist_context_impl const c = h.playlist("CG1", "1");
    EXPECT_EQ(c.show_element_path, "/shows/s/list");
    // The path ends in a slash, unlike show_element_path, so a template name can be appended
    // directly; code that joins the two paths has to mind the difference.
    EXPECT_EQ(c.master_template_path, "/shows/s/mastertemplates/");
    EXPECT_EQ(c.template_type, "master_template");
    EXPECT_EQ(h.children("/shows/s/list"), std::vector<std::string>{"1"});

    // A show without element_path fails the load; nothing is placed.
    h.clear();
    // This message has no drive field, which gives /cg/BARE.show and from there the show /shows/b.
    h.send("msg_device_config_add", "CG1", {{"playlist_id", "2"}, {"directory", "BARE"}});
    load(h, "CG1", "2");
    EXPECT_EQ(h.at(20), std::vector<std::string>{"Failed to execute task: 'msg_start_load_playlst'. Details: Failed "
                                                 "to build playlist. The show at /shows/b has no element_path.\n"});
    EXPECT_EQ(h.children("/shows/b"), std::vector<std::string>{});
    // A failed load leaves the playlist path empty, which later makes its stories fail instead of
    // landing in a wrong place.
    EXPECT_EQ(h.playlist("CG1", "2").playlist_path, "");
}

// In the new structure the playlist is stored below /storage/playlists and the directory holds a
// ref whose text is the path of that playlist. Both have to be kept in step on each load, in name
// and in description.
TEST(playlist_building, the_new_structure_builds_a_stored_playlist_and_its_directory_reference) {
    newsroom_host h;
    set_up(h, "CG1", {{"use_old_show_structure", "false"}});
    load(h, "CG1", "1", "Evening");
    expect_no_failure(h);
    playlist_context_impl const c = h.playlist("CG1", "1");
    EXPECT_EQ(c.playlist_path, "/storage/playlists/1");
    EXPECT_EQ(h.host.xml("/storage/playlists/1"), R"(<playlist description="Evening" name="1"><elements/></playlist>)");
    using shape_t = std::map<std::string, std::string>;
    EXPECT_EQ(h.shape("/directory/playlists/dm"), (shape_t{{"<tag>", "group"}, {"name", "dm"}, {"protected", "true"},
                                                           {"description", "DM Playlists"}}));
    EXPECT_EQ(h.children("/directory/playlists/dm"), std::vector<std::string>{"1"});
    EXPECT_EQ(h.shape("/directory/playlists/dm/1"),
              (shape_t{{"<tag>", "ref"}, {"name", "1"}, {"description", "Evening"}}));
    EXPECT_EQ(h.text("/directory/playlists/dm/1"), "/storage/playlists/1");
    // The show holds no playlist group.
    EXPECT_TRUE(h.children(c.show_element_path).empty());

    // A reload keeps the playlist and its stories, takes the new name and
    // leaves an unchanged reference text alone.
    story(h, "CG1", "S1", "0");
    // Clearing here limits the check of the level 80 lines below to what the reload causes; the
    // first load did write the reference.
    h.clear();
    load(h, "CG1", "1", "Late");
    EXPECT_EQ(ids(h, "/storage/playlists/1/elements"), std::vector<std::string>{"S1"});
    EXPECT_EQ(h.attribute("/storage/playlists/1", "description"), "Late");
    EXPECT_EQ(h.attribute("/directory/playlists/dm/1", "description"), "Late");
    // all_at takes the lines of every logger, so a change event counts even if it was not logged
    // by the parser.
    for (auto const& line : h.all_at(80))
        EXPECT_EQ(line.find("evnt /directory/playlists/dm/1/"), std::string::npos) << line;

    // A reference that names something else is set right.
    h.host.with_document([](trevo::node const& root) {
        // Edits the tree directly, without a message, so the parser learns of the wrong text no
        // earlier than at the next load.
        tu::set_simple_text(tu::get_entry(root, "/directory/playlists/dm/1"), "/elsewhere");
        return 0;
    });
    load(h, "CG1");
    EXPECT_EQ(h.text("/directory/playlists/dm/1"), "/storage/playlists/1");
}

// The entry "1" has the right name but the tag "entry" instead of "playlist", so it is replaced
// and its child x is gone from the exact XML below. The directory group, in contrast, has the
// expected tag and keeps its own description.
TEST(playlist_building, an_entry_that_is_no_playlist_element_is_replaced) {
    newsroom_host h(document(R"(<storage><playlists><entry name="1"><x/></entry></playlists></storage>)"
                             R"(<directory><playlists><group name="dm" description="mine"/></playlists></directory>)"));
    set_up(h, "CG1", {{"use_old_show_structure", "false"}});
    load(h, "CG1");
    EXPECT_EQ(h.host.xml("/storage/playlists/1"), R"(<playlist description="Evening" name="1"><elements/></playlist>)");
    // An existing directory group is used as it is.
    EXPECT_EQ(h.attribute("/directory/playlists/dm", "description"), "mine");
    EXPECT_EQ(h.text("/directory/playlists/dm/1"), "/storage/playlists/1");
}

// Several devices can share one stored playlist, so a reload may clear just the events whose
// group_name is the loading device. The event of CG2 is inserted between two of CG1: a walk that
// lost its place after the first removal would leave "again" behind. The story S1 itself stays.
TEST(playlist_building, a_reload_in_the_new_structure_removes_only_the_loading_devices_events) {
    newsroom_host h;
    set_up(h, "CG1", {{"use_old_show_structure", "false"}});
    load(h, "CG1");
    story(h, "CG1", "S1", "0");
    h.host.insert("/storage/playlists/1/elements/S1", R"(<element name="mine" group_name="CG1"/>)");
    h.host.insert("/storage/playlists/1/elements/S1", R"(<element name="theirs" group_name="CG2"/>)");
    h.host.insert("/storage/playlists/1/elements/S1", R"(<element name="again" group_name="CG1"/>)");
    load(h, "CG1");
    EXPECT_EQ(h.children("/storage/playlists/1/elements/S1"), std::vector<std::string>{"theirs"});
}

// An empty directory makes the load of a CG device fail, but a video device needs no show and gets
// its playlist without one. Nothing may be created below /cg or /storage/shows.
TEST(playlist_building, a_video_device_needs_no_directory_and_resolves_no_show) {
    newsroom_host h;
    set_up(h, "V1", {}, "video", "", "");
    // connect after the device add asked for the old structure again.
    h.send("connect", "V1", {{"build_playlist", "true"}, {"use_old_show_structure", "false"}});
    load(h, "V1");
    expect_no_failure(h);
    EXPECT_FALSE(h.exists("/cg"));
    EXPECT_FALSE(h.exists("/storage/shows"));
    EXPECT_EQ(h.playlist("V1", "1").playlist_path, "/storage/playlists/1");

    // In the old structure a playlist is a group inside a show, and a video device has none. The
    // load is accepted and marked as running, but no playlist is built and its path stays empty.
    newsroom_host old;
    set_up(old, "V1", {}, "video", "", "");
    load(old, "V1");
    expect_no_failure(old);
    EXPECT_FALSE(old.exists("/storage"));
    EXPECT_EQ(old.playlist("V1", "1").playlist_path, "");
    EXPECT_TRUE(old.playlist("V1", "1").loading_playlist);
}

// Each row must fail in both structures with exactly one line and leave the tree untouched, so the
// parser has to check the id, the directory and the path before it creates the first entry.
TEST(playlist_building, failed_loads_and_refused_ids) {
    struct row {
        std::string what;
        std::string id;
        std::string directory;
        std::string detail;
    };
    std::vector<row> const rows{
        {"empty directory", "1", "", "Failed to build playlist. The directory are empty in the show definition in "
                                     "system.map."},
        {"empty id", "", "NEWS", "Failed to build playlist. The playlist id '' can not name a playlist."},
        {"dot", ".", "NEWS", "Failed to build playlist. The playlist id '.' can not name a playlist."},
        {"dot dot", "..", "NEWS", "Failed to build playlist. The playlist id '..' can not name a playlist."},
        {"directory out of the root", "1", "../../scheduler/x",
         "Failed to build playlist. The show definition path '/cg/P/../../scheduler/x.show' steps out of the cg "
         "root."},
    };
    for (std::string const old_structure : {"true", "false"}) {
        for (auto const& r : rows) {
            SCOPED_TRACE(r.what + " " + old_structure);
            newsroom_host h;
            set_up(h, "CG1", {{"use_old_show_structure", old_structure}}, "cg", "P", r.directory, r.id);
            h.clear();
            load(h, "CG1", r.id);
            // Comparing the complete list also shows that "msg_playlist_add" accepts these ids and
            // that the refusal comes from the start of the load.
            EXPECT_EQ(h.at(20), std::vector<std::string>{"Failed to execute task: 'msg_start_load_playlst'. Details: " +
                                                         r.detail + "\n"});
            for (char const* path : {"/cg", "/storage", "/directory"}) EXPECT_FALSE(h.exists(path)) << path;
            // From /cg/P the two steps up in "../../scheduler/x" lead to the root, so the path
            // would resolve to /scheduler/x.show, inside the engine's own settings.
            EXPECT_FALSE(h.exists("/scheduler/x.show"));
            EXPECT_EQ(h.playlist("CG1", r.id).playlist_path, "");
            // Then stories of it fail too, and change nothing.
            story(h, "CG1", "S1", "0", "", "", r.id);
            EXPECT_FALSE(h.exists("/storage"));
        }
    }
}

// With building off the messages are no failures, but they leave no trace: neither of the flags is
// set, and even the playlist name is not kept.
TEST(playlist_building, a_device_that_does_not_build_accepts_and_ignores) {
    newsroom_host h;
    set_up(h, "CG1", {{"build_playlist", "false"}});
    h.clear();
    load(h, "CG1");
    story(h, "CG1", "S1", "0");
    expect_no_failure(h);
    EXPECT_FALSE(h.exists("/cg"));
    EXPECT_FALSE(h.exists("/storage"));
    playlist_context_impl const c = h.playlist("CG1", "1");
    EXPECT_FALSE(c.adding_playlist || c.loading_playlist);
    EXPECT_EQ(c.playlist_name, "");
}

// The id holds a slash, which would split a path, and characters that need escaping in XML. In an
// entry name the slash becomes "_SLASH_" and the rest stays, while the attributes keep the id
// unchanged.
TEST(playlist_building, hostile_ids_name_one_entry_and_keep_their_text) {
    std::string const id = "a/b&\"c'<";
    for (std::string const old_structure : {"true", "false"}) {
        SCOPED_TRACE(old_structure);
        newsroom_host h;
        set_up(h, "CG1", {{"use_old_show_structure", old_structure}}, "cg", "P", "NEWS", id);
        load(h, "CG1", id, "N & <M>");
        story(h, "CG1", "s/1&\"", "0", "it's <x>", "", id);
        // As a playlist id ".." is refused, but as a story id it is accepted. The story is then
        // listed under its tag "group" and not under "..", and its story_id still holds the
        // original text.
        story(h, "CG1", "..", "s/1&\"", "", "", id);
        expect_no_failure(h);
        std::string const name = "a_SLASH_b&\"c'<";
        playlist_context_impl const c = h.playlist("CG1", id);
        // Old structure: the stories are direct children of the playlist group. New structure:
        // they are one level deeper, in "elements". This is also why playlist_path equals the
        // container in the old structure alone.
        std::string const container = old_structure == "true" ? c.show_element_path + "/" + name
                                                               : "/storage/playlists/" + name + "/elements";
        EXPECT_EQ(c.playlist_path, old_structure == "true" ? container : "/storage/playlists/" + name);
        if (old_structure == "true") EXPECT_EQ(h.attribute(container, "playlist_id"), id);
        else EXPECT_EQ(h.text("/directory/playlists/dm/" + name), "/storage/playlists/" + name);
        EXPECT_EQ(ids(h, container), (std::vector<std::string>{"s/1&\"", ".."}));
        EXPECT_EQ(h.children(container), (std::vector<std::string>{"s_SLASH_1&\"", "group"}));
        EXPECT_EQ(h.attribute(container + "/s_SLASH_1&\"", "description"), "it's <x>");
    }
}

// Two different failures: without a load the playlist has no path at all, and after the group is
// removed the path is known but leads nowhere. The second message therefore names the path.
TEST(playlist_building, stories_before_a_known_playlist_path_fail) {
    newsroom_host h;
    set_up(h, "CG1");
    h.clear();
    story(h, "CG1", "S1", "0");
    EXPECT_EQ(h.at(20), std::vector<std::string>{"Failed to execute task: 'msg_story_add'. Details: Failed to update "
                                                 "playlist. Couldn't obtain playlist node because the playlist path "
                                                 "was empty.\n"});
    load(h, "CG1");
    std::string const path = h.playlist("CG1", "1").playlist_path;
    // Removes the group behind the parser's back; the playlist context still remembers its path,
    // and a story does not build the group anew.
    h.host.with_document([&](trevo::node const& root) {
        trevo::node const group = tu::get_entry(root, path);
        group->parent()->remove_child(group);
        return 0;
    });
    h.clear();
    story(h, "CG1", "S1", "0");
    EXPECT_EQ(h.at(20), std::vector<std::string>{"Failed to execute task: 'msg_story_add'. Details: Failed to update "
                                                 "playlist. Couldn't obtain playlist node with path:" +
                                                 path + "\n"});
}

TEST(playlist_building, story_groups_of_the_old_structure) {
    newsroom_host h;
    // This setting puts the page number and " - " in front of the description. Story S2 has no
    // page number and still gets the separator, so its description is " - Sport".
    set_up(h, "CG1", {{"use_page_number_prefix", "true"}});
    load(h, "CG1");
    std::string const group = h.playlist("CG1", "1").playlist_path;
    // During the load stories are appended in arrival order, whatever
    // their previous id says.
    story(h, "CG1", "S1", "0", "Weather", "<f id=page-number>A5</f>");
    story(h, "CG1", "S2", "0", "Sport", "");
    // The id of the field is matched regardless of case, so PAGE-NUMBER is found as well. S3 names
    // S1 as its previous story but still ends up behind S2, because the load is open.
    story(h, "CG1", "S3", "S1", "News", "<f id=PAGE-NUMBER>7</f>");
    expect_no_failure(h);
    EXPECT_EQ(ids(h, group), (std::vector<std::string>{"S1", "S2", "S3"}));
    using shape_t = std::map<std::string, std::string>;
    EXPECT_EQ(h.shape(group + "/S1"), (shape_t{{"<tag>", "group"}, {"name", "S1"}, {"story_id", "S1"},
                                               {"description", "A5 - Weather"}, {"page_number", "A5"},
                                               {"presentation", "group"}}));
    EXPECT_EQ(h.attribute(group + "/S2", "description"), " - Sport");
    EXPECT_EQ(h.attribute(group + "/S3", "page_number"), "7");

    // Outside the add, each story goes after its previous one, a story of
    // the same id included (no check in the old structure).
    h.with_parser([](shapewright_parser& p) {
        trevo::node const m = tu::xml_to_element(p.document(), message("x", "CG1", {{"playlist_id", "1"}}));
        dmtask t(m);
        // The flag is cleared on the parser's own context. The playlist() helper of the host
        // returns a copy, so a change made there would have no effect.
        p.playlist_context(t)->adding_playlist = false;
        return 0;
    });
    // Starting from S1, S2, S3: S4 with "0" goes to the front, the first S5 goes after S1, and the
    // second S5 goes after S1 again, before the first. S6 names an unknown story, fails and is not
    // added. That leaves S4, S1, S5, S5, S2, S3.
    story(h, "CG1", "S4", "0");
    story(h, "CG1", "S5", "S1");
    story(h, "CG1", "S5", "S1");
    story(h, "CG1", "S6", "nothing");
    EXPECT_EQ(ids(h, group), (std::vector<std::string>{"S4", "S1", "S5", "S5", "S2", "S3"}));
    EXPECT_EQ(h.at(20).back(), "Failed to execute task: 'msg_story_add'. Details: Failed to append node to sequence. "
                               "The node to insert after was not found in sequence.\n");
    EXPECT_EQ(h.attribute(group + "/S1", "description"), "A5 - Weather");
}

// Here the previous id counts even while the load is open: S1, then S1, S2, then S0 in front of
// both. The repeated S2 is recognised in its place and skipped with a line at level 95, not as a
// failure.
TEST(playlist_building, story_groups_of_the_new_structure) {
    newsroom_host h;
    set_up(h, "CG1", {{"use_old_show_structure", "false"}, {"group_instance_type", "story&"},
                      {"iterate_run_group", "true"}});
    load(h, "CG1");
    std::string const elements = "/storage/playlists/1/elements";
    story(h, "CG1", "S1", "0", "Weather", "<f id=page-number>A5</f>");
    story(h, "CG1", "S2", "S1");
    story(h, "CG1", "S0", "0");
    story(h, "CG1", "S2", "S1"); // already after S1: left out
    expect_no_failure(h);
    EXPECT_EQ(ids(h, elements), (std::vector<std::string>{"S0", "S1", "S2"}));
    using shape_t = std::map<std::string, std::string>;
    // The page number is recorded as an attribute, but the description stays "Weather", since
    // use_page_number_prefix is not set here.
    EXPECT_EQ(h.shape(elements + "/S1"), (shape_t{{"<tag>", "group"}, {"name", "S1"}, {"story_id", "S1"},
                                                  {"description", "Weather"}, {"page_number", "A5"},
                                                  {"instance", "story&"}, {"iterate", "run"}}));
    EXPECT_TRUE(h.logged(95, "Ignoring to update sequence with new node: '"));

    // The counterpart without the two settings. The playlist id is the same, so the path in
    // elements is valid for this host too.
    newsroom_host plain;
    set_up(plain, "CG1", {{"use_old_show_structure", "false"}});
    load(plain, "CG1");
    story(plain, "CG1", "S1", "0");
    EXPECT_EQ(plain.attribute(elements + "/S1", "iterate"), "");
    EXPECT_EQ(plain.attribute(elements + "/S1", "instance"), "");
}

// Guards order and completeness for a long load: a story lost, doubled or moved among the thousand
// changes the list of ids.
TEST(playlist_building, a_load_of_a_thousand_stories_places_each_once) {
    for (std::string const old_structure : {"true", "false"}) {
        SCOPED_TRACE(old_structure);
        newsroom_host h;
        set_up(h, "CG1", {{"use_old_show_structure", old_structure}});
        load(h, "CG1");
        // All messages at once: the engine handles them in one pass.
        h.host.with_document([&](trevo::node const& root) {
            trevo::node const messages = tu::get_entry(root, "/messages");
            for (int i = 0; i < 1000; ++i) {
                // The elements are built and scheduled by hand because send() runs the engine for
                // a second per message. Each story names the one before it, S5 for example S4, and
                // S0 names "0", so both structures must arrive at the same order.
                trevo::node const m = tu::xml_to_element(
                    root->get_document(),
                    message("msg_story_add", "CG1",
                            {{"playlist_id", "1"}, {"story_id", "S" + std::to_string(i)},
                             {"prev_story_id", i == 0 ? "0" : "S" + std::to_string(i - 1)}}));
                messages->insert_before(m, trevo::node());
                schedule::item(h.host.engine(), m, h.host.at(h.host.now() + i * 0.001)).schedule();
            }
            return 0;
        });
        // The messages are due a millisecond apart, the last about one second after the first, so
        // five seconds leave ample time to handle them.
        h.host.run_for(5);
        expect_no_failure(h);
        playlist_context_impl const c = h.playlist("CG1", "1");
        std::vector<std::string> expected;
        for (int i = 0; i < 1000; ++i) expected.push_back("S" + std::to_string(i));
        EXPECT_EQ(ids(h, old_structure == "true" ? c.playlist_path : c.playlist_path + "/elements"), expected);
    }
}

} // namespace
} // namespace tollary::plugin::shapewright::testing
