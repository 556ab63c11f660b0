// The tree's side of the MOS actor: playlist controller requests (roReqAll,
// roReq, roRelease), the healthboard and activation items of a built
// playlist, and roItemStat / mosItemReplace sent on to the NCS.

#include <gtest/gtest.h>

#include <map>

#include "qormos/controller.hpp"
#include "qormos_fixture.hpp"

namespace {

using namespace qormos_test;

// Tests the actor's replies to requests from the tree by putting a message in and reading text
// out. Setting lookups and item runs are redirected into members, so a test steers the handler
// through `settings` and reads what it started from `runs`, while outgoing messages gather in
// `replies`. These lists and the log grow across calls to `handle`, so a test with several steps
// clears them before counting again. Tree nodes are set up in a block that holds the document lock
// and ends before `handle` is called.
class feedback_fixture : public qormos_fixture {
protected:
    feedback_fixture() {
        // Keys of "mosconfig" are stored bare, those of another map as map/key. The lookup uses
        // operator[], so an unset setting reads as an empty string.
        handler.set_settings([this](std::string const& map, std::string const& key, bool) {
            return map == "mosconfig" ? settings[key] : settings[map + "/" + key];
        });
        // Flattens a run into one comparable line: a name, then the variables in their own order.
        // An "entry" wrapper gives way to its first child's name, while a childless entry stays
        // "entry", which is how the two kinds of run are told apart below.
        handler.set_run_item([this](trevo::node const& n, q::item_variables const& vars) {
            std::string run = n->name() == "entry" && n->first_child() ? n->first_child()->name() : n->name();
            for (auto const& [k, v] : vars) run += " " + k + "=" + v;
            runs.push_back(run);
        });
    }
    // A message from the tree's logic: sender actor type and its data node.
    message_ptr from_tree(std::string const& sender, std::string const& type, std::string const& data) {
        // NCS1 and tollary.mos differ on purpose from the ids in `settings` and in the data, so an
        // expected id shows which source it was taken from.
        auto m = plexogateway::messagefactory::get()->create_message(sender, "", data, "NCS1", "tollary.mos", "",
                                                                     "", "", type);
        // The data element is created in the shared document, hence the lock. It is released on
        // return, before the message reaches the handler.
        trevo::document_lock lock(doc.doc());
        m->set_data(trevo::treeutil::xml_to_element(doc.doc(), data));
        return m;
    }
    message_ptr request(std::string const& fields) {
        return from_tree("playlist_controller", "playlist_request", "<entry>" + fields + "</entry>");
    }
    // Gives type@ncsid/mosid:text| for each reply, so an empty id stays visible: "roReq@N2/:" is a
    // request whose mosid is empty.
    std::string sent() {
        std::string out;
        for (auto const& r : replies) out += r->message_type() + "@" + r->ncsid() + "/" + r->mosid() + ":" + r->msg() + "|";
        return out;
    }
    std::map<std::string, std::string> settings{{"ncsid", "CONF.NCS"}, {"mosid", "conf.mos"}};
    std::vector<std::string> runs;
};

TEST_F(feedback_fixture, refresh_playlists_sends_a_ro_req_all_from_the_settings) {
    handler.handle(request("<action>refresh_playlists</action>"));
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0]->message_type(), "roReqAll");
    EXPECT_EQ(replies[0]->actor_type(), "QORMOS");
    // The request itself carried NCS1, so this id can only come from the settings.
    EXPECT_EQ(replies[0]->ncsid(), "CONF.NCS");
    std::string const t = replies[0]->msg();
    EXPECT_NE(t.find("<mosID>conf.mos</mosID>"), std::string::npos) << t;
    EXPECT_NE(t.find("<messageID>__GATEWAY_INJECT_MESSAGE_ID__</messageID>"), std::string::npos) << t;
    EXPECT_NE(t.find("<roReqAll"), std::string::npos) << t;
}

