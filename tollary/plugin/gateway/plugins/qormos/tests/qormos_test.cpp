// The MOS actor's handling in-process: running orders into playlists,
// acknowledgements, deletes, and hostile ids that must name nothing
// outside their playlist.

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "gateway_test_support.hpp"
#include "plexogateway/messagefactory.hpp"
#include "qormos/playlist.hpp"
#include "qormos/worker.hpp"
#include "trevo/treeutil/text.hpp"

namespace {

namespace trevo = tollary::trevo;
namespace q = tollary::gateway::qormos;
using plexogateway::message_ptr;

std::string item(std::string const& id, std::string const& obj = "OBJ") {
    return "<item><itemID>" + id + "</itemID><objID>" + obj + "</objID><mosID>dev.mos</mosID><itemSlug>s" + id +
           "</itemSlug></item>";
}

std::string story(std::string const& id, std::vector<std::string> const& items) {
    std::string s = "<story><storyID>" + id + "</storyID><storySlug>slug " + id + "</storySlug><storyNum>" + id +
                    "</storyNum>";
    for (auto const& i : items) s += item(i);
    return s + "</story>";
}

std::string mos(std::string const& body) {
    return "<mos><mosID>tollary.mos</mosID><ncsID>NCS1</ncsID>" + body + "</mos>";
}

class qormos_fixture : public ::testing::Test {
protected:
    qormos_fixture() {
        plexogateway::services::add(plexogateway::messagefactory::service_name,
                                    std::make_shared<plexogateway::messagefactory>());
    }
    message_ptr message(std::string const& type, std::string const& body, std::string const& ro_id,
                        std::string const& ncs = "NCS1", std::string const& mos_id = "tollary.mos") {
        auto m = plexogateway::messagefactory::get()->create_message("NCS-MOS-server", "", mos(body), ncs, mos_id,
                                                                     "", ro_id, "127.0.0.1", type);
        trevo::document_lock lock(doc.doc());
        m->set_data(trevo::treeutil::xml_to_element(doc.doc(), mos(body)));
        return m;
    }
    message_ptr ro_create(std::string const& ro_id, std::string const& stories,
                          std::string const& type = "roCreate") {
        return message(type, "<" + type + "><roID>" + ro_id + "</roID><roSlug>Show</roSlug>" + stories + "</" +
                                 type + ">",
                       ro_id);
    }
    std::string attr(std::string const& path, std::string const& name) {
        trevo::node n = doc.at(path);
        return n ? n->get_attribute(name) : std::string("<none>");
    }
    std::vector<std::string> children(std::string const& path) {
        std::vector<std::string> out;
        trevo::document_lock lock(doc.doc());
        trevo::node n = trevo::treeutil::get_entry(doc.root(), path);
        for (trevo::node c = n ? trevo::node(n->first_child()) : trevo::node(); c; c = c->next_sibling())
            out.push_back(c->get_entry_name());
        return out;
    }
    std::vector<std::string> statuses() {
        std::vector<std::string> out;
        for (auto const& r : replies) {
            std::string const t = r->str(false);
            auto a = t.find("<roStatus>");
            auto b = t.find("</roStatus>");
            out.push_back(a == std::string::npos ? "" : t.substr(a + 10, b - a - 10));
        }
        return out;
    }

    gateway_test::registry_scope registry;
    gateway_test::xml_document doc{R"(<entry><entry name="storage"><entry name="playlists"/></entry>)"
                                   R"(<entry name="logic"><entry name="x"/></entry></entry>)"};
    std::vector<message_ptr> replies;
    q::message_handler handler{doc.doc(), "QORMOS", [this](message_ptr const& m) { replies.push_back(m); }};
};

TEST(qormos_paths, base_paths_and_names) {
    EXPECT_EQ(q::playlist_base_path(""), "/storage/playlists/");
    EXPECT_EQ(q::playlist_base_path("NCS1"), "/storage/playlists/NCS1/");
    EXPECT_EQ(q::append_bracketed("NCS1", ""), " [NCS1]");
    EXPECT_EQ(q::append_bracketed("NCS1", "Show"), "Show [NCS1]");
    EXPECT_EQ(q::playlist_name("a/b"), "a%2Fb");
    EXPECT_EQ(q::playlist_name(".."), "%2E%2E");
    EXPECT_EQ(q::usable_ncs_id(".."), "");
    EXPECT_EQ(q::usable_ncs_id("."), "");
    EXPECT_EQ(q::usable_ncs_id("NCS1"), "NCS1");
}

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

TEST_F(qormos_fixture, ro_replace_keeps_the_stored_playlist_node_and_replaces_its_stories) {
    handler.handle(ro_create("RO1", story("S1", {"I1"}) + story("S2", {"I2"})));
    trevo::node before = doc.at("/storage/playlists/RO1");
    {
        trevo::document_lock lock(doc.doc());
        before->set_attribute("kept", "yes");
    }
    handler.handle(ro_create("RO1", story("S3", {"I7", "I8"}), "roReplace"));
    EXPECT_EQ(doc.at("/storage/playlists/RO1").get(), before.get());
    EXPECT_EQ(attr("/storage/playlists/RO1", "kept"), "yes");
    EXPECT_EQ(children("/storage/playlists/RO1/elements"), std::vector<std::string>{"S3"});
    EXPECT_EQ(children("/storage/playlists/RO1/elements/S3"), (std::vector<std::string>{"I7", "I8"}));
    EXPECT_EQ(statuses(), (std::vector<std::string>{"OK", "OK"}));
}

TEST_F(qormos_fixture, acknowledgement_rows) {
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
        std::vector<std::string> const want = *r.status ? std::vector<std::string>{r.status}
                                                        : std::vector<std::string>{};
        EXPECT_EQ(statuses(), want) << r.type << " " << r.ro_id << " " << r.ncs;
    }
    EXPECT_EQ(children("/storage/playlists"), std::vector<std::string>{});
    EXPECT_NE(registry.log().find("qormos: Failed to process MOS message with empty ncsID, mosID or roID."),
              std::string::npos);
}

