/*
 * Runs layer_preparer over small in-memory documents and checks what it leaves in the item's
 * environment. Each test joins the shared template library with one element, and the fixture's run
 * hands back the result flag with the plexo, layer and uses nodes. An object template must yield a
 * layer entry, a scene template fills the plexo settings without one, and an element with no
 * templates depends on settings of its own.
 */
#include "prepare/layer_preparer.hpp"

#include <gtest/gtest.h>

#include "log_levels.hpp"
#include "test_support.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/text.hpp"

using namespace tollary::plugin::prepare;
using tollary::plugin::testing::memory_logger;
using tollary::plugin::testing::test_document;
using tollary::schedule::item;
namespace tu = tollary::trevo::treeutil;
namespace trevo = tollary::trevo;

namespace {

// The obj template names a layer but no front/scene, so its geometry has to come from the legacy
// rule; scn has front/scene and a location, but no layer.
std::string const LIB =
    R"(<entry name="lib">)"
    R"(<entry name="obj"><entry name="plexo"><entry name="load">object</entry><entry name="layer">FRONT</entry>)"
    R"(<entry name="state">on</entry><entry name="background_scene">bg</entry></entry>)"
    R"(<entry name="data"><entry name="title" type="text"/><entry name="rows" type="list"/></entry></entry>)"
    R"(<entry name="scn"><entry name="plexo"><entry name="load">scene</entry><entry name="front"><entry name="scene">fs</entry></entry>)"
    R"(<entry name="location">$loc</entry></entry><entry name="data"><entry name="title" type="text"/></entry></entry>)"
    R"(</entry>)";

// A null node means the environment got no such node. The flag alone does not tell, since a
// successful scene load still leaves layer null.
struct prepared {
    bool ok = false;
    trevo::node plexo;
    trevo::node layer;
    trevo::node uses;
};

struct layer_fixture : ::testing::Test {
    memory_logger log;
    // Members are built in declaration order, so log has to stay above ctx, which takes its
    // logger.
    kerrow::scoped_logger_context ctx{log.logger};

    // The nodes are read from the item's environment after the run whatever the flag says, so
    // failing cases can be checked too. With store left false, the element itself must not gain a
    // layer entry.
    prepared run(test_document& d, std::string const& element, bool store = false) {
        item i(kerrow::weak_task_serializer(), d.at("/"));
        i.set_variable("directory", "/dir");
        layer_preparer p(i, d.at(element), store);
        prepared r;
        r.ok = p.run();
        r.plexo = i.env_node_ref("plexo");
        r.layer = i.env_node_ref("layer");
        r.uses = i.env_node_ref("uses");
        return r;
    }
    // A missing entry gives a visible marker, so it can't be mistaken for an entry with empty
    // text.
    static std::string text(trevo::node const& n, std::string const& path) {
        auto e = tu::get_entry(n, path);
        return e ? tu::simple_flatten(e) : std::string("<missing>");
    }
};

} // namespace

TEST_F(layer_fixture, object_load_settings_layer_and_fields) {
    // Data leaves are matched to the template's fields by name, not by the group they sit in, so
    // the title in g1 and the one in g2 compete for the same field.
    test_document d("<entry>" + LIB +
                    R"(<element name="e"><entry name="templates"><t>/lib/obj</t></entry><entry name="data">)"
                    R"(<entry name="g1"><entry name="title">first</entry></entry>)"
                    R"(<entry name="g2"><entry name="title">second</entry></entry>)"
                    R"(<entry name="rows">r</entry></entry></element></entry>)");
    auto r = run(d, "/e");
    ASSERT_TRUE(r.ok) << log.text();
    EXPECT_EQ(text(r.plexo, "load"), "object");
    // The template sets layer but not plexo_layer, so this is the default and has nothing to do
    // with FRONT.
    EXPECT_EQ(text(r.plexo, "plexo_layer"), "MAIN");
    EXPECT_EQ(text(r.plexo, "background_scene"), "bg");
    ASSERT_TRUE(r.layer);
    // No front/scene: the legacy rule, with its note.
    EXPECT_EQ(text(r.layer, "FRONT/object"), "/dir/obj");
    EXPECT_NE(log.text().find("Element form with no front/scene is deprecated.  Using legacy rule:\n  Directory: /dir\n"
                              "  Name of template: obj\n  Derived geometry to use: /dir/obj\n"),
              std::string::npos);
    EXPECT_EQ(text(r.layer, "FRONT/location"), "$object");
    EXPECT_EQ(text(r.layer, "FRONT/state"), "on");
    // The later leaf of a name wins.
    EXPECT_EQ(text(r.layer, "FRONT/data/title"), "second");
    auto title = tu::get_entry(r.layer, "FRONT/data/title");
    EXPECT_EQ(title->get_attribute("type"), "text");
    auto rows = tu::get_entry(r.layer, "FRONT/data/rows");
    // A list field keeps its content in a value child, while a text field such as title holds its
    // text directly.
    EXPECT_EQ(text(rows, "value"), "r");
    EXPECT_EQ(rows->get_attribute("atom_id"), "");
    EXPECT_TRUE(tu::get_entry(r.layer, "FRONT/serialized"));
    ASSERT_TRUE(r.uses);
    EXPECT_EQ(r.uses->name(), "uses");
    EXPECT_FALSE(tu::get_entry(d.at("/e"), "layer"));
}