TEST_F(feedback_fixture, controller_requests_and_refusals) {
    {
        trevo::document_lock lock(doc.doc());
        // The two parents differ in mos_version because the request's messageID depends on it:
        // 2.8.1 gets one, 2.8 does not.
        trevo::node n1 = trevo::treeutil::acquire_entry(doc.root(), "/storage/playlists/N1");
        n1->set_attribute("mos_version", "2.8.1");
        // The roID is a/b. Its slash is stored as %2F, since a plain one would split the entry
        // path in two.
        trevo::node p = trevo::treeutil::acquire_entry(n1, "a%2Fb");
        p->set_attribute("ext_ncsid", "N1");
        p->set_attribute("ext_mosid", "m1");
        trevo::node n2 = trevo::treeutil::acquire_entry(doc.root(), "/storage/playlists/N2");
        n2->set_attribute("mos_version", "2.8");
        // Without ext_mosid the request goes out with an empty mosid; conf.mos does not fill the
        // gap.
        trevo::treeutil::acquire_entry(n2, "R")->set_attribute("ext_ncsid", "N2");
    }
    // The ids come from the settings only when no playlist_path is given. A path that leads
    // nowhere gives empty ids, "roReq@/:", and the request is still sent.
    struct row {
        char const* fields;
        char const* sent; // pieces that must be in sent(), "" nothing sent
        // Text that must not be in sent(); "" leaves the check out.
        char const* absent;
        // The log text after the common prefix. "" means the log is not looked at, so the jump row
        // with a ro_id proves only that nothing was sent.
        char const* log;
    } const rows[] = {
        {"<action>request_playlist</action><ro_id>a%2Fb</ro_id><playlist_path>/storage/playlists/N1/a%2Fb"
         "</playlist_path>",
         "roReq@N1/m1:", "", ""},
        {"<action>release_playlist</action><ro_id>a%2Fb</ro_id><playlist_path>/storage/playlists/N1/a%2Fb"
         "</playlist_path>",
         "<mosGateway>", "<messageID>", ""},
        {"<action>request_playlist</action><ro_id>X</ro_id>", "roReq@CONF.NCS/conf.mos:", "<messageID>", ""},
        {"<action>request_playlist</action><ro_id>X</ro_id><playlist_path>/storage/playlists/N2/R</playlist_path>",
         "roReq@N2/:", "<messageID>", ""},
        {"<action>request_playlist</action><ro_id>X</ro_id><playlist_path>/nowhere</playlist_path>", "roReq@/:",
         "<messageID>", ""},
        {"<action>jump</action><ro_id>X</ro_id>", "", "", ""},
        {"<action>jump</action>", "", "", "Playlist controller failed to find ro_id."},
        {"<ro_id>X</ro_id>", "", "", "Playlist controller failed to find action to perform."},
        {"<action>request_playlist</action><ro_id></ro_id>", "", "", "Playlist controller received empty ro_id."},
    };
    for (auto const& r : rows) {
        SCOPED_TRACE(r.fields);
        // Without clearing both, a reply or refusal left by an earlier row could satisfy this one.
        replies.clear();
        registry.clear();
        handler.handle(request(r.fields));
        std::string const s = sent();
        if (*r.sent) {
            EXPECT_NE(s.find(r.sent), std::string::npos) << s;
        } else {
            EXPECT_EQ(s, "");
        }
        if (*r.absent) {
            EXPECT_EQ(s.find(r.absent), std::string::npos) << s;
        }
        if (*r.log) {
            EXPECT_NE(registry.log().find(std::string("qormos: Failed to process message. Details: ") + r.log),
                      std::string::npos)
                << registry.log();
        }
    }
    replies.clear();
    handler.handle(request("<action>request_playlist</action><ro_id>a%2Fb</ro_id><playlist_path>"
                           "/storage/playlists/N1/a%2Fb</playlist_path>"));
    ASSERT_EQ(replies.size(), 1u);
    // The ro_id arrives as a%2Fb and is decoded before it is written into the message.
    EXPECT_NE(replies[0]->msg().find("<roID>a/b</roID>"), std::string::npos) << replies[0]->msg();
    EXPECT_NE(replies[0]->msg().find("<messageID>__GATEWAY_INJECT_MESSAGE_ID__</messageID>"), std::string::npos);
}

