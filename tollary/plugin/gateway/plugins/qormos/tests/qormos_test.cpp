// The MOS actor's handling in-process: running orders into playlists,
// acknowledgements, deletes, and hostile ids that must name nothing
// outside their playlist.

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "qormos_fixture.hpp"
#include "plexogateway/messagefactory.hpp"
#include "qormos/playlist.hpp"
#include "qormos/worker.hpp"
#include "trevo/treeutil/text.hpp"

namespace {

using namespace qormos_test;

// Two policies for awkward ids are pinned here. A playlist name is encoded, so it stays one path
// step and the id can still be stored; an ncs id that would climb the tree is turned into an empty
// one, which callers treat as missing.
TEST(qormos_paths, base_paths_and_names) {
    EXPECT_EQ(q::playlist_base_path(""), "/storage/playlists/");
    EXPECT_EQ(q::playlist_base_path("NCS1"), "/storage/playlists/NCS1/");
    EXPECT_EQ(q::append_bracketed("NCS1", ""), " [NCS1]");
    EXPECT_EQ(q::append_bracketed("NCS1", "Show"), "Show [NCS1]");
    EXPECT_EQ(q::playlist_name("a/b"), "a%2Fb");
    EXPECT_EQ(q::playlist_name(".."), "%2E%2E");
    EXPECT_EQ(q::usable_ncs_id(".."), "");
    EXPECT_EQ(q::usable_ncs_id("."), "");
    EXPECT_EQ(q::usable_ncs_id("a/../.."), "");
    EXPECT_EQ(q::usable_ncs_id("NCS1"), "NCS1");
}

// A comma fraction becomes a point with six digits, so ,5 turns into .500000. A time without a
// fraction passes unchanged, and text that is no time gives an empty string rather than an error.
TEST(qormos_paths, mos_times) {
    EXPECT_EQ(q::normalize_mos_time("2024-03-05T14:03:27,5"), "2024-03-05T14:03:27.500000");
    EXPECT_EQ(q::normalize_mos_time("2024-03-05T14:03:27"), "2024-03-05T14:03:27");
    EXPECT_EQ(q::normalize_mos_time(""), "");
    EXPECT_EQ(q::normalize_mos_time("soon"), "");
}

TEST_F(qormos_fixture, mos_playlists_group_is_made_once) {
    // The lock spans the whole test, and children() takes it again below, so it has to allow
    // nesting on one thread.
    trevo::document_lock lock(doc.doc());
    trevo::node mos = q::mos_playlists_group(doc.doc(), "");
    ASSERT_TRUE(mos);
    EXPECT_EQ(mos->get_attribute("description"), "MOS Playlists");
    trevo::node ncs = q::mos_playlists_group(doc.doc(), "NCS1");
    EXPECT_EQ(ncs->get_attribute("description"), "NCS1");
    EXPECT_EQ(ncs->parent(), mos.get());
    // A second request returns the very same node, so repeated messages from one NCS don't pile up
    // groups.
    EXPECT_EQ(q::mos_playlists_group(doc.doc(), "NCS1").get(), ncs.get());
    // An id that can't be used falls back to the common MOS group instead of making or following
    // an entry named by dots.
    EXPECT_EQ(q::mos_playlists_group(doc.doc(), "..").get(), mos.get());
    EXPECT_EQ(children("/directory/playlists"), std::vector<std::string>{"mos"});
}

// The description joins the slug and the ncs id as append_bracketed does: Show and NCS1 give Show
// [NCS1]. Stories and items keep the order of the message, and the stories sit under elements,
// beside mos_meta.
TEST_F(qormos_fixture, ro_create_builds_the_playlist_with_its_stories_and_items) {
    handler.handle(ro_create("RO1", story("S1", {"I1", "I2", "I3"}) + story("S2", {"I4", "I5", "I6"})));
    EXPECT_EQ(statuses(), std::vector<std::string>{"OK"});
    EXPECT_EQ(attr("/storage/playlists/RO1", "description"), "Show [NCS1]");
    EXPECT_EQ(attr("/storage/playlists/RO1", "ext_ncsid"), "NCS1");
    EXPECT_EQ(attr("/storage/playlists/RO1", "ext_mosid"), "tollary.mos");
    EXPECT_EQ(children("/storage/playlists/RO1"), (std::vector<std::string>{"mos_meta", "elements"}));
    EXPECT_EQ(children("/storage/playlists/RO1/elements"), (std::vector<std::string>{"S1", "S2"}));
    EXPECT_EQ(children("/storage/playlists/RO1/elements/S2"), (std::vector<std::string>{"I4", "I5", "I6"}));
    EXPECT_EQ(attr("/storage/playlists/RO1/elements/S1", "description"), "slug S1");
    EXPECT_EQ(attr("/storage/playlists/RO1/elements/S1", "instance"), "relative");
}

// A running order is built and stamped detached, with a pause after each
// story where the worker lets the document lock go; nothing of it is in
// the tree before it enters whole.
TEST_F(qormos_fixture, a_new_playlist_is_built_and_stamped_detached_with_a_pause_per_story) {
    std::string stories;
    for (int n = 0; n < 50; ++n) stories += story("S" + std::to_string(n), {"I" + std::to_string(n)});
    message_ptr m = ro_create("RO9", stories);
    trevo::document_lock lock(doc.doc());
    int pauses = 0;
    bool seen_early = false;
    q::build_context ctx;
    // The hook looks for the playlist at each pause, since that is when other threads could read
    // the document. The flag stays set once raised, so a single early sighting fails the test.
    ctx.pause = [&] {
        ++pauses;
        seen_early = seen_early || q::find_playlist(doc.root(), "/storage/playlists/", "RO9");
    };
    q::running_order_message const ro{"roCreate", m->get_data(), "RO9", "NCS1", "tollary.mos"};
    trevo::node built = q::build_running_order_playlist(doc.doc(), ro, nullptr, ctx);
    // One pause per story while building: 50 stories, 50 pauses.
    EXPECT_EQ(pauses, 50);
    q::store_playlist(doc.root(), "/storage/playlists/", built, false, ctx.pause);
    // Storing adds another 50, one per story. Those pauses also run the look-up, so the playlist
    // must stay out of the tree until the last of them is over.
    EXPECT_EQ(pauses, 100);
    EXPECT_FALSE(seen_early);
    trevo::node stored = q::find_playlist(doc.root(), "/storage/playlists/", "RO9");
    ASSERT_TRUE(stored);
    std::string const stamp = stored->get_attribute("updated");
    EXPECT_FALSE(stamp.empty());
    // The last item of the last story carries the playlist's stamp, which shows that stamping ran
    // through to the end across all the pauses and used one time for the whole tree.
    EXPECT_EQ(trevo::treeutil::get_entry(stored, "elements/S49/I49")->get_attribute("updated"), stamp);
}

TEST_F(qormos_fixture, ro_replace_keeps_the_stored_playlist_node_and_replaces_its_stories) {
    handler.handle(ro_create("RO1", story("S1", {"I1"}) + story("S2", {"I2"})));
    trevo::node before = doc.at("/storage/playlists/RO1");
    {
        trevo::document_lock lock(doc.doc());
        // This marker is set by the test and is in no message. It survives only if the replacement
        // updates the stored node in place instead of putting a new one there.
        before->set_attribute("kept", "yes");
    }
    handler.handle(ro_create("RO1", story("S3", {"I7", "I8"}), "roReplace"));
    EXPECT_EQ(doc.at("/storage/playlists/RO1").get(), before.get());
    EXPECT_EQ(attr("/storage/playlists/RO1", "kept"), "yes");
    // The old stories S1 and S2 must be gone: the new message gives the full list of stories and
    // isn't merged with the stored one.
    EXPECT_EQ(children("/storage/playlists/RO1/elements"), std::vector<std::string>{"S3"});
    EXPECT_EQ(children("/storage/playlists/RO1/elements/S3"), (std::vector<std::string>{"I7", "I8"}));
    EXPECT_EQ(statuses(), (std::vector<std::string>{"OK", "OK"}));
    // One stamp is shared by playlist, story and item, so a reader can tell which nodes came with
    // the latest change by comparing them with the playlist's.
    std::string const stamp = attr("/storage/playlists/RO1", "updated");
    EXPECT_FALSE(stamp.empty());
    EXPECT_EQ(attr("/storage/playlists/RO1/elements/S3", "updated"), stamp);
    EXPECT_EQ(attr("/storage/playlists/RO1/elements/S3/I8", "updated"), stamp);
}

TEST_F(qormos_fixture, acknowledgement_rows) {
    // The first four rows lack a usable roID or ncs id; the dot names count as missing because
    // usable_ncs_id empties them. The ids aren't required everywhere: roMetadataReplace is
    // acknowledged and roReq gets its own refusal with both ids empty. An roAck gets no reply.
    struct row {
        char const* type;
        char const* ro_id;
        char const* ncs;
        char const* status; // "" = no reply
    } const rows[] = {
        {"roCreate", "", "NCS1", "NACK - Missing ids."},
        {"roCreate", "R", "", "NACK - Missing ids."},
        {"roCreate", "R", "..", "NACK - Missing ids."},
        {"roCreate", "R", ".", "NACK - Missing ids."},
        {"roList", "", "NCS1", ""},
        {"roReq", "", "", "NACK - Not supported."},
        {"roMetadataReplace", "", "", "OK"},
        {"roReadyToAir", "", "", "OK"},
        {"roItemCue", "", "", "OK"},
        {"roAck", "R", "NCS1", ""},
        {"roDelete", "", "NCS1", "NACK - Missing ids."},
    };
    for (auto const& r : rows) {
        replies.clear();
        handler.handle(message(r.type, std::string("<") + r.type + "><roSlug>x</roSlug></" + r.type + ">", r.ro_id,
                               r.ncs));
        // No reply is an empty list, not a list with one empty string; the latter would stand for
        // a reply without a roStatus, and the comparison keeps the two apart.
        std::vector<std::string> const want = *r.status ? std::vector<std::string>{r.status}
                                                        : std::vector<std::string>{};
        EXPECT_EQ(statuses(), want) << r.type << " " << r.ro_id << " " << r.ncs;
    }
    EXPECT_EQ(children("/storage/playlists"), std::vector<std::string>{});
    EXPECT_NE(registry.log().find("qormos: Failed to process MOS message with empty ncsID, mosID or roID."),
              std::string::npos);
}

// The parser could not build the running order's tree: nothing is stored,
// and the NCS hears why instead of OK.
TEST_F(qormos_fixture, a_running_order_without_its_tree_is_refused_with_the_reason) {
    // The ids stay in the message's own fields after its tree is taken away, so the refusal can't
    // come from the check for missing ids.
    auto m = ro_create("RO1", story("S1", {"I1"}));
    {
        trevo::document_lock lock(doc.doc());
        m->set_data(trevo::node());
    }
    // The parser's reason travels in the data_error extract, and the handler puts it after NACK as
    // it stands.
    m->add_extract("data_error", "XML parse error: XML nesting deeper than 1024 levels (line 1, column 3073)");
    EXPECT_FALSE(handler.handle(m));
    EXPECT_EQ(statuses(), std::vector<std::string>{
                              "NACK - XML parse error: XML nesting deeper than 1024 levels (line 1, column 3073)"});
    // This message has no data_error extract, so the reply falls back to a general text. A patch
    // command is refused the same way as a whole running order.
    auto patch = message("roStoryAppend", "<roStoryAppend><roID>RO1</roID></roStoryAppend>", "RO1");
    {
        trevo::document_lock lock(doc.doc());
        patch->set_data(trevo::node());
    }
    replies.clear();
    handler.handle(patch);
    EXPECT_EQ(statuses(), std::vector<std::string>{"NACK - Message did not contain trevo data."});
    EXPECT_EQ(children("/storage/playlists"), std::vector<std::string>{});
}

// The id comes from the messageid extract and not from the envelope. The second message lacks that
// extract, and its reply must leave the element out altogether rather than send it empty.
TEST_F(qormos_fixture, ro_ack_echoes_the_message_id_in_the_newer_form) {
    auto m = ro_create("RO1", "");
    m->add_extract("messageid", "77");
    handler.handle(m);
    ASSERT_EQ(replies.size(), 1u);
    std::string const text = replies[0]->msg();
    EXPECT_NE(text.find("<messageID>77</messageID>"), std::string::npos) << text;
    EXPECT_NE(text.find("<roAck><roID>RO1</roID>\n<roStatus>OK</roStatus>\n</roAck>"), std::string::npos) << text;
    replies.clear();
    handler.handle(ro_create("RO2", ""));
    EXPECT_EQ(replies.at(0)->msg().find("messageID"), std::string::npos);
}

TEST_F(qormos_fixture, missing_slug_builds_nothing_and_the_next_message_is_handled) {
    // The ids are present here and only the slug is missing, so the message passes the id check
    // and fails while the playlist is being built.
    handler.handle(message("roCreate", "<roCreate><roID>R</roID></roCreate>", "R"));
    EXPECT_NE(registry.log().find("Failed to find roSlug node in message (path: roCreate/roSlug)."),
              std::string::npos);
    EXPECT_EQ(children("/storage/playlists"), std::vector<std::string>{});
    // The same id works afterwards, so the failed attempt left nothing behind. Stories are
    // optional, unlike the slug: this running order has none and is still stored.
    handler.handle(ro_create("R", ""));
    EXPECT_EQ(children("/storage/playlists"), std::vector<std::string>{"R"});
}

TEST_F(qormos_fixture, hostile_ro_ids_stay_one_playlist) {
    for (char const* id : {"..", ".", "a/b", "../.."}) handler.handle(ro_create(id, story("S", {"I"})));
    // Dots are encoded only when they make up the whole name. In ../.. encoding the slash is
    // enough, since ..%2F.. is one plain name and no longer a step upwards.
    EXPECT_EQ(children("/storage/playlists"), (std::vector<std::string>{"%2E%2E", "%2E", "a%2Fb", "..%2F.."}));
    // Delete has to encode the id just as create did. Taken as a path, .. below /storage/playlists
    // would mean /storage itself, hence the checks on both nodes next.
    handler.handle(message("roDelete", "<roDelete><roID>..</roID></roDelete>", ".."));
    EXPECT_TRUE(doc.at("/storage"));
    EXPECT_TRUE(doc.at("/storage/playlists"));
    EXPECT_EQ(children("/storage/playlists"), (std::vector<std::string>{"%2E", "a%2Fb", "..%2F.."}));
    handler.handle(message("roDelete", "<roDelete><roID>a/b</roID></roDelete>", "a/b"));
    EXPECT_EQ(children("/storage/playlists"), (std::vector<std::string>{"%2E", "..%2F.."}));
}

TEST_F(qormos_fixture, story_delete_removes_only_named_stories_of_its_playlist) {
    handler.handle(ro_create("RO1", story("A", {"1"}) + story("B", {"2"}) + story("C", {"3"})));
    // Counted from the playlist's elements node, .. is the playlist and ../../.. is /storage, so
    // following any of these as a path would remove far more than a story. The one real id comes
    // last, to show that the bad ones before it don't stop the command.
    handler.handle(message("roStoryDelete",
                           "<roStoryDelete><roID>RO1</roID><storyID>../../..</storyID><storyID>..</storyID>"
                           "<storyID></storyID><storyID>B</storyID></roStoryDelete>",
                           "RO1"));
    EXPECT_EQ(children("/storage/playlists/RO1/elements"), (std::vector<std::string>{"A", "C"}));
    EXPECT_TRUE(doc.at("/logic/x"));
    EXPECT_TRUE(doc.at("/storage/playlists/RO1"));
    // The delete is answered with OK although three of its four ids matched nothing.
    EXPECT_EQ(statuses(), (std::vector<std::string>{"OK", "OK"}));
}

// Look-ups turn an id into a single entry name and don't walk it as a path. Stories write the
// slash as _SLASH_, whereas playlist names use %2F, so one form can't be used to find the other.
TEST_F(qormos_fixture, story_and_item_look_ups_take_one_stored_name) {
    handler.handle(ro_create("RO1", story("a/b", {"x/y"}) + story("S", {"I"})));
    trevo::document_lock lock(doc.doc());
    trevo::node pl = q::find_playlist(doc.root(), "/storage/playlists/", "RO1");
    ASSERT_TRUE(pl);
    trevo::node s = q::find_story(pl, "a/b");
    ASSERT_TRUE(s);
    EXPECT_EQ(s->get_entry_name(), "a_SLASH_b");
    EXPECT_TRUE(q::find_item(s, "x/y"));
    // An empty id must find nothing too, or it could stand for the parent node itself.
    for (char const* id : {"", ".", "..", "../..", "../../logic/x"}) {
        EXPECT_FALSE(q::find_story(pl, id)) << id;
        EXPECT_FALSE(q::find_item(q::find_story(pl, "S"), id)) << id;
    }
}


// Story and item messages on A,B,C,D (items A1,A2 ...): the stored order
// afterwards, or the refusal's text with the order unchanged.
TEST_F(qormos_fixture, story_and_item_patches) {
    // In the move rows the last id is the target and those before it are the sources, put in front
    // of it in the order given: C, A, B turns A,B,C,D into C,A,B,D. An empty target means the end,
    // so C, A and an empty id give B,D,C,A. A lone id has no source and changes nothing, and
    // neither does moving B before B.
    struct row {
        char const* type;
        // Insert and replace treat a bad target differently. An unknown story id on insert still
        // stores the new stories, at the end, with a log line; an empty one on replace is refused,
        // because there is nothing to replace. An empty item id on insert means the end of the
        // story.
        std::string body;     // inside the command element, after roID
        char const* stories;  // elements afterwards
        char const* story;    // a story to show the items of ("" none)
        char const* items;
        // A logged failure doesn't always mean that nothing changed: deleting items B1 and X
        // removes B1 and then logs X, leaving B2. Swapping with three ids, on the other hand, is
        // refused as a whole.
        char const* log;      // a text the log holds ("" none)
    } const rows[] = {
        {"roStoryInsert", "<storyID>B</storyID>" + story("new1", {}) + story("new2", {}), "A,new1,new2,B,C,D", "",
         "", ""},
        {"roStoryInsert", "<storyID>X</storyID>" + story("new1", {}), "A,B,C,D,new1", "", "",
         "Couldn't find target story with id: X. Source stories will be put at the end of the playlist."},
        {"roStoryAppend", story("E", {"E1"}), "A,B,C,D,E", "E", "E1", ""},
        {"roStoryReplace", "<storyID>B</storyID>" + story("new1", {}) + story("new2", {}), "A,new1,new2,C,D", "",
         "", ""},
        {"roStoryReplace", "<storyID></storyID>" + story("new1", {}), "A,B,C,D", "", "",
         "Error: Empty target story id in 'roStoryReplace' message."},
        {"roStoryMoveMultiple", "<storyID>C</storyID><storyID>A</storyID><storyID>B</storyID>", "C,A,B,D", "", "",
         ""},
        {"roStoryMove", "<storyID>C</storyID><storyID>A</storyID><storyID></storyID>", "B,D,C,A", "", "", ""},
        {"roStoryMove", "<storyID>C</storyID>", "A,B,C,D", "", "", ""},
        {"roStoryMoveMultiple", "<storyID>B</storyID><storyID>B</storyID>", "A,B,C,D", "", "", ""},
        {"roStorySwap", "<storyID>A</storyID><storyID>C</storyID>", "C,B,A,D", "A", "A1,A2", ""},
        {"roStorySwap", "<storyID>A</storyID><storyID>B</storyID>", "B,A,C,D", "", "", ""},
        {"roStorySwap", "<storyID>A</storyID><storyID>B</storyID><storyID>C</storyID>", "A,B,C,D", "", "",
         "Error: No second target story id has been specified."},
        {"roStoryDelete", "<storyID>B</storyID><storyID>D</storyID>", "A,C", "", "", ""},
        {"roItemInsert", "<storyID>B</storyID><itemID>B2</itemID>" + item("n1") + item("n2"), "A,B,C,D", "B",
         "B1,n1,n2,B2", ""},
        {"roItemInsert", "<storyID>B</storyID><itemID></itemID>" + item("n1"), "A,B,C,D", "B", "B1,B2,n1", ""},
        {"roItemReplace", "<storyID>B</storyID><itemID>B1</itemID>" + item("n1") + item("n2"), "A,B,C,D", "B",
         "n1,n2,B2", ""},
        {"roItemReplace", "<storyID></storyID><itemID>B1</itemID>" + item("n1"), "A,B,C,D", "B", "B1,B2",
         "Error: Empty target story id in 'roItemReplace' message."},
        {"roItemMoveMultiple", "<storyID>B</storyID><itemID>B2</itemID><itemID>B1</itemID>", "A,B,C,D", "B",
         "B2,B1", ""},
        {"roItemDelete", "<storyID>B</storyID><itemID>B1</itemID><itemID>X</itemID>", "A,B,C,D", "B", "B2",
         "Failed to delete item. Couldn't find source item with id: X"},
        {"roItemDelete", "<storyID>B</storyID>", "A,B,C,D", "B", "B1,B2",
         "Error: Missing target item id node for item level operation."},
        // hostile ids name nothing outside the playlist
        {"roStoryDelete", "<storyID>../../..</storyID><storyID>..</storyID><storyID>.</storyID>", "A,B,C,D", "",
         "", "Couldn't find source story with id: ../../.."},
        {"roItemDelete", "<storyID>..</storyID><itemID>x</itemID>", "A,B,C,D", "", "", ""},
        {"roItemDelete", "<storyID>B</storyID><itemID>..</itemID><itemID></itemID>", "A,B,C,D", "B", "B1,B2", ""},
        {"roStoryMove", "<storyID>..</storyID><storyID>A</storyID>", "A,B,C,D", "", "", ""},
    };
    for (auto const& r : rows) {
        SCOPED_TRACE(std::string(r.type) + " " + r.body);
        // Each row starts from a fresh playlist, because a create on top of the previous row's
        // result would mix the cases. In the first row there is nothing to delete yet.
        handler.handle(message("roDelete", "<roDelete><roID>RO1</roID></roDelete>", "RO1"));
        handler.handle(ro_create("RO1", story("A", {"A1", "A2"}) + story("B", {"B1", "B2"}) +
                                            story("C", {"C1", "C2"}) + story("D", {"D1", "D2"})));
        // Cleared after the setup, so a text found below comes from the message under test and not
        // from the delete or create before it.
        registry.clear();
        handler.handle(message(r.type,
                               std::string("<") + r.type + "><roID>RO1</roID>" + r.body + "</" + r.type + ">",
                               "RO1"));
        EXPECT_EQ(join(children("/storage/playlists/RO1/elements")), r.stories);
        // The first character of the string is tested: an empty literal starts with the
        // terminating zero, so the row skips this check.
        if (*r.story) {
            EXPECT_EQ(join(children(std::string("/storage/playlists/RO1/elements/") + r.story)), r.items);
        }
        if (*r.log) {
            EXPECT_NE(registry.log().find(r.log), std::string::npos) << registry.log();
        }
        EXPECT_TRUE(doc.at("/logic/x"));
    }
}

TEST_F(qormos_fixture, story_append_without_ro_id_is_refused) {
    handler.handle(ro_create("RO1", story("A", {"A1"})));
    // The message's own field says RO1, but the command element has no roID, and the patch is
    // refused: the field doesn't stand in for the element. The logged text speaks of a story id
    // even though it is the roID that is missing.
    handler.handle(message("roStoryAppend", "<roStoryAppend>" + story("E", {}) + "</roStoryAppend>", "RO1"));
    EXPECT_NE(registry.log().find("qormos [roStoryAppend]: Failed to parse message. Details: [Error: Missing "
                                  "target story id node in message.]"),
              std::string::npos)
        << registry.log();
    EXPECT_EQ(join(children("/storage/playlists/RO1/elements")), "A");
}

TEST_F(qormos_fixture, element_actions) {
    // Target and source arrive in separate elements here, unlike the plain story messages. MOVE
    // without a target goes to the end, so A gives B,C,D,A. DELETE takes only the sources: with
    // target A and source C, A stays. SWAP accepts target plus one source or two sources alone,
    // and refuses three ids. Operation names are case sensitive, so delete in small letters is
    // invalid.
    struct row {
        char const* operation;
        std::string target, source;
        char const* stories;
        char const* log;
    } const rows[] = {
        {"MOVE", "<storyID>A</storyID>", "<storyID>C</storyID><storyID>D</storyID>", "C,D,A,B", ""},
        {"MOVE", "", "<storyID>A</storyID>", "B,C,D,A", ""},
        {"DELETE", "<storyID>A</storyID>", "<storyID>C</storyID>", "A,B,D", ""},
        {"INSERT", "<storyID>B</storyID>", story("n", {}), "A,n,B,C,D", ""},
        {"SWAP", "<storyID>A</storyID>", "<storyID>D</storyID>", "D,B,C,A", ""},
        {"SWAP", "", "<storyID>A</storyID><storyID>C</storyID>", "C,B,A,D", ""},
        {"SWAP", "<storyID>A</storyID>", "<storyID>B</storyID><storyID>C</storyID>", "A,B,C,D",
         "Error: No second target story id has been specified."},
        {"delete", "", "<storyID>C</storyID>", "A,B,C,D", "Invalid operation in roElementAction message."},
        {"DELETE", "", "<other/>", "A,B,C,D",
         "Error: Failed to decide level (item or story) of the roElementAction command."},
    };
    for (auto const& r : rows) {
        SCOPED_TRACE(std::string(r.operation) + " " + r.source);
        handler.handle(message("roDelete", "<roDelete><roID>RO1</roID></roDelete>", "RO1"));
        handler.handle(ro_create("RO1", story("A", {"A1"}) + story("B", {"B1"}) + story("C", {"C1"}) +
                                            story("D", {"D1"})));
        // Drops what the delete and create above logged, so the row's expected text can only come
        // from the element action.
        registry.clear();
        handler.handle(message("roElementAction",
                               std::string("<roElementAction operation=\"") + r.operation +
                                   "\"><roID>RO1</roID><element_target>" + r.target +
                                   "</element_target><element_source>" + r.source +
                                   "</element_source></roElementAction>",
                               "RO1"));
        EXPECT_EQ(join(children("/storage/playlists/RO1/elements")), r.stories);
        if (*r.log) {
            EXPECT_NE(registry.log().find(r.log), std::string::npos) << registry.log();
        }
    }
}

TEST_F(qormos_fixture, item_insert_with_an_empty_story_id_goes_to_elements) {
    handler.handle(ro_create("RO1", story("A", {"A1"})));
    // With an empty story id the item lands directly under elements, next to the stories. An
    // roItemReplace with an empty story id is refused instead, so the two commands can't share one
    // check for it.
    handler.handle(message("roItemInsert",
                           "<roItemInsert><roID>RO1</roID><storyID></storyID><itemID></itemID>" + item("n") +
                               "</roItemInsert>",
                           "RO1"));
    EXPECT_EQ(join(children("/storage/playlists/RO1/elements")), "A,n");
}

TEST_F(qormos_fixture, smart_update_keeps_unchanged_nodes_and_stamps_once_per_patch) {
    handler.handle(ro_create("RO1", story("A", {"A1"}) + story("B", {"B1", "B2"}) + story("C", {"C1"})));
    // These nodes are taken before the patch so that identity can be compared afterwards; equal
    // names alone wouldn't show whether a node was kept or rebuilt.
    trevo::node a = doc.at("/storage/playlists/RO1/elements/A");
    trevo::node b1 = doc.at("/storage/playlists/RO1/elements/B/B1");
    handler.handle(message("roStoryReplace",
                           "<roStoryReplace><roID>RO1</roID><storyID>B</storyID>" + story("B", {"B1", "B3"}) +
                               "</roStoryReplace>",
                           "RO1"));
    // The new version of B has B1 and B3: B1 matches and keeps its node, B2 is dropped and B3 is
    // added.
    EXPECT_EQ(join(children("/storage/playlists/RO1/elements/B")), "B1,B3");
    EXPECT_EQ(doc.at("/storage/playlists/RO1/elements/A").get(), a.get());
    EXPECT_EQ(doc.at("/storage/playlists/RO1/elements/B/B1").get(), b1.get()) << "smart update keeps the node";
    std::string const stamp = attr("/storage/playlists/RO1", "updated");
    EXPECT_FALSE(stamp.empty());
    // The changed story, its new item and the playlist bear the same stamp, so the patch is dated
    // once and not node by node.
    EXPECT_EQ(attr("/storage/playlists/RO1/elements/B", "updated"), stamp);
    EXPECT_EQ(attr("/storage/playlists/RO1/elements/B/B3", "updated"), stamp);
}

TEST_F(qormos_fixture, without_smart_update_a_replacement_makes_new_nodes) {
    // The last argument turns smart update off; the fixture's handler leaves it out and so runs
    // with it on. Replies are dropped, as only the stored tree matters here.
    q::message_handler plain{doc.doc(), "QORMOS", [](message_ptr const&) {}, false};
    plain.handle(ro_create("RO1", story("B", {"B1"})));
    trevo::node b1 = doc.at("/storage/playlists/RO1/elements/B/B1");
    // The story is replaced by an identical one, so a new B1 node can only be due to the switch,
    // not to a difference in content.
    plain.handle(message("roStoryReplace",
                         "<roStoryReplace><roID>RO1</roID><storyID>B</storyID>" + story("B", {"B1"}) +
                             "</roStoryReplace>",
                         "RO1"));
    EXPECT_NE(doc.at("/storage/playlists/RO1/elements/B/B1").get(), b1.get());
}

TEST_F(qormos_fixture, a_handler_throwing_bad_function_call_leaves_the_loop_running) {
    int calls = 0;
    // The error is thrown from the reply callback, so it passes through the handler's own code on
    // the way out. Only the first call throws.
    q::message_handler h{doc.doc(), "QORMOS", [&](message_ptr const& m) {
                             if (++calls == 1) throw std::bad_function_call();
                             replies.push_back(m);
                         }};
    h.handle(ro_create("RO1", story("A", {})));
    EXPECT_NE(registry.log().find("qormos_worker_loop failed: "), std::string::npos) << registry.log();
    h.handle(ro_create("RO2", story("B", {})));
    // The first reply threw before it was recorded, so the single OK belongs to RO2.
    EXPECT_EQ(statuses(), std::vector<std::string>{"OK"});
    EXPECT_TRUE(doc.at("/storage/playlists/RO2/elements/B"));
}

TEST_F(qormos_fixture, errors_of_other_code_are_logged_as_failures_of_the_loop) {
    // The handler tells its own error type from others. A qormos_error is reported as a message
    // that failed to process; other exceptions are logged as a failure of the loop, with their
    // text. In both cases handle returns false and doesn't let the exception out.
    struct row {
        char const* name;
        std::function<void()> thrown;
        char const* logged;
    } const rows[] = {
        {"its_own_error", [] { throw q::qormos_error("no ids"); },
         "qormos: Failed to process message. Details: no ids\n"},
        {"a_runtime_error", [] { throw std::runtime_error("tree gone"); }, "qormos_worker_loop failed: tree gone\n"},
        {"a_logic_error", [] { throw std::logic_error("bad state"); }, "qormos_worker_loop failed: bad state\n"},
    };
    for (auto const& r : rows) {
        SCOPED_TRACE(r.name);
        // Without this, a line logged by an earlier row could satisfy the search or break the
        // check for absence below.
        registry.clear();
        q::message_handler h{doc.doc(), "QORMOS", [&](message_ptr const&) { r.thrown(); }};
        EXPECT_FALSE(h.handle(ro_create("RO1", story("A", {}))));
        EXPECT_NE(registry.log().find(r.logged), std::string::npos) << registry.log();
        // An error from other code must be logged once, in the loop's form, and not also as a
        // failed message.
        if (std::string(r.logged).starts_with("qormos_worker_loop"))
            EXPECT_EQ(registry.log().find("Failed to process message"), std::string::npos) << registry.log();
    }
}

TEST_F(qormos_fixture, item_nodes_are_found_by_the_prefix_of_their_name) {
    // Gives the bare fields without an enclosing element, so each use can wrap them in a different
    // element name while the content stays valid for an item.
    auto const fields = [](char const* id) {
        return std::string("<itemID>") + id + "</itemID><objID>OBJ</objID><mosID>dev.mos</mosID>";
    };
    std::string const stories = "<story><storyID>A</storyID><storySlug>s</storySlug><storyNum>1</storyNum>" +
                                item("A1") + "<itemExtra>" + fields("A2") + "</itemExtra><storyItemPlus>" +
                                fields("A3") + "</storyItemPlus><ite>" + fields("A4") + "</ite><Item>" +
                                fields("A5") + "</Item></story>";
    handler.handle(ro_create("RO1", stories));
    // Names starting with item or storyItem count, whatever follows: itemExtra and storyItemPlus
    // are taken. The match needs the full prefix and the exact case, so ite and Item are passed
    // over and A4 and A5 don't appear.
    EXPECT_EQ(children("/storage/playlists/RO1/elements/A"), (std::vector<std::string>{"A1", "A2", "A3"}));
}

TEST_F(qormos_fixture, patch_on_a_missing_playlist_changes_nothing) {
    // A patch doesn't create the playlist it names; it logs the missing id and leaves the tree as
    // it was.
    handler.handle(message("roStoryDelete", "<roStoryDelete><roID>NO</roID><storyID>A</storyID></roStoryDelete>",
                           "NO"));
    EXPECT_NE(registry.log().find("qormos [roStoryDelete]: Failed to find rundown with id: NO"), std::string::npos);
    EXPECT_EQ(children("/storage/playlists"), std::vector<std::string>{});
}

TEST_F(qormos_fixture, ro_ctrl_runs_only_an_item_of_its_playlist) {
    std::vector<std::string> runs;
    // Records what reaches the control callback as name and command, such as I:take, so a row
    // shows both which element was chosen and how the command was translated.
    handler.set_control([&](trevo::node const& element, std::string const& command) {
        runs.push_back(element->get_entry_name() + ":" + command);
    });
    handler.handle(ro_create("a/b", story("S", {"I"})));
    // EXECUTE becomes take and STOP becomes out, while execute and cue in small letters are passed
    // on unchanged. READY, PAUSE, SIGNAL and an empty command are refused as unsupported. Ids that
    // climb upwards end as an element that can't be obtained, the same as the plain unknown item
    // X. The logged path shows the playlist's encoded name, a%2Fb.
    struct row {
        char const* story;
        char const* item;
        char const* command;
        char const* run; // "" nothing runs
        char const* log;
    } const rows[] = {
        {"S", "I", "EXECUTE", "I:take", ""},
        {"S", "I", "STOP", "I:out", ""},
        {"S", "I", "execute", "I:execute", ""},
        {"S", "I", "cue", "I:cue", ""},
        {"S", "I", "READY", "", "qormos: Failed to execute roCtrl due to unsupported command: 'READY'."},
        {"S", "I", "PAUSE", "", "unsupported command: 'PAUSE'."},
        {"S", "I", "SIGNAL", "", "unsupported command: 'SIGNAL'."},
        {"S", "I", "", "", "unsupported command: ''."},
        {"", "I", "EXECUTE", "", "qormos: Failed to execute roCtrl command due to missing IDs."},
        {"S", "X", "EXECUTE", "",
         "qormos: Failed to execute command: 'EXECUTE'. Couldn't obtain element: "
         "'/storage/playlists/a%2Fb/elements/S/X'."},
        {"../../logic/x", "x", "EXECUTE", "", "Couldn't obtain element"},
        {"..", "..", "EXECUTE", "", "Couldn't obtain element"},
        {"S", "..", "EXECUTE", "", "Couldn't obtain element"},
    };
    for (auto const& r : rows) {
        SCOPED_TRACE(std::string(r.story) + "/" + r.item + " " + r.command);
        runs.clear();
        replies.clear();
        registry.clear();
        handler.handle(message("roCtrl",
                               std::string("<roCtrl><roID>a/b</roID><storyID>") + r.story + "</storyID><itemID>" +
                                   r.item + "</itemID><command>" + r.command + "</command></roCtrl>",
                               "a/b"));
        // An empty expected string stands for no call at all, since join gives an empty string for
        // an empty list.
        EXPECT_EQ(join(runs), r.run);
        // The reply is OK for every row, even where nothing ran, so the acknowledgement confirms
        // receipt and not execution; the reason is found only in the log.
        EXPECT_EQ(statuses(), std::vector<std::string>{"OK"});
        if (*r.log) {
            EXPECT_NE(registry.log().find(r.log), std::string::npos) << registry.log();
        }
    }
}

TEST(qormos_counter, counts_handled_messages_but_not_failed_ones) {
    // This test doesn't use the fixture because its document needs a counter entry before the
    // handler is built, so it sets up the registry scope and the message factory itself. The scope
    // has to come first.
    gateway_test::registry_scope registry;
    plexogateway::services::add(plexogateway::messagefactory::service_name,
                                std::make_shared<plexogateway::messagefactory>());
    gateway_test::xml_document doc(
        R"(<entry><entry name="testinfo"><entry name="qormos"><entry name="counter" count="7"/></entry></entry></entry>)");
    q::message_handler handler{doc.doc(), "QORMOS", [](message_ptr const&) {}};
    // The document starts with a count of 7, and constructing the handler alone sets it to 0, so
    // the count covers one handler's life and doesn't carry on from a stored value.
    EXPECT_EQ(doc.at("/testinfo/qormos/counter")->get_attribute("count"), "0");
    // These messages have ids but no tree. That is enough for an roAck, which is handled without
    // looking into a running order.
    auto make = [&](std::string const& type, std::string const& ro) {
        return plexogateway::messagefactory::get()->create_message("N", "", "<mos/>", "NCS1", "m", "", ro, "", type);
    };
    handler.handle(make("roAck", "R"));
    EXPECT_EQ(doc.at("/testinfo/qormos/counter")->get_attribute("count"), "1");
    // Counting also leaves an entry below the counter named after the new count, here 1.
    EXPECT_TRUE(doc.at("/testinfo/qormos/counter/1"));
    handler.handle(make("roCreate", "")); // missing ids: not counted
    handler.handle(make("roItemStat", "R"));
    // Neither the create without a roID nor the roItemStat raises the count, so it still stands at
    // 1 from the roAck.
    EXPECT_EQ(doc.at("/testinfo/qormos/counter")->get_attribute("count"), "1");
}

} // namespace