TEST_F(layer_fixture, scene_load_replaces_the_settings_data) {
    // The element's own load and data give way to the template: load turns from z into scene, and
    // data is rebuilt from the fields, so old disappears and title holds T.
    test_document d("<entry>" + LIB +
                    R"(<element name="e"><entry name="templates"><t>/lib/scn</t></entry>)"
                    R"(<entry name="plexo"><entry name="data"><entry name="old">x</entry></entry><entry name="load">z</entry></entry>)"
                    R"(<entry name="data"><entry name="title">T</entry></entry></element></entry>)");
    auto r = run(d, "/e");
    ASSERT_TRUE(r.ok) << log.text();
    // The environment's node starts as the element's own settings; its
    // values are overwritten there, the element's stay without storing.
    EXPECT_EQ(text(d.at("/e/plexo"), "load"), "z");
    EXPECT_EQ(text(r.plexo, "load"), "scene");
    EXPECT_EQ(text(r.plexo, "front/scene"), "fs");
    EXPECT_EQ(text(r.plexo, "location"), "$loc");
    EXPECT_FALSE(tu::get_entry(r.plexo, "data/old"));
    EXPECT_EQ(text(r.plexo, "data/title"), "T");
    EXPECT_FALSE(r.layer);
}

TEST_F(layer_fixture, incomplete_templates) {
    struct row {
        char const* what;
        char const* element;
        bool ok;
        char const* location;
    } rows[] = {
        {"no templates, no settings of its own", R"(<element name="e"><entry name="data"><entry name="a">1</entry></entry></element>)",
         false, ""},
        {"no templates, own settings", R"(<element name="e"><entry name="plexo"/><entry name="data"><entry name="a">1</entry></entry></element>)",
         true, "$object"},
        {"own settings keep their location",
         R"(<element name="e"><entry name="plexo"><entry name="location">L</entry></entry><entry name="data"><entry name="a">1</entry></entry></element>)",
         true, "L"},
    };
    for (auto const& r : rows) {
        SCOPED_TRACE(r.what);
        // The rows share one log and level_of takes the first match, so a message left from one
        // row could satisfy the next.
        log.target->clear();
        test_document d("<entry>" + LIB + r.element + "</entry>");
        auto p = run(d, "/e");
        EXPECT_EQ(p.ok, r.ok);
        // This message is expected in each row, also where the run succeeds. What decides success
        // is a plexo entry of the element's own, and an empty one is enough.
        EXPECT_EQ(level_of(log, "Cannot copy element data because element has zero template references:\n Element: /e\n"), 20);
        EXPECT_FALSE(p.uses);
        if (!r.ok) {
            EXPECT_FALSE(p.plexo);
            EXPECT_EQ(level_of(log, "Template of element /e is incomplete.\n  No template references\n"
                                    "  This will prevent the element from running correctly.\n"),
                      20);
        } else {
            EXPECT_EQ(text(p.plexo, "location"), r.location);
        }
    }
}