TEST_F(feedback_fixture, a_running_order_from_the_controller_is_still_a_running_order) {
    handler.handle(from_tree("playlist_controller", "roCreate",
                             mos("<roCreate><roID>R</roID><roSlug>S</roSlug></roCreate>")));
    // The message's own ro_id extract is empty: refused like any roCreate without ids.
    EXPECT_EQ(statuses(), std::vector<std::string>{"NACK - Missing ids."});
    // The refusals of controller requests begin with these words, so a count of zero shows that
    // the message type, not the sender, chose the path.
    EXPECT_EQ(registry.count("Playlist controller"), 0u);
}

TEST_F(feedback_fixture, a_built_playlist_gets_its_healthboard_and_activation) {
    handler.handle(ro_create("R1", story("S", {"I"})));
    EXPECT_EQ(runs, std::vector<std::string>{}) << "both status settings off: no monitor";

    // This setting alone starts no healthboard; the run appears once send_ro_item_stat is on as
    // well.
    settings["send_mos_item_replace"] = "yes";
    handler.handle(ro_create("R1", story("S", {"I"})));
    EXPECT_EQ(runs, std::vector<std::string>{});

    settings["send_ro_item_stat"] = "yes";
    handler.handle(ro_create("R1", story("S", {"I"})));
    // Settings never set here come out as "no", except ignore_ref_added, which stays empty until
    // activation is switched on. The ids are those of the settings.
    EXPECT_EQ(runs, std::vector<std::string>{
                        "healthboard type=mos playlist_path=/storage/playlists/R1 ncs_id=CONF.NCS mos_id=conf.mos "
                        "actor_type=QORMOS use_utc=no send_mos_item_replace=yes send_mos_video_status=no "
                        "ignore_ref_added="});

    runs.clear();
    settings["activate_playlist"] = "true";
    settings["default_profile"] = "/config/profiles/P";
    handler.handle(ro_create("R1", story("S", {"I"})));
    // Only the healthboard ran: the activation logic is not in the tree yet, which is logged and
    // does not stop the rest.
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_NE(runs[0].find("ignore_ref_added=yes"), std::string::npos);
    // The log was not cleared in this test, so a count of one also shows that the earlier steps,
    // with activation off, never looked for the logic.
    EXPECT_EQ(registry.count("Failed to find logic: /logic/playlist/activate"), 1u) << registry.log();

    runs.clear();
    {
        trevo::document_lock lock(doc.doc());
        // An empty entry is enough for the logic to be found, and having no child it is recorded
        // as "entry".
        trevo::treeutil::acquire_entry(doc.root(), "/logic/playlist/activate");
    }
    handler.handle(ro_create("R1", story("S", {"I"})));
    // The order matters: the healthboard is run first, the activation second.
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[1], "entry playlist=/storage/playlists/R1 profile=/config/profiles/P");
}

