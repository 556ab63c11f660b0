// Playlist contexts: "msg_device_config_add", keys, the stored form and its
// restoring.

#include <gtest/gtest.h>

#include "newsroom_host.hpp"
#include "sequencer/sequencer_impl.hpp"

namespace tollary::plugin::shapewright::testing {
namespace {

// Sends device messages to a host and checks the playlist context they leave, both as the parser
// holds it and as entries under this path. A configuration message alone writes no entry; one
// appears when store runs, so the tests that look at entries call it first. The path ends in a
// slash so that an entry name can be appended directly. Restoring is checked from two sides: an
// engine reset after a store, and a document that already holds entries when the host starts.
std::string const stored = "/scheduler/shapewright/playlist_contexts/";

// Stores the context of the device's playlist as the end of a load does.
void store(newsroom_host& h, std::string const& device, std::string const& id) {
    h.with_parser([&](shapewright_parser& p) {
        // The message name "x" carries no meaning here: the task is only there to give the device
        // and playlist id by which the context is picked.
        trevo::node const m = tu::xml_to_element(h.host.document(), message("x", device, {{"playlist_id", id}}));
        dmtask t(m);
        p.playlist_context(t)->store();
        return 0;
    });
}

TEST(playlist_context, device_config_sets_drive_directory_and_the_profile) {
    struct row {
        std::string drive;
        std::string profile;
    };
    newsroom_host h;
    // The drive is kept as sent, while the profile is derived from it: "A" and an empty drive give
    // DEFAULT, and each slash becomes _SLASH_, so "a/b" stays a single name. A bare ".." has no
    // slash to replace and gets no profile at all, but "..." is an ordinary name.
    for (auto const& r : std::vector<row>{{"A", "/config/profiles/DEFAULT"},
                                          {"NEWS", "/config/profiles/NEWS"},
                                          {"", "/config/profiles/DEFAULT"},
                                          {"P2", "/config/profiles/P2"},
                                          // One entry name: no step out of the profiles.
                                          {"a/b", "/config/profiles/a_SLASH_b"},
                                          {"../../logic", "/config/profiles/.._SLASH_.._SLASH_logic"},
                                          {"/config", "/config/profiles/_SLASH_config"},
                                          {"..", ""},
                                          {"...", "/config/profiles/..."}}) {
        SCOPED_TRACE(r.drive);
        // All rows reuse playlist 7, so each message overwrites the context of the row before. The
        // empty profile for ".." therefore also shows that the old value is cleared.
        h.send("msg_device_config_add", "CG1", {{"playlist_id", "7"}, {"drive", r.drive}, {"directory", "SHOW"}});
        playlist_context_impl const c = h.playlist("CG1", "7");
        EXPECT_EQ(c.drive, r.drive);
        EXPECT_EQ(c.directory, "SHOW");
        EXPECT_EQ(c.profile, r.profile);
    }
    // Not stored by the message.
    EXPECT_FALSE(h.exists("/scheduler/shapewright/playlist_contexts/CG1_7"));
}

TEST(playlist_context, keyed_by_device_and_playlist_id) {
    newsroom_host h;
    h.send("msg_device_config_add", "CG1", {{"playlist_id", "17"}, {"drive", "A"}, {"directory", "ONE"}});
    h.send("msg_device_config_add", "CG11", {{"playlist_id", "7"}, {"drive", "B"}, {"directory", "TWO"}});
    h.send("msg_device_config_add", "CG1", {{"drive", "C"}, {"directory", "NONE"}});
    // Read after all three messages, so that a later one landing in the wrong context would show
    // as a changed directory.
    playlist_context_impl const c = h.playlist("CG1", "17");
    EXPECT_EQ(c.key(), "CG117");
    EXPECT_EQ(c.entry_name(), "CG1_17");
    EXPECT_EQ(c.directory, "ONE");
    // The joined texts are the same, the playlists are not.
    EXPECT_EQ(h.playlist("CG11", "7").key(), "CG117");
    EXPECT_EQ(h.playlist("CG11", "7").directory, "TWO");
    // Without a playlist id: the context of the device alone.
    EXPECT_EQ(h.playlist("CG1", "").directory, "NONE");
    EXPECT_EQ(h.playlist("CG1", "").entry_name(), "CG1_");

    // Both keys read "CG117", but the underscore in the entry names keeps CG1_17 and CG11_7 apart,
    // so neither store overwrites the other.
    store(h, "CG1", "17");
    store(h, "CG11", "7");
    EXPECT_EQ(h.text(stored + "CG1_17/directory"), "ONE");
    EXPECT_EQ(h.text(stored + "CG11_7/directory"), "TWO");
}

TEST(playlist_context, the_stored_entry_holds_every_field_and_is_replaced_in_place) {
    newsroom_host h;
    // An ampersand and a lone blank: the text must come back unescaped, and white space must not
    // be dropped.
    h.send("msg_device_config_add", "CG1", {{"playlist_id", "1"}, {"drive", "A&B"}, {"directory", " "}});
    store(h, "CG1", "1");
    // No message has configured playlist 2, yet storing it makes an entry. It also serves as the
    // neighbour for the order check below.
    store(h, "CG1", "2");
    EXPECT_EQ(h.children(stored + "CG1_1"),
              (std::vector<std::string>{"drive", "directory", "show_element_path", "playlist_path", "playlist_name",
                                        "profile", "template_type", "master_template_path", "loading_playlist",
                                        "adding_playlist", "reserved"}));
    EXPECT_EQ(h.text(stored + "CG1_1/drive"), "A&B");
    EXPECT_EQ(h.text(stored + "CG1_1/directory"), " ");
    EXPECT_EQ(h.text(stored + "CG1_1/template_type"), "template");
    EXPECT_EQ(h.text(stored + "CG1_1/loading_playlist"), "false");

    h.send("msg_playlist_add", "CG1", {{"playlist_id", "1"}, {"playlist_name", "Evening"}});
    store(h, "CG1", "1");
    // CG1_1 is still in front of CG1_2 after its second store; removing and appending it would
    // have swapped them.
    EXPECT_EQ(h.children("/scheduler/shapewright/playlist_contexts"), (std::vector<std::string>{"CG1_1", "CG1_2"}));
    EXPECT_EQ(h.text(stored + "CG1_1/playlist_name"), "Evening");
    EXPECT_EQ(h.text(stored + "CG1_1/adding_playlist"), "true");
}

TEST(playlist_context, a_new_parser_restores_the_stored_context) {
    newsroom_host h;
    h.send("msg_device_config_add", "CG1", {{"playlist_id", "1"}, {"drive", "NEWS"}, {"directory", "D"}});
    h.send("msg_playlist_add", "CG1", {{"playlist_id", "1"}, {"playlist_name", "<late>"}});
    store(h, "CG1", "1");
    h.host.with_document([&](trevo::node const&) {
        // The reset drops the contexts held in memory, so the look-up below has to read the stored
        // entry.
        h.host.engine().reset();
        h.host.engine().impl().ensure_initialized();
        return 0;
    });
    h.host.run_for(1);
    // Cleared just before the look-up, so the restore line expected below cannot stem from
    // anything earlier.
    h.host.clear_std_streams();
    playlist_context_impl const c = h.playlist("CG1", "1");
    EXPECT_NE(h.host.std_log().find("shapewright: restored playlist context for device: 'CG1' and playlist id: '1'.\n"),
              std::string::npos)
        << h.host.std_log();
    EXPECT_EQ(c.drive, "NEWS");
    EXPECT_EQ(c.directory, "D");
    EXPECT_EQ(c.profile, "/config/profiles/NEWS");
    EXPECT_EQ(c.playlist_name, "<late>");
    EXPECT_TRUE(c.adding_playlist);
    EXPECT_FALSE(c.loading_playlist || c.reserved);
}

TEST(playlist_context, restoring_reads_what_is_there) {
    newsroom_host h(document("", R"(<entry name="playlist_contexts"><entry name="CG1_9">)"
                                 R"(<entry name="template_type"/><entry name="reserved">true</entry>)"
                                 R"(<entry name="loading_playlist">TRUE</entry></entry>)"
                                 R"(<entry name="CG1_8"><entry name="template_type">master_template</entry>)"
                                 R"(</entry></entry>)"));
    playlist_context_impl const c = h.playlist("CG1", "9");
    // An entry that is present but empty counts as missing and leaves the default.
    EXPECT_EQ(c.template_type, "template");
    EXPECT_TRUE(c.reserved);
    // Only lower-case "true" is read as true.
    EXPECT_FALSE(c.loading_playlist);
    // The profile is not derived again on restoring: without a stored one it stays empty.
    EXPECT_EQ(c.profile, "");
    EXPECT_EQ(h.playlist("CG1", "8").template_type, "master_template");

    // No entry: the defaults, silently.
    h.host.clear_std_streams();
    playlist_context_impl const fresh = h.playlist("CG1", "10");
    EXPECT_EQ(fresh.template_type, "template");
    EXPECT_EQ(fresh.playlist_id(), "10");
    EXPECT_EQ(fresh.device_name(), "CG1");
    EXPECT_EQ(h.host.std_log().find("restored playlist context"), std::string::npos);
}

} // namespace
} // namespace tollary::plugin::shapewright::testing