TEST_F(qormos_fixture, ro_ack_echoes_the_message_id_in_the_newer_form) {
    auto m = ro_create("RO1", "");
    m->add_extract("messageid", "77");
    handler.handle(m);
    ASSERT_EQ(replies.size(), 1u);
    std::string const text = replies[0]->str(false);
    EXPECT_NE(text.find("<messageID>77</messageID>"), std::string::npos) << text;
    EXPECT_NE(text.find("<roAck><roID>RO1</roID>\n<roStatus>OK</roStatus>\n</roAck>"), std::string::npos) << text;
    replies.clear();
    handler.handle(ro_create("RO2", ""));
    EXPECT_EQ(replies.at(0)->str(false).find("messageID"), std::string::npos);
}

TEST_F(qormos_fixture, missing_slug_builds_nothing_and_the_next_message_is_handled) {
    handler.handle(message("roCreate", "<roCreate><roID>R</roID></roCreate>", "R"));
    EXPECT_NE(registry.log().find("Failed to find roSlug node in message (path: roCreate/roSlug)."),
              std::string::npos);
    EXPECT_EQ(children("/storage/playlists"), std::vector<std::string>{});
    handler.handle(ro_create("R", ""));
    EXPECT_EQ(children("/storage/playlists"), std::vector<std::string>{"R"});
}

TEST_F(qormos_fixture, hostile_ro_ids_stay_one_playlist) {
    for (char const* id : {"..", ".", "a/b", "../.."}) handler.handle(ro_create(id, story("S", {"I"})));
    EXPECT_EQ(children("/storage/playlists"), (std::vector<std::string>{"%2E%2E", "%2E", "a%2Fb", "..%2F.."}));
    handler.handle(message("roDelete", "<roDelete><roID>..</roID></roDelete>", ".."));
    EXPECT_TRUE(doc.at("/storage"));
    EXPECT_TRUE(doc.at("/storage/playlists"));
    EXPECT_EQ(children("/storage/playlists"), (std::vector<std::string>{"%2E", "a%2Fb", "..%2F.."}));
    handler.handle(message("roDelete", "<roDelete><roID>a/b</roID></roDelete>", "a/b"));
    EXPECT_EQ(children("/storage/playlists"), (std::vector<std::string>{"%2E", "..%2F.."}));
}

TEST_F(qormos_fixture, story_delete_removes_only_named_stories_of_its_playlist) {
    handler.handle(ro_create("RO1", story("A", {"1"}) + story("B", {"2"}) + story("C", {"3"})));
    handler.handle(message("roStoryDelete",
                           "<roStoryDelete><roID>RO1</roID><storyID>../../..</storyID><storyID>..</storyID>"
                           "<storyID></storyID><storyID>B</storyID></roStoryDelete>",
                           "RO1"));
    EXPECT_EQ(children("/storage/playlists/RO1/elements"), (std::vector<std::string>{"A", "C"}));
    EXPECT_TRUE(doc.at("/logic/x"));
    EXPECT_TRUE(doc.at("/storage/playlists/RO1"));
    EXPECT_EQ(statuses(), (std::vector<std::string>{"OK", "OK"}));
}

TEST_F(qormos_fixture, story_and_item_look_ups_take_one_stored_name) {
    handler.handle(ro_create("RO1", story("a/b", {"x/y"}) + story("S", {"I"})));
    trevo::document_lock lock(doc.doc());
    trevo::node pl = q::find_playlist(doc.root(), "/storage/playlists/", "RO1");
    ASSERT_TRUE(pl);
    trevo::node s = q::find_story(pl, "a/b");
    ASSERT_TRUE(s);
    EXPECT_EQ(s->get_entry_name(), "a_SLASH_b");
    EXPECT_TRUE(q::find_item(s, "x/y"));
    for (char const* id : {"", ".", "..", "../..", "../../logic/x"}) {
        EXPECT_FALSE(q::find_story(pl, id)) << id;
        EXPECT_FALSE(q::find_item(q::find_story(pl, "S"), id)) << id;
    }
}

} // namespace
