// "msg_event_add" and "msg_event_update" keeping event elements current;
// "msg_event_delete" and "msg_event_channel".

#include <gtest/gtest.h>

#include "newsroom_steps.hpp"

namespace tollary::plugin::shapewright::testing {
namespace {

using shape_t = std::map<std::string, std::string>;

// CG1 with the settings; playlist 1 loaded (the load ended unless
// `loading`), story S1.
struct events_host : newsroom_host {
    // The path of story S1, set once the device and the playlist exist. The tests build their
    // event paths from it.
    std::string story;
    // The steps have to run in this order: the device first, then the load, then the story inside
    // it. By default the load is ended, so a test starts with a settled playlist; `loading` leaves
    // it open for tests of what a load changes.
    explicit events_host(fields settings = {}, bool loading = false, std::string const& type = "cg") {
        set_up_device(*this, "CG1", settings, type);
        start_load(*this, "CG1");
        add_story(*this, "CG1", "S1", "0");
        if (!loading) end_load(*this, "CG1");
        playlist_context_impl const c = playlist("CG1", "1");
        // In the old structure stories lie directly under the playlist, in the new one under
        // "elements". The device is asked and not the settings argument, because that argument may
        // leave the setting out.
        story = c.playlist_path + (device("CG1").use_old_show_structure ? "" : "/elements") + "/S1";
    }
    // The event ids of the story, in order.
    std::vector<std::string> events() {
        std::vector<std::string> out;
        // Each child is looked up again by its name, so the names within a story have to differ
        // for this list to be right.
        for (auto const& name : children(story)) out.push_back(attribute(story + "/" + name, "event_id"));
        return out;
    }
    // Marks a node so a test can tell it was kept (not rebuilt).
    void mark(std::string const& path) {
        // Only the test writes this attribute, so it survives an update in place and is gone from
        // a node that was built anew.
        host.with_document([&](trevo::node const& root) {
            tu::get_entry(root, path)->set_attribute("marked", "yes");
            return 0;
        });
    }
};

TEST(event_add, places_events_by_their_previous_event_and_appends_during_a_load) {
    {
        events_host h({}, true);
        add_event(h, "CG1", {.id = "E1", .previous = "0", .callup = "A"});
        add_event(h, "CG1", {.id = "E2", .previous = "X", .callup = "B"});
        add_event(h, "CG1", {.id = "E3", .previous = "0", .callup = "C"});
        expect_no_failure(h);
        // During a load of the old structure the previous event is not looked at: E3 asks for the
        // front and still comes last, and the unknown "X" of E2 is no failure.
        EXPECT_EQ(h.events(), (std::vector<std::string>{"E1", "E2", "E3"}));
        // No group_name in the old structure.
        EXPECT_EQ(h.attribute(h.story + "/A", "group_name"), "");
        end_load(h, "CG1");
        add_event(h, "CG1", {.id = "E4", .previous = "0", .callup = "D"});
        add_event(h, "CG1", {.id = "E5", .previous = "E2", .callup = "F"});
        expect_no_failure(h);
        // Once the load has ended, the previous event counts. "0" puts E4 at the front, and E5
        // goes directly after E2 and so before E3.
        EXPECT_EQ(h.events(), (std::vector<std::string>{"E4", "E1", "E2", "E5", "E3"}));
        h.clear();
        add_event(h, "CG1", {.id = "E6", .previous = "nothing", .callup = "G"});
        EXPECT_EQ(h.at(20), std::vector<std::string>{"Failed to execute task: 'msg_event_add'. Details: Failed to "
                                                     "append node to sequence. The node to insert after was not "
                                                     "found in sequence.\n"});
        // The failed event G is not left in the story: the count stays at the five from before.
        EXPECT_EQ(h.events().size(), 5u);
    }
    {
        // The new structure places every event and names its device.
        events_host h(fields{{"use_old_show_structure", "false"}}, true);
        add_event(h, "CG1", {.id = "E1", .previous = "0", .callup = "A"});
        add_event(h, "CG1", {.id = "E2", .previous = "0", .callup = "B"});
        expect_no_failure(h);
        // Here the load is still open as well, but "0" already means the front, so the later E2
        // stands before E1.
        EXPECT_EQ(h.events(), (std::vector<std::string>{"E2", "E1"}));
        EXPECT_EQ(h.attribute(h.story + "/A", "group_name"), "CG1");
    }
}

TEST(event_add, an_existing_event_is_updated_and_a_colliding_name_moves_aside) {
    events_host h;
    // This child has the name but no event_id, so it is not the event being added, only something
    // in the way of its name.
    h.host.insert(h.story, R"(<entry name="C1" kind="older"/>)");
    add_event(h, "CG1", {.id = "E1", .callup = "C1", .data = {"A"}});
    // The newcomer gets the name it asked for, and the older child is renamed with a trailing
    // underscore.
    EXPECT_EQ(h.children(h.story), (std::vector<std::string>{"C1", "C1_"}));
    EXPECT_EQ(h.attribute(h.story + "/C1_", "kind"), "older");
    EXPECT_EQ(h.attribute(h.story + "/C1", "event_id"), "E1");

    h.clear();
    add_event(h, "CG1", {.id = "E1", .callup = "C1", .data = {"B"}});
    expect_no_failure(h);
    EXPECT_TRUE(h.logged(95, "Doing a 'msg_event_update' in place of an 'msg_event_add' operation since the event "
                             "already  existed.\n"));
    // Had the second add built another element, the first would have moved aside again and there
    // would be three children.
    EXPECT_EQ(h.children(h.story), (std::vector<std::string>{"C1", "C1_"}));
    EXPECT_EQ(h.attribute(h.story + "/C1", "description"), "B");

    // A missing story: the add fails and nothing is built.
    h.clear();
    add_event(h, "CG1", {.story = "S9"});
    EXPECT_EQ(h.at(20), std::vector<std::string>{"Failed to execute task: 'msg_event_add'. Details: Failed to build "
                                                 "playlist. Couldn't obtain story node to be updated with a new "
                                                 "event.\n"});
}

TEST(event_add, building_off_does_nothing) {
    events_host h(fields{{"build_playlist", "false"}});
    h.clear();
    add_event(h, "CG1", {});
    update_event(h, "CG1", {});
    // S9 does not exist. With building on, this would fail for the missing story, so the silence
    // shows that the handler leaves before it looks anything up.
    h.send("msg_event_delete", "CG1", {{"playlist_id", "1"}, {"story_id", "S9"}, {"event_id", "E1"}});
    h.send("msg_event_channel", "CG1", {{"playlist_id", "1"}, {"story_id", "S9"}, {"event_id", "E1"}});
    expect_no_failure(h);
}

TEST(event_add, refreshes_the_pretime_story_with_pretime_auto_update) {
    events_host h(fields{{"pretime_auto_update", "true"}});
    std::string const path = h.playlist("CG1", "1").playlist_path;
    add_event(h, "CG1", {.data = {"A"}});
    update_event(h, "CG1", {.data = {"B"}});
    auto const seen = h.seen("pretime");
    // The add and the update each send one refresh. ASSERT stops the test here if the count is
    // wrong.
    ASSERT_EQ(seen.size(), 2u);
    for (auto const& s : seen) {
        EXPECT_EQ(s.at("action"), "refresh_story");
        EXPECT_EQ(s.at("playlist_path"), path);
        EXPECT_EQ(s.at("story_path"), h.story);
    }
}

// -- template updates ------------------------------------------------------------------

TEST(event_update, an_unchanged_update_marks_incomplete_and_completes_again_but_keeps_the_data) {
    events_host h;
    add_event(h, "CG1", {.data = {"A", "B"}});
    // C1 is the name the step helper gives an event when the test names none; many paths below
    // rely on it.
    std::string const e = h.story + "/C1";
    // The mark is set on the data sequence and not on the event, because the question is whether
    // the data below it is rebuilt.
    h.mark(e + "/data_sequence");
    // Both attributes are set to values the update has to overwrite. Left as the add wrote them,
    // they could not show that the update touched them.
    h.host.with_document([&](trevo::node const& root) {
        tu::get_entry(root, e)->set_attribute("complete", "true");
        tu::get_entry(root, e + "/data_sequence")->set_attribute("integrated", "no");
        return 0;
    });
    update_event(h, "CG1", {.data = {"A", "B"}});
    expect_no_failure(h);
    EXPECT_EQ(h.attribute(e, "complete"), "false");
    EXPECT_EQ(h.attribute(e + "/data_sequence", "marked"), "yes");
    // The completion ran again: integrated.
    EXPECT_EQ(h.attribute(e + "/data_sequence", "integrated"), "yes");
}

TEST(event_update, changed_values_names_and_templates_update_in_place) {
    events_host h(fields{{"extract_time_info", "true"}, {"use_inews_timeinfo", "true"}, {"timecode_mask", "mm:ss"}});
    // E1 is there to occupy the name "A", which E2 asks for later on.
    add_event(h, "CG1", {.id = "E1", .callup = "A", .data = {"x"}});
    add_event(h, "CG1", {.id = "E2", .previous = "E1", .callup = "C1", .data = {"A|0:10-0:20", "B"}});
    std::string const e = h.story + "/C1";
    // The mark shows at the end that even a new name, a new template and new data together leave
    // the same node in place.
    h.mark(e);
    h.host.insert(e, R"(<entry name="layer"/>)");
    h.host.insert(e, R"(<entry name="plexo"/>)");
    // The new name is taken: the older one moves aside.
    update_event(h, "CG1",
                 {.id = "E2", .callup = "A", .template_id = "T2", .data = {"A|0:10-0:40", "C & D"}});
    expect_no_failure(h);
    // The node of E1 has become "A_" and that of E2 is now "A". Both keep their places, since only
    // names change.
    EXPECT_EQ(h.children(h.story), (std::vector<std::string>{"A_", "A"}));
    std::string const u = h.story + "/A";
    EXPECT_EQ(h.attribute(u, "marked"), "yes");
    // The fields are joined with a slash after the time part is cut off: "A|0:10-0:40" gives "A",
    // and with the second field that makes "A/C & D".
    EXPECT_EQ(h.attribute(u, "description"), "A/C & D");
    EXPECT_EQ(h.attribute(u, "time"), "0:10-0:40");
    // The mask mm:ss reads "0:10" as 0 minutes and 10 seconds, which is written out in full as
    // 00:00:10:00.
    EXPECT_EQ(h.attribute(u, "timecode"), "00:00:10:00");
    // The duration is the end minus the start: 0:40 less 0:10 is 30 seconds. The earlier 0:20
    // would have given 10.
    EXPECT_EQ(h.attribute(u, "take_duration"), "30");
    EXPECT_EQ(h.attribute(u, "template"), "T2");
    EXPECT_EQ(h.attribute(u, "ext_template"), "T2");
    EXPECT_EQ(h.text(u + "/template"), "T2");
    EXPECT_EQ(h.children(u + "/data_sequence"), (std::vector<std::string>{"item", "item#2"}));
    EXPECT_EQ(h.text(u + "/data_sequence/item#2"), "C & D");
    // data, layer and plexo went with the old template; the completion made data anew.
    EXPECT_FALSE(h.exists(u + "/layer"));
    EXPECT_FALSE(h.exists(u + "/plexo"));
    EXPECT_EQ(h.attribute(u + "/data_sequence", "integrated"), "yes");
}

TEST(event_update, zero_timecodes_clear_the_timecode_when_ignored) {
    for (bool ignore : {true, false}) {
        events_host h(fields{{"extract_time_info", "true"},
                       {"use_inews_timeinfo", "true"},
                       {"ignore_zero_timecodes", ignore ? "true" : "false"}});
        add_event(h, "CG1", {.data = {"A|00:00:01:00"}});
        std::string const e = h.story + "/C1";
        EXPECT_EQ(h.attribute(e, "timecode"), "00:00:01:00");
        update_event(h, "CG1", {.data = {"A|00:00:00:00"}});
        // When zeros are ignored, the update empties the timecode; it does not keep the
        // 00:00:01:00 from before. Otherwise the zeros are written like any other value.
        EXPECT_EQ(h.attribute(e, "timecode"), ignore ? "" : "00:00:00:00");
        // The time attribute holds the text as it came, whichever way the setting stands.
        EXPECT_EQ(h.attribute(e, "time"), "00:00:00:00");
    }
}

TEST(event_update, the_client_product_boundary_rebuilds_in_place) {
    // An event with this template id becomes a reference to a client product; other ids give a
    // graphics element. Crossing that line in either direction needs a different tag, so the node
    // is replaced, while an update on one side keeps it.
    events_host h(fields{{"quenbydata_template_id", "Q"}});
    add_event(h, "CG1", {.id = "E0", .callup = "first", .data = {"x"}});
    // E1 stands between two others, so a rebuilt node that was appended or put first would show in
    // the order.
    add_event(h, "CG1", {.id = "E1", .previous = "E0", .callup = "C1", .data = {"A"}});
    add_event(h, "CG1", {.id = "E2", .previous = "E1", .callup = "last", .data = {"y"}});
    std::string const e = h.story + "/C1";
    // Into a client-product reference.
    update_event(h, "CG1", {.id = "E1", .template_id = "Q", .data = {"X", "ZARNID=9", "ContinueCount=3"}});
    expect_no_failure(h);
    EXPECT_EQ(h.events(), (std::vector<std::string>{"E0", "E1", "E2"}));
    EXPECT_EQ(h.shape(e)["<tag>"], "ref");
    // The number after "ZARNID=" becomes the last part of the path.
    EXPECT_EQ(h.text(e), "/external/quenbydb/elements/9");
    // Still one: updated in place, the fields as they came.
    h.mark(e);
    update_event(h, "CG1", {.id = "E1", .template_id = "Q", .data = {"X", "ZARNID=a&b", "ContinueCount=<2>"}});
    EXPECT_EQ(h.attribute(e, "marked"), "yes");
    // The "&" arrives in the text unchanged. Escaping it by hand before setting the value would
    // show up here as a second escaping.
    EXPECT_EQ(h.text(e), "/external/quenbydb/elements/a&b");
    EXPECT_EQ(h.attribute(e, "continue_count"), "<2>");
    EXPECT_EQ(h.attribute(e, "description"), "X/ZARNID=a&b/ContinueCount=<2>");
    // Two fields: the format error, kept in place.
    update_event(h, "CG1", {.id = "E1", .template_id = "Q", .data = {"X", "ZARNID=9"}});
    EXPECT_EQ(h.attribute(e, "marked"), "yes");
    EXPECT_EQ(h.attribute(e, "external_status"),
              "Unexpected format in quenbydata template with iNews template id: 'Q'.");
    // Description, continue count and text are emptied, so a malformed message leaves nothing of
    // the earlier product beside the error.
    EXPECT_EQ(h.attribute(e, "description"), "");
    EXPECT_EQ(h.attribute(e, "continue_count"), "");
    EXPECT_EQ(h.text(e), "");
    // Three fields are the right number, but the second has no "ZARNID=", so this gives the other
    // error.
    update_event(h, "CG1", {.id = "E1", .template_id = "Q", .data = {"X", "Y", "Z"}});
    EXPECT_EQ(h.attribute(e, "external_status"),
              "Missing ZARN DB ID in quenbydata template with iNews template id: 'Q'.");
    // Out again: a new graphics element in the same place.
    update_event(h, "CG1", {.id = "E1", .template_id = "T5", .data = {"B"}});
    // The malformed updates were reported on the element, in external_status. They do not count as
    // failed tasks, so nothing of them is found here.
    expect_no_failure(h);
    EXPECT_EQ(h.events(), (std::vector<std::string>{"E0", "E1", "E2"}));
    EXPECT_EQ(h.shape(e)["<tag>"], "element");
    // The mark is gone, which shows that this is a new node and not the reference rewritten.
    EXPECT_EQ(h.attribute(e, "marked"), "");
    EXPECT_EQ(h.attribute(e, "ext_template"), "T5");
    EXPECT_EQ(h.attribute(e + "/data_sequence", "integrated"), "yes");
}

TEST(event_update, with_no_client_product_template_the_comparisons_are_plain_text) {
    // An empty setting does not switch the comparison off: an update whose template id is also
    // empty is equal to it and so counts as a client product.
    events_host h(fields{{"quenbydata_template_id", ""}});
    add_event(h, "CG1", {.data = {"A", "ZARNID=5", "ContinueCount=2"}});
    std::string const e = h.story + "/C1";
    // An empty template id against ext_template T1: a client-product reference.
    update_event(h, "CG1", {.template_id = "", .data = {"A", "ZARNID=5", "ContinueCount=2"}});
    EXPECT_EQ(h.shape(e)["<tag>"], "ref");
    EXPECT_EQ(h.text(e), "/external/quenbydb/elements/5");
    // Without ext_template, any template id gives a graphics element.
    update_event(h, "CG1", {.template_id = "T7", .data = {"A"}});
    EXPECT_EQ(h.shape(e)["<tag>"], "element");
    EXPECT_EQ(h.attribute(e, "ext_template"), "T7");
}

TEST(event_update, a_mapped_template_gets_the_quenby_marker_and_loses_it_again) {
    events_host h(fields{{"use_old_show_structure", "false"}, {"EXTIDMAPPING_M1", "77"}});
    // The mapping turns M1 into 77, and this entry supplies the values that the update copies to
    // the element.
    h.host.insert("/external/quenbydb/extid", R"(<entry name="77" plexo_program="P7" continue_count="2"/>)");
    add_event(h, "CG1", {.template_id = "T1", .data = {"A"}});
    std::string const e = h.story + "/C1";
    std::string const show = h.playlist("CG1", "1").show_element_path;
    // T1 has no mapping, so the element starts without the marker, and its later presence is due
    // to the update.
    EXPECT_FALSE(h.exists(e + "/quenby"));
    h.mark(e);
    update_event(h, "CG1", {.template_id = "M1", .data = {"A"}});
    expect_no_failure(h);
    EXPECT_EQ(h.attribute(e, "marked"), "yes");
    EXPECT_TRUE(h.exists(e + "/quenby"));
    // A mapped template makes the templates node itself the reference. An unmapped one gives an
    // entry that holds a ref to the template under the show, as the check for T2 below has it.
    EXPECT_EQ(h.host.xml(e + "/templates"), R"(<ref name="templates">/external/quenbydb/extid/77</ref>)");
    EXPECT_EQ(h.attribute(e, "plexo_program"), "P7");
    // The entry's continue_count arrives under another name, ext_continue_count.
    EXPECT_EQ(h.attribute(e, "ext_continue_count"), "2");
    // T1 must not linger here: with a mapping the template attribute is empty.
    EXPECT_EQ(h.attribute(e, "template"), "");
    update_event(h, "CG1", {.template_id = "T2", .data = {"A"}});
    EXPECT_FALSE(h.exists(e + "/quenby"));
    EXPECT_EQ(h.host.xml(e + "/templates"), "<entry name=\"templates\"><ref>" + show + "/T2</ref></entry>");
    // A rebuilt element stays the device's.
    events_host q(fields{{"use_old_show_structure", "false"}, {"quenbydata_template_id", "Q"}});
    add_event(q, "CG1", {.data = {"A"}});
    update_event(q, "CG1", {.template_id = "Q", .data = {"X", "ZARNID=1", "ContinueCount=1"}});
    // Crossing to template Q builds a new node, so group_name has to be written again; it does not
    // carry over by itself.
    EXPECT_EQ(q.attribute(q.story + "/C1", "group_name"), "CG1");
}

TEST(event_update, a_missing_story_or_event_fails_the_update) {
    for (auto const& type : {"cg", "video"}) {
        events_host h({}, false, type);
        // One real event exists, so S9 and E9 below are missing for their own sake and not because
        // the playlist is empty.
        add_event(h, "CG1", {.data = {"A"}});
        h.clear();
        update_event(h, "CG1", {.story = "S9"});
        update_event(h, "CG1", {.id = "E9"});
        // The story is looked up before the event, and each has its own text. CG and video devices
        // have to give the same two lines.
        EXPECT_EQ(h.at(20),
                  (std::vector<std::string>{"Failed to execute task: 'msg_event_update'. Details: Failed to update "
                                            "playlist. Couldn't obtain story node of the event node to be updated.\n",
                                            "Failed to execute task: 'msg_event_update'. Details: Failed to update "
                                            "playlist. Couldn't obtain event node to be updated.\n"}))
            << type;
    }
}

// -- clip updates -------------------------------------------------------------------------

TEST(event_update, clip_updates_write_the_values_as_they_came) {
    events_host h(fields{{"enforce_uppercase_clipnames", "true"}, {"preferred_channel_seperator", "_"}}, false, "video");
    add_event(h, "CG1", {.data = {"A&B", "2"}});
    // A clip event is an element named "ref", not named after its callup like a graphics event.
    std::string const e = h.story + "/ref";
    shape_t const added = h.shape(e);
    std::string const added_text = h.text(e);
    EXPECT_EQ(added.at("description"), "A&B");
    update_event(h, "CG1", {.data = {"A&B", "2"}});
    expect_no_failure(h);
    // Sending the same values again has to give the same text. An update that escaped the "&"
    // differently from the add would differ here.
    EXPECT_EQ(h.text(e), added_text);
    EXPECT_EQ(h.shape(e).at("description"), "A&B");
    EXPECT_EQ(h.shape(e).at("ext_clip_name"), "A&B");
    EXPECT_EQ(h.shape(e).at("channel_preferred"), "2");

    update_event(h, "CG1", {.data = {"clip#1/a"}});
    // Upper case is applied to the clip name as it came; the attribute keeps "#" and "/" readable.
    EXPECT_EQ(h.attribute(e, "ext_clip_name"), "CLIP#1/A");
    // In the path the same characters are percent-encoded, "#" as %23 and "/" as %2F, so the slash
    // of a clip name does not split the path.
    EXPECT_EQ(h.text(e), "/external/mvcp/clips/CLIP%231%2FA");
    // The update had one field and no separator in it, so the channel "2" from before is removed.
    EXPECT_EQ(h.attribute(e, "channel_preferred"), "");
    update_event(h, "CG1", {.data = {"news01_b", "9"}});
    // "news01_b" is split at the separator "_": the part before it is the clip name in upper case.
    EXPECT_EQ(h.attribute(e, "ext_clip_name"), "NEWS01");
    // The channel from the name wins over the second field "9", and it is not put in upper case.
    EXPECT_EQ(h.attribute(e, "channel_preferred"), "b");

    // An event without children gets the text.
    h.host.with_document([&](trevo::node const& root) {
        // Every child is removed, the text included, so the update finds no text node to change
        // and has to add one.
        trevo::node const n = tu::get_entry(root, e);
        while (n->first_child()) n->remove_child(trevo::node(n->first_child()));
        return 0;
    });
    update_event(h, "CG1", {.data = {"X"}});
    EXPECT_EQ(h.host.xml(e).find(">/external/mvcp/clips/X</ref>") != std::string::npos, true) << h.host.xml(e);
}

// -- CGH updates ----------------------------------------------------------------------------

TEST(event_update, a_cgh_event_is_rebuilt_from_its_template_in_its_place) {
    // The library holds one template, T1, with the placeholder @@@a@@@ that the first data field
    // fills.
    std::string const library =
        R"(<cghlib><entry name="t" externalid="T1" description="D"><group name="top">)"
        R"(<element name="e" description="L"><entry name="templates"><ref>/x</ref></entry><entry name="data">)"
        R"(<entry name="a"><entry name="a" type="text">@@@a@@@</entry></entry></entry></element>)"
        R"(</group></entry></cghlib>)";
    // events_host takes no document, so this test starts from the plain host with the library in
    // it and goes through the setup steps itself.
    newsroom_host h(document(library));
    set_up_device(h, "CG1", {{"cgh_path", "/cghlib"}});
    start_load(h, "CG1");
    add_story(h, "CG1", "S1", "0");
    end_load(h, "CG1");
    std::string const story = h.playlist("CG1", "1").playlist_path + "/S1";
    add_event(h, "CG1", {.id = "E0", .callup = "Z", .template_id = "T1", .data = {"z"}});
    // The event to be updated stands in the middle, so a rebuilt one that lost its place would
    // show in the order.
    add_event(h, "CG1", {.id = "E1", .previous = "E0", .template_id = "T1", .data = {"A"}});
    add_event(h, "CG1", {.id = "E2", .previous = "E1", .callup = "Y", .template_id = "T1", .data = {"y"}});
    update_event(h, "CG1", {.id = "E1", .callup = "C1", .template_id = "T1", .data = {"B"}});
    expect_no_failure(h);
    EXPECT_EQ(h.children(story), (std::vector<std::string>{"Z", "C1", "Y"}));
    // The update starts from the template again. Reusing the built event would not work the same
    // way, since its placeholder has already given way to "A".
    EXPECT_EQ(h.text(story + "/C1/e/data/a/a"), "B");
    // The element's own description and the data are joined with a dash: "L" and "B" give "L-B".
    EXPECT_EQ(h.attribute(story + "/C1/e", "description"), "L-B");
    // The rebuilt group has to name its device again. It does so in the old structure too, where
    // plain graphics elements have no group_name.
    EXPECT_EQ(h.attribute(story + "/C1", "group_name"), "CG1");
    h.clear();
    // T9 is not in the library, so there is nothing to rebuild from and the update fails with the
    // id and the path in its text.
    update_event(h, "CG1", {.id = "E1", .template_id = "T9", .data = {"B"}});
    EXPECT_EQ(h.at(20), std::vector<std::string>{"Failed to execute task: 'msg_event_update'. Details: Couldn't find "
                                                 "cgh template with id: T9 in path: /cghlib\n"});
}

// -- delete and channel -----------------------------------------------------------------------

TEST(event_delete, removes_the_first_event_of_its_id_and_warns_when_it_is_gone) {
    events_host h;
    add_event(h, "CG1", {.id = "E1", .callup = "A"});
    // A second element with the same event id shows that one delete removes one element and no
    // more.
    h.host.insert(h.story, R"(<element name="B" event_id="E1"/>)");
    fields const which{{"playlist_id", "1"}, {"story_id", "S1"}, {"event_id", "E1"}};
    h.clear();
    h.send("msg_event_delete", "CG1", which);
    // The first in story order is gone; B stays although its id matches as well.
    EXPECT_EQ(h.children(h.story), std::vector<std::string>{"B"});
    h.send("msg_event_delete", "CG1", which);
    // The same message once more now finds B as the first match.
    EXPECT_TRUE(h.children(h.story).empty());
    h.send("msg_event_delete", "CG1", which);
    expect_no_failure(h);
    // Deleting an event that is already gone is harmless: the line goes to level 95 and the task
    // does not fail.
    EXPECT_TRUE(h.logged(95, "Warning: Event already deleted.\n"));
    // A missing story, in contrast, is a failure, so the leniency covers only the event itself.
    h.send("msg_event_delete", "CG1", {{"playlist_id", "1"}, {"story_id", "S9"}, {"event_id", "E9"}});
    EXPECT_EQ(h.at(20), std::vector<std::string>{"Failed to execute task: 'msg_event_delete'. Details: Failed to "
                                                 "update playlist. Couldn't obtain story node of the event node to "
                                                 "be deleted.\n"});
}

TEST(event_channel, sets_the_preferred_channel_also_when_empty) {
    events_host h;
    add_event(h, "CG1", {.id = "E1", .callup = "A"});
    h.host.insert(h.story, R"(<element name="B" event_id="E1"/>)");
    h.clear();
    h.send("msg_event_channel", "CG1", {{"playlist_id", "1"}, {"story_id", "S1"}, {"event_id", "E1"}, {"channel", "B"}});
    // Only the first element with the id gets the channel; the next line checks that B is left
    // alone.
    EXPECT_EQ(h.attribute(h.story + "/A", "channel_preferred"), "B");
    EXPECT_EQ(h.attribute(h.story + "/B", "channel_preferred"), "");
    // An empty channel is a value like any other: it overwrites the "B" and is not taken as
    // nothing to do.
    h.send("msg_event_channel", "CG1", {{"playlist_id", "1"}, {"story_id", "S1"}, {"event_id", "E1"}, {"channel", ""}});
    EXPECT_EQ(h.attribute(h.story + "/A", "channel_preferred"), "");
    EXPECT_TRUE(h.logged(95, "msg_event_channel: [channel_prefered: 'B'].\n"));
    EXPECT_TRUE(h.logged(95, "msg_event_channel: [channel_prefered: ''].\n"));
    h.send("msg_event_channel", "CG1", {{"playlist_id", "1"}, {"story_id", "S9"}, {"event_id", "E1"}});
    // Unlike a delete, which only warns, setting the channel of a missing event fails the task.
    h.send("msg_event_channel", "CG1", {{"playlist_id", "1"}, {"story_id", "S1"}, {"event_id", "E9"}});
    EXPECT_EQ(h.at(20), (std::vector<std::string>{
                            "Failed to execute task: 'msg_event_channel'. Details: Failed to update playlist. "
                            "Couldn't obtain story node of the event node to be channel updated.\n",
                            "Failed to execute task: 'msg_event_channel'. Details: Failed to update playlist. "
                            "Couldn't obtain event node to be channel updated.\n"}));
}

} // namespace
} // namespace tollary::plugin::shapewright::testing
