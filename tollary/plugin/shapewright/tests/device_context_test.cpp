// Device contexts: "connect", "msg_device_add", the stored form and its
// restoring.

#include <climits>

#include <gtest/gtest.h>

#include "newsroom_host.hpp"
#include "sequencer/sequencer_impl.hpp"

namespace tollary::plugin::shapewright::testing {
namespace {

// It ends in a slash so that a test can append the device name, and then a path inside the entry,
// directly. Where the folder itself is listed, its path is spelled out without that slash.
std::string const stored = "/scheduler/shapewright/device_contexts/";

// Restarts the engine while the document stays: reset and initialising happen inside one
// with_document call, and the host then runs on. Device settings held in memory are gone
// afterwards, so what a test finds later has to come from the stored form.
void reset_engine(newsroom_host& h) {
    h.host.with_document([&](trevo::node const&) {
        h.host.engine().reset();
        h.host.engine().impl().ensure_initialized();
        // with_document hands back what its callback returns. There is nothing to report here, so
        // the 0 is a dummy.
        return 0;
    });
    h.host.run_for(1);
}

// The text must be an optional single sign and digits from the first character on, then only
// blanks; otherwise the result is 50. So "25.0" gives 50 because ".0" remains after the 25, and "
// 25" gives 50 because of its leading blank. A number outside 32 bits also gives 50 and is not
// clamped: 2147483647 is kept, 2147483648 is not. Negative numbers pass as they are.
TEST(frames_per_second_from_text, a_whole_number_from_the_first_character_with_trailing_blanks) {
    std::vector<std::pair<std::string, std::int32_t>> const rows{
        {"25", 25},     {"25 ", 25},   {"25\t\n", 25}, {"25.0", 50},         {" 25", 50},
        {"", 50},       {"-5", -5},    {"+7", 7},      {"+-7", 50},          {"+", 50},
        {"x", 50},      {"0x19", 50},  {"25x", 50},    {"2147483647", INT_MAX}, {"2147483648", 50},
        {"-2147483648", INT_MIN},      {"-2147483649", 50}};
    // The quotes in the failure text make trailing blanks and the empty text visible.
    for (auto const& [text, value] : rows) EXPECT_EQ(frames_per_second_from_text(text), value) << "'" << text << "'";
}

TEST(device_context, a_new_device_has_the_defaults_and_is_cg) {
    newsroom_host h;
    device_context_impl const d = h.device("N");
    // The cast narrows the comparison to the settings part, so the device type and the mappings
    // need checks of their own below.
    EXPECT_EQ(static_cast<device_settings const&>(d), device_settings{});
    EXPECT_FALSE(d.is_video());
    // These values are spelled out because the comparison with device_settings{} would still pass
    // if a default itself were changed.
    EXPECT_EQ(d.time_info_seperator, "|");
    EXPECT_EQ(d.timecode_mask, "tt:mm:ss:ff");
    EXPECT_EQ(d.frames_per_second, 50);
    EXPECT_TRUE(d.build_playlist && d.send_event_status && d.protect_playlist && d.use_old_show_structure);
    EXPECT_TRUE(d.extid_map().empty());
    // Nothing is stored for it, and nothing went to standard error.
    EXPECT_FALSE(h.exists(stored + "N"));
    // A device with no entry at all is silent. Only an entry that exists but lacks its settings or
    // its map gives a "not found" line, as the restoring test further down shows.
    EXPECT_EQ(h.host.std_err().find("not found"), std::string::npos);
}

TEST(device_context, connect_sets_every_setting_and_a_missing_field_from_the_empty_text) {
    newsroom_host h;
    h.send("connect", "A", {{"cg_root", "/cg"}});
    device_context_impl const sparse = h.device("A");
    // This starts from the defaults and empties what connect left out. frames_per_second needs no
    // line here, because the empty text reads as 50, which is also the default.
    device_settings expected;
    expected.cg_root = "/cg";
    expected.timecode_mask.clear();
    expected.time_info_seperator.clear();
    expected.build_playlist = expected.send_event_status = expected.protect_playlist = false;
    expected.use_old_show_structure = false;
    EXPECT_EQ(static_cast<device_settings const&>(sparse), expected);

    // Only exactly "true" is true.
    h.send("connect", "A",
           {{"build_playlist", "true"}, {"protect_playlist", "TRUE"}, {"use_ncs_cursor", "yes"},
            {"iterate_run_group", "1"}, {"frames_per_second", "25 "}, {"timecode_mask", "mm:ss,tt:mm:ss:ff"},
            {"time_info_seperator", " "}, {"status_port", "9000"}});
    device_context_impl const d = h.device("A");
    EXPECT_TRUE(d.build_playlist);
    EXPECT_FALSE(d.protect_playlist || d.use_ncs_cursor || d.iterate_run_group);
    // The trailing blank in "25 " is accepted, so this is 25 and not the fallback of 50.
    EXPECT_EQ(d.frames_per_second, 25);
    EXPECT_EQ(d.timecode_mask, "mm:ss,tt:mm:ss:ff");
    // The first connect had set "/cg". A second connect does not merge with it: a setting it
    // leaves out becomes empty again.
    EXPECT_EQ(d.cg_root, "");
    // A single blank is a real separator, so the value must not be trimmed on its way in.
    EXPECT_EQ(d.time_info_seperator, " ");
    EXPECT_EQ(d.status_port, "9000");
    // connect alone stores nothing.
    EXPECT_FALSE(h.exists(stored + "A"));
}

// The type is compared exactly: only a lower-case "cg" in the message makes a CG device, which is
// then stored as "CG". Other spellings, the empty one included, give "VIDEO". With no connect
// before it, the type also decides use_old_show_structure: true for CG, false for video.
TEST(device_context, device_add_stores_the_type_and_every_setting) {
    struct row {
        std::string type;
        std::string stored_type;
        bool old_structure;
    };
    std::vector<row> const rows{{"cg", "CG", true}, {"CG", "VIDEO", false}, {"video", "VIDEO", false},
                                {"", "VIDEO", false}};
    for (auto const& r : rows) {
        SCOPED_TRACE(r.type);
        // Each row gets a host of its own, so that no entry or setting from an earlier row can
        // answer for this one.
        newsroom_host h;
        h.send("msg_device_add", "D", {{"device_type", r.type}});
        EXPECT_EQ(h.text(stored + "D/device_type"), r.stored_type);
        EXPECT_EQ(h.text(stored + "D/settings/use_old_show_structure"), r.old_structure ? "true" : "false");
        EXPECT_EQ(h.device("D").is_video(), r.stored_type == "VIDEO");
    }
    newsroom_host h;
    // The connect has to come first: msg_device_add writes out the settings the device has at that
    // moment, and connect by itself stores nothing.
    h.send("connect", "D", {{"frames_per_second", "30"}, {"cg_root", "/cg"}, {"build_playlist", "true"}});
    h.send("msg_device_add", "D", {{"device_type", "cg"}});
    EXPECT_EQ(h.children(stored + "D"), (std::vector<std::string>{"device_type", "settings", "templateid_to_extid"}));
    std::vector<std::string> const order{
        "extract_time_info", "use_inews_timeinfo", "timecode_mask", "ignore_zero_timecodes", "default_take_duration",
        "frames_per_second", "build_playlist", "send_event_status", "use_page_number_prefix", "use_ncs_cursor",
        "autocue_on_reserve_playlist", "autocue_next_on_play", "keep_playlist_on_monitor_off", "protect_playlist",
        "use_old_show_structure", "enforce_uppercase_clipnames", "cg_root", "time_info_seperator",
        "alt_time_info_seperator", "custom_base_path", "custom_template_id", "cgh_path",
        "preferred_channel_seperator", "group_instance_type", "pretime_auto_startup", "pretime_auto_update",
        "element_category", "element_sub_category", "iterate_skip_element", "iterate_run_group",
        "quenbydata_template_id", "default_timecode", "status_port", "video_fallback_ref"};
    // Names and order are both compared, so a setting that is added, dropped or moved in the
    // stored form has to be changed in this list too.
    EXPECT_EQ(h.children(stored + "D/settings"), order);
    EXPECT_EQ(h.text(stored + "D/settings/frames_per_second"), "30");
    EXPECT_EQ(h.text(stored + "D/settings/cg_root"), "/cg");
    EXPECT_EQ(h.text(stored + "D/settings/build_playlist"), "true");
    // The default is true, but the connect above did not name the setting and so turned it to
    // false. The stored value is the current one, not the default.
    EXPECT_EQ(h.text(stored + "D/settings/protect_playlist"), "false");
}

TEST(device_context, storing_again_replaces_the_entry_in_its_place) {
    newsroom_host h;
    for (std::string const d : {"A", "B", "C"}) h.send("msg_device_add", d, {{"device_type", "cg"}});
    // The node's address is kept only to be compared at the end. An equal address shows that
    // storing A again left the entry of B alone and did not rebuild the whole folder.
    trevo::node_impl* const b = h.host.with_document(
        [](trevo::node const& root) { return tu::get_entry(root, stored + "B").get(); });
    h.send("connect", "A", {{"cg_root", "/again"}});
    h.send("msg_device_add", "A", {{"device_type", "cg"}});
    // A is still first: a replaced entry that was appended instead would give B, C, A.
    EXPECT_EQ(h.children("/scheduler/shapewright/device_contexts"), (std::vector<std::string>{"A", "B", "C"}));
    EXPECT_EQ(h.text(stored + "A/settings/cg_root"), "/again");
    EXPECT_EQ(h.host.with_document([](trevo::node const& root) { return tu::get_entry(root, stored + "B").get(); }),
              b);
}

TEST(device_context, extid_mappings_come_from_the_children_of_connect) {
    newsroom_host h;
    h.send(message("connect", "A", {{"cg_root", "/cg"}},
                   R"(<entry name="EXTIDMAPPING_T1">X9</entry><entry name="EXTIDMAPPING:T2">Y</entry>)"
                   R"(<entry name="EXTIDMAPPING_E"></entry><entry name="EXTIDMAPPINGxT3">a<b/>c</entry>)"));
    // The template id is what follows "EXTIDMAPPING" and one more character, whatever that
    // character is: "EXTIDMAPPINGxT3" gives T3. The value is the text with its markup dropped, so
    // a<b/>c gives "ac". An empty value is kept in memory.
    EXPECT_EQ(h.device("A").extid_map(),
              (std::map<std::string, std::string>{{"E", ""}, {"T1", "X9"}, {"T2", "Y"}, {"T3", "ac"}}));
    // A later connect adds and replaces, and keeps what it does not name.
    h.send(message("connect", "A", {}, R"(<entry name="EXTIDMAPPING_T2">Z</entry>)"));
    h.send("msg_device_add", "A", {{"device_type", "cg"}});
    std::string const map = stored + "A/templateid_to_extid";
    EXPECT_EQ(h.children(map), (std::vector<std::string>{"T1", "T2", "T3"})); // the empty value is not stored
    // The bare id is stored in the attribute as well as at the end of the path in the text.
    // Restoring reads the attribute, so both have to be written.
    EXPECT_EQ(h.attribute(map + "/T1", "extid"), "X9");
    EXPECT_EQ(h.text(map + "/T1"), "/external/quenbydb/extid/X9");
    EXPECT_EQ(h.host.with_document([&](trevo::node const& root) { return tu::get_entry(root, map + "/T1")->name(); }),
              "ref");
    // T2 was "Y" after the first connect. Unlike the settings, which each connect sets anew, the
    // mappings add up over several connects.
    EXPECT_EQ(h.attribute(map + "/T2", "extid"), "Z");
}

TEST(device_context, a_child_named_only_extidmapping_maps_nothing_and_the_rest_is_read) {
    newsroom_host h;
    // This empties the log, so the exact comparison at level 20 sees only the lines of the message
    // that follows.
    h.clear();
    h.send(message("connect", "A", {{"cg_root", "/cg"}, {"frames_per_second", "25"}},
                   R"(<entry name="EXTIDMAPPING">lost</entry><entry name="EXTIDMAPPING_T1">X9</entry>)"));
    EXPECT_EQ(h.at(20),
              std::vector<std::string>{
                  "Ignoring the external-id mapping 'EXTIDMAPPING' of device 'A': it names no template id.\n"});
    // A bad mapping is skipped, not treated as a failure: the message still runs to its normal
    // end, and the mapping after it is read.
    EXPECT_EQ(h.at(95).back(), "Processed task.\n");
    device_context_impl const d = h.device("A");
    EXPECT_EQ(d.cg_root, "/cg");
    EXPECT_EQ(d.frames_per_second, 25);
    EXPECT_EQ(d.extid_map(), (std::map<std::string, std::string>{{"T1", "X9"}}));
    // The next message is handled as usual.
    h.send("msg_device_add", "A", {{"device_type", "cg"}});
    EXPECT_EQ(h.text(stored + "A/settings/cg_root"), "/cg");
}

TEST(device_context, a_stored_context_is_restored_by_a_new_parser) {
    newsroom_host h;
    // Name, values and template ids hold characters that mean something in XML or in a path, such
    // as "&", "<", quotes and "..". Each must survive being written into the tree and read back.
    h.send("connect", "A&B",
           {{"cg_root", "/cg"}, {"frames_per_second", "25"}, {"use_ncs_cursor", "true"},
            {"time_info_seperator", " "}, {"custom_base_path", "<a & \"b\">"}},
           R"(<entry name="EXTIDMAPPING_T&amp;1">X&amp;9</entry><entry name="EXTIDMAPPING_..">L</entry>)");
    h.send("msg_device_add", "A&B", {{"device_type", "cg"}});
    EXPECT_TRUE(h.exists(stored + "A&B"));
    // This copy is taken before the reset, since the context in memory does not outlive it.
    device_context_impl const before = h.device("A&B");

    reset_engine(h);
    h.host.clear_std_streams();
    // The first message of the device after the reset restores it.
    h.send("msg_playlist_add", "A&B", {{"playlist_id", "1"}});
    // The log is checked before h.device is called. That call can restore a context too, so a
    // later check would not show that the message did it.
    EXPECT_NE(h.host.std_log().find("shapewright: restored device context for device: 'A&B'.\n"), std::string::npos)
        << h.host.std_log();
    device_context_impl const after = h.device("A&B");
    EXPECT_EQ(static_cast<device_settings const&>(after), static_cast<device_settings const&>(before));
    EXPECT_EQ(after.time_info_seperator, " ");
    EXPECT_EQ(after.custom_base_path, "<a & \"b\">");
    // ".." is a usable template id here, though as a device name it is refused.
    EXPECT_EQ(after.extid_map(), (std::map<std::string, std::string>{{"..", "L"}, {"T&1", "X&9"}}));
    EXPECT_FALSE(after.is_video());
}

TEST(device_context, restoring_reads_what_is_there) {
    // A hand-made entry: "cg" in lower case is no CG, a missing setting
    // reads as the empty text.
    newsroom_host h(document("", R"(<entry name="device_contexts"><entry name="V">)"
                                 R"(<entry name="device_type">cg</entry><entry name="settings">)"
                                 R"(<entry name="build_playlist">true</entry><entry name="cg_root">/v</entry>)"
                                 R"(</entry><entry name="templateid_to_extid"><ref name="T" extid="E"/><ref name="U"/>)"
                                 R"(</entry></entry><entry name="S"><entry name="device_type">CG</entry></entry>)"
                                 R"(<entry name="M"><entry name="device_type">CG</entry><entry name="settings"/>)"
                                 R"(</entry></entry>)"));
    // No message is sent in this test: asking for the device is enough to restore it from the
    // document.
    device_context_impl const v = h.device("V");
    // The stored form is compared with "CG" exactly, while the message uses "cg". A lower-case
    // "cg" in the tree therefore reads as video.
    EXPECT_TRUE(v.is_video());
    EXPECT_TRUE(v.build_playlist);
    EXPECT_FALSE(v.protect_playlist);
    // The settings entry exists but lacks this one, so it becomes empty and does not fall back to
    // "tt:mm:ss:ff". The defaults stay only when the whole settings entry is missing, as for S
    // below.
    EXPECT_EQ(v.timecode_mask, "");
    EXPECT_EQ(v.frames_per_second, 50);
    EXPECT_EQ(v.cg_root, "/v");
    // A ref without an extid attribute still maps its name, to the empty text.
    EXPECT_EQ(v.extid_map(), (std::map<std::string, std::string>{{"T", "E"}, {"U", ""}}));

    // Without settings: the defaults stay, the type is read.
    device_context_impl const s = h.device("S");
    EXPECT_FALSE(s.is_video());
    EXPECT_EQ(static_cast<device_settings const&>(s), device_settings{});
    EXPECT_NE(h.host.std_err().find("settings node for S not found .\n"), std::string::npos);
    // Without the map: reported, and no "restored" line.
    h.host.clear_std_streams();
    (void)h.device("M");
    EXPECT_NE(h.host.std_err().find("\"templateid_to_extidnode\" for M not found .\n"), std::string::npos);
    EXPECT_EQ(h.host.std_log().find("restored device context for device: 'M'"), std::string::npos);
}

TEST(device_context, a_device_name_that_names_no_entry_is_not_stored) {
    newsroom_host h;
    for (std::string const name : {".", ".."}) {
        h.clear();
        h.send("msg_device_add", name, {{"device_type", "cg"}});
        // Exactly one line is expected: the name is refused with its own message, and nothing else
        // is reported at this level.
        EXPECT_EQ(h.at(20), std::vector<std::string>{"Failed to execute task: 'msg_device_add'. Details: Failed to "
                                                     "store the device context. The device name '" +
                                                     name + "' can not name an entry.\n"});
    }
    EXPECT_TRUE(h.children("/scheduler/shapewright/device_contexts").empty());
    // A "/" is part of the name as the tree spells it.
    h.send("msg_device_add", "a/b", {{"device_type", "cg"}});
    // The slash is rewritten to "_SLASH_", so the device gets one entry of its own and not an
    // entry "b" inside "a".
    EXPECT_TRUE(h.exists(stored + "a_SLASH_b"));
}

} // namespace
} // namespace tollary::plugin::shapewright::testing