TEST_F(feedback_fixture, item_status_and_item_replace_go_to_the_ncs) {
    {
        trevo::document_lock lock(doc.doc());
        trevo::node n1 = trevo::treeutil::acquire_entry(doc.root(), "/storage/playlists/N1");
        n1->set_attribute("mos_version", "2.8.1");
        trevo::treeutil::acquire_entry(n1, "R");
    }
    handler.handle(from_tree("mos", "roItemStat",
                             "<entry><ncsID>DATA.NCS</ncsID><mosID>data.mos</mosID><roItemStat><roID>R</roID>"
                             "<storyID>S</storyID><itemID>I</itemID><objID>O</objID><itemChannel>A</itemChannel>"
                             "<status>PLAY</status><playlist_path>/storage/playlists/R</playlist_path>"
                             "</roItemStat></entry>"));
    ASSERT_EQ(replies.size(), 1u);
    std::string t = replies[0]->msg();
    EXPECT_EQ(replies[0]->message_type(), "roItemStat");
    EXPECT_EQ(replies[0]->ncsid(), "NCS1") << "the message's ids, not its data's";
    // The text keeps the ids of the data, although the reply is addressed with those of the
    // message.
    EXPECT_NE(t.find("<ncsID>DATA.NCS</ncsID>"), std::string::npos) << t;
    EXPECT_NE(t.find("<status>PLAY</status>"), std::string::npos) << t;
    EXPECT_NE(t.find("<time></time>"), std::string::npos) << "a missing time is written empty: " << t;
    EXPECT_EQ(t.find("<messageID>"), std::string::npos) << "no mos_version on the parent: 2.6.0";

    replies.clear();
    handler.handle(from_tree("mos", "mosItemReplace",
                             "<entry><ncsID>DATA.NCS</ncsID><mosID>data.mos</mosID><mosItemReplace><roID>R</roID>"
                             "<storyID>S</storyID><item><itemID>I</itemID><objID>O</objID><mosID>obj.mos</mosID>"
                             "<itemChannel>B</itemChannel></item>"
                             "<playlist_path>/storage/playlists/N1/R</playlist_path></mosItemReplace></entry>"));
    ASSERT_EQ(replies.size(), 1u);
    t = replies[0]->msg();
    EXPECT_EQ(replies[0]->message_type(), "mosItemReplace");
    // The item's own mosID differs from the data.mos beside it, so finding it shows that the item
    // was passed on with its own id.
    EXPECT_NE(t.find("<mosID>obj.mos</mosID>"), std::string::npos) << t;
    EXPECT_NE(t.find("<itemChannel>B</itemChannel>"), std::string::npos) << t;
    EXPECT_NE(t.find("<messageID>"), std::string::npos) << "2.8.1 below N1: " << t;
}

} // namespace

namespace {

// The texts the actor sends, exactly, with a roID that holds markup.
TEST_F(feedback_fixture, sent_texts_are_the_builders_goldens_with_values_escaped) {
    // The id is given as markup in the text and raw as the extract. The reply must escape it
    // exactly once: a second pass would give a&amp;amp;b.
    handler.handle(message("roCreate", "<roCreate><roID>a&amp;b</roID><roSlug>x</roSlug></roCreate>", "a&b"));
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0]->msg(), "<mos>\n<mosID>tollary.mos</mosID>\n<ncsID>NCS1</ncsID>\n"
                                 "<roAck><roID>a&amp;b</roID>\n<roStatus>OK</roStatus>\n</roAck>\n\n</mos>\n");
    replies.clear();
    // Two conversions in a row: a%26b is decoded to a&b, then escaped to a&amp;b for the text.
    handler.handle(request("<action>request_playlist</action><ro_id>a%26b</ro_id>"));
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0]->msg(), "<mos>\n<mosID>conf.mos</mosID>\n<ncsID>CONF.NCS</ncsID>\n"
                                 "<roReq>\n<roID>a&amp;b</roID>\n</roReq>\n\n</mos>\n");
    replies.clear();
    handler.handle(request("<action>release_playlist</action><ro_id>a%26b</ro_id>"));
    ASSERT_EQ(replies.size(), 1u);
    // A release is wrapped in a mosGateway element, where a request has its roReq directly below
    // mos.
    EXPECT_EQ(replies[0]->msg(), "<mos>\n<mosID>conf.mos</mosID>\n<ncsID>CONF.NCS</ncsID>\n"
                                 "<mosGateway>\n<roRelease>\n<roID>a&amp;b</roID>\n</roRelease>\n</mosGateway>\n\n"
                                 "</mos>\n");
    // The mosID argument comes before the ncsID, the reverse of the order in sent(). M and N would
    // show a swap.
    auto all = q::make_ro_req_all_message("QORMOS", "M", "N");
    EXPECT_EQ(all->msg(), "<mos>\n<mosID>M</mosID>\n<ncsID>N</ncsID>\n"
                          "<messageID>__GATEWAY_INJECT_MESSAGE_ID__</messageID>\n<roReqAll>\n</roReqAll>\n\n</mos>\n");
    EXPECT_EQ(all->message_type(), "roReqAll");
}

} // namespace
