// The builders' settings (carousel, frame rate, external reference rules),
// the paths of embedded items collected per message, and the engine task
// that prepares an embedded element.

#include <gtest/gtest.h>

#include <map>
#include <memory>

#include "qormos/embedded.hpp"
#include "qormos_fixture.hpp"

namespace {

using namespace qormos_test;

// Sends whole MOS messages through the handler and checks the playlist tree they leave behind. The
// fixture puts a map in place of the configuration and a vector in place of the preparing task, so
// a test can change a setting between two messages and compare the results. The last test leaves
// the fixture aside and calls the preparing function directly on a small document of its own.
class builder_fixture : public qormos_fixture {
protected:
    builder_fixture() {
        // Keys of mosconfig are stored plainly, those of other maps behind the map's name: map
        // external_ref_rules with key dev.mos reads "external_ref_rules/dev.mos". A key that was
        // not set reads as an empty string, because operator[] adds it with one.
        handler.set_settings([this](std::string const& map, std::string const& key, bool) {
            return map == "mosconfig" ? settings[key] : settings[map + "/" + key];
        });
        handler.set_prepare_embedded([this](std::string const& path) { prepared.push_back(path); });
    }
    std::map<std::string, std::string> settings;
    // Paths in the order the handler reported them. They pile up over messages, so a test clears
    // the vector before the next message it checks.
    std::vector<std::string> prepared;
};

TEST_F(builder_fixture, carousel_setting_marks_stories_and_elements) {
    // First pass with no setting at all: the story is "relative", has no exposure, and its element
    // carries its time in take_duration.
    handler.handle(
        ro_create("R", "<story><storyID>S</storyID><objAir>READY</objAir>" + embedded_item("E1") + "</story>"));
    EXPECT_EQ(attr("/storage/playlists/R/elements/S", "instance"), "relative");
    EXPECT_EQ(attr("/storage/playlists/R/elements/S", "exposure"), "");
    EXPECT_EQ(attr("/storage/playlists/R/elements/S", "ext_obj_air"), "READY");
    EXPECT_EQ(attr("/storage/playlists/R/elements", "instance"), "");
    EXPECT_NE(attr("/storage/playlists/R/elements/S/E1", "take_duration"), "");

    // The handler is not rebuilt after this change, so the second roCreate also shows that the
    // setting is looked up again for a later message.
    settings["run_as_carousel"] = "yes";
    handler.handle(ro_create("R", "<story><storyID>S</storyID>" + embedded_item("E1") + "</story>"));
    EXPECT_EQ(attr("/storage/playlists/R/elements/S", "instance"), "carousel");
    EXPECT_EQ(attr("/storage/playlists/R/elements/S", "exposure"), "carousel");
    EXPECT_EQ(attr("/storage/playlists/R/elements/S", "deactivate_on_end"), "yes");
    EXPECT_EQ(attr("/storage/playlists/R/elements", "instance"), "carousel");
    EXPECT_EQ(attr("/storage/playlists/R/elements", "exposure"), "carousel");
    // Not an effect of the carousel: the second message has no objAir, and the value of the first
    // must not survive the new roCreate.
    EXPECT_EQ(attr("/storage/playlists/R/elements/S", "ext_obj_air"), "");
    // The element's time moves from take_duration to duration, so both attributes are checked, one
    // filled and one empty.
    EXPECT_NE(attr("/storage/playlists/R/elements/S/E1", "duration"), "");
    EXPECT_EQ(attr("/storage/playlists/R/elements/S/E1", "take_duration"), "");
}

TEST_F(builder_fixture, the_frame_rate_setting_converts_item_times) {
    auto timed = [](std::string const& id) {
        return "<item><itemID>" + id + "</itemID><objID>O</objID><mosID>dev.mos</mosID><itemEdDur>100</itemEdDur></item>";
    };
    // The same item is sent twice with the same itemEdDur, so the frame rate is the one thing that
    // can change the result.
    handler.handle(ro_create("R", "<story><storyID>S</storyID>" + timed("I") + "</story>"));
    std::string const at50 = attr("/storage/playlists/R/elements/S/I", "take_duration");
    settings["samples_per_sec"] = "25";
    handler.handle(ro_create("R", "<story><storyID>S</storyID>" + timed("I") + "</story>"));
    std::string const at25 = attr("/storage/playlists/R/elements/S/I", "take_duration");
    // Only the difference is checked, not the two values. At 25 samples per second the 100 samples
    // last 4 seconds; any other rate gives another time.
    EXPECT_NE(at50, at25) << at50;
}

TEST_F(builder_fixture, external_reference_rules_only_when_switched_on) {
    // The rule is in place from the start, filed under the mosID of the items. The first message
    // therefore shows that a stored rule alone changes nothing.
    settings["external_ref_rules/dev.mos"] =
        "<element name=\"[itemID]\" rule=\"yes\"/>";
    auto plain = [](std::string const& id) {
        return "<item><itemID>" + id + "</itemID><objID>O</objID><mosID>dev.mos</mosID></item>";
    };
    handler.handle(ro_create("R", "<story><storyID>S</storyID>" + plain("I") + "</story>"));
    // Without a rule applied the element is marked "unknown"; once the rule supplies its
    // attributes, that mark is gone.
    EXPECT_EQ(attr("/storage/playlists/R/elements/S/I", "status"), "unknown");
    EXPECT_EQ(attr("/storage/playlists/R/elements/S/I", "rule"), "");
    settings["use_external_ref_rules"] = "yes";
    handler.handle(ro_create("R", "<story><storyID>S</storyID>" + plain("I") + "</story>"));
    EXPECT_EQ(attr("/storage/playlists/R/elements/S/I", "rule"), "yes") << registry.log();
    EXPECT_EQ(attr("/storage/playlists/R/elements/S/I", "status"), "");
}

TEST_F(builder_fixture, embedded_items_give_one_path_each_after_the_message) {
    // P is a plain item between two embedded ones and must add no path. The slashes in both ids
    // test that each id stays a single step of the path.
    handler.handle(ro_create("a/b", "<story><storyID>S</storyID>" + embedded_item("E1") + item("P") +
                                        embedded_item("E2") + "</story><story><storyID>../..</storyID>" +
                                        embedded_item("E3") + "</story>"));
    // The paths follow the order of the items in the message. The two kinds of id are escaped
    // differently: the roID a/b becomes a%2Fb, the storyID ../.. becomes .._SLASH_.. in the same
    // path.
    EXPECT_EQ(prepared, (std::vector<std::string>{"/storage/playlists/a%2Fb/elements/S/E1",
                                                  "/storage/playlists/a%2Fb/elements/S/E2",
                                                  "/storage/playlists/a%2Fb/elements/.._SLASH_../E3"}));
    prepared.clear();
    handler.handle(message("roItemInsert",
                           "<roItemInsert><roID>a/b</roID><storyID>S</storyID><itemID>P</itemID>" +
                               embedded_item("E4") + "</roItemInsert>",
                           "a/b"));
    // E1 and E2 are in the story as well, but only the item brought by this message is reported.
    EXPECT_EQ(prepared, std::vector<std::string>{"/storage/playlists/a%2Fb/elements/S/E4"});
    prepared.clear();
    // The storyID is left out, so the insert has no story to go to.
    handler.handle(
        message("roItemInsert", "<roItemInsert><roID>a/b</roID>" + embedded_item("E5") + "</roItemInsert>", "a/b"));
    EXPECT_EQ(prepared, std::vector<std::string>{}) << "refused: nothing stored, nothing prepared";
}

TEST(qormos_embedded, the_task_prepares_the_element_once_its_references_are_present) {
    gateway_test::registry_scope registry;
    // mt has an empty channel but a plexo_program, and it has layers. The template of bad has no
    // layers entry, which is what makes its preparation fail.
    gateway_test::xml_document doc(R"(<entry><entry name="mt" channel="" plexo_program="PGM"><entry name="layers"/></entry>)"
                                   R"(<entry name="bad"><ref name="master_template">/nolayers</ref></entry>)"
                                   R"(<entry name="nolayers"/>)"
                                   R"(<entry name="e1"><ref name="master_template">/mt</ref></entry>)"
                                   R"(<entry name="e2" channel="B"><ref name="master_template">/mt</ref></entry></entry>)");
    std::shared_ptr<trevo::refgraph::refgraph_service> graph;
    {
        // The lock covers both the building of the service and the calls that change the document.
        trevo::document_lock lock(doc.doc());
        graph = std::make_shared<trevo::refgraph::refgraph_service>(doc.doc());
        q::prepare_embedded_element(graph, {}, doc.doc(), "/e1");
        q::prepare_embedded_element(graph, {}, doc.doc(), "/e2");
        // An entry that does not exist must pass without an exception; nothing else is checked for
        // it.
        q::prepare_embedded_element(graph, {}, doc.doc(), "/nowhere");
        q::prepare_embedded_element(graph, {}, doc.doc(), "/bad");
    }
    // The failure of /bad ends in the log and not in an exception, which would have stopped the
    // test inside the block above.
    EXPECT_NE(registry.log().find("qormos: failed to prepare embedded element /bad: "), std::string::npos)
        << registry.log();
    // e1 names no channel and the channel of its template is empty, so the template's
    // plexo_program fills it. e2 below has a channel of its own and keeps it.
    EXPECT_EQ(doc.at("/e1")->get_attribute("channel"), "PGM");
    // The document had no such entry at first: the preparation added it.
    EXPECT_TRUE(doc.at("/e1/data"));
    EXPECT_EQ(doc.at("/e2")->get_attribute("channel"), "B");
    std::weak_ptr<trevo::refgraph::refgraph_service> weak = graph;
    {
        trevo::document_lock lock(doc.doc());
        // Drops the strong reference under the lock, as the worker loop does at its end, so that
        // the weak one has nothing left to lock.
        graph.reset();
        // A run would fill an empty channel with PGM, as it did for e1. That makes the empty value
        // at the end proof that nothing ran.
        doc.at("/e2")->set_attribute("channel", "");
        q::prepare_embedded_element(weak, {}, doc.doc(), "/e2");
    }
    EXPECT_EQ(doc.at("/e2")->get_attribute("channel"), "") << "the worker is gone: nothing runs";
}

} // namespace
