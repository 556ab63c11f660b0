// Importing a preset scene's model into a show.

#include <gtest/gtest.h>

#include <regex>

#include "element_library/scene_import.hpp"
#include "kerrow_atom/namespaces.hpp"
#include "test_support.hpp"
#include "trevo/path_prefix_listener.hpp"
#include "trevo/treeutil/copy.hpp"
#include "trevo/treeutil/element_to_xml.hpp"
#include "trevo/treeutil/text.hpp"

namespace tollary::plugin::fenmoor_client {
namespace {

std::string const types_ns = kerrow::atom::syndication::PLEXO_TYPES_NAMESPACE;
std::string const bgfx_ns = kerrow::atom::data_format::BGFX_NAMESPACE;

// The subtree's XML without the indentation.
std::string xml_of(trevo::node const& n) {
    // Drops each line break with the spaces after it, so a nested tree compares as one string:
    // "<a>\n  <b/>\n</a>" becomes "<a><b/></a>". A line break inside an entry's text would vanish
    // as well, which is why the model text is compared through simple_flatten instead.
    return std::regex_replace(trevo::treeutil::element_to_xml(n), std::regex("\n *"), "");
}

// Builds a model whose preset list is given as one string cut at each bar. The default gives two
// alternatives, P1 and P2; a string without a bar gives one, and an empty string gives one empty
// alternative. The lanes go unescaped into the presetscene element and must already be well-formed
// XML using the bgfx prefix.
std::string model_with(std::string const& lanes, std::string const& presets = "<value>P1</value>|<value>P2</value>") {
    std::string alternatives;
    std::string::size_type from = 0;
    for (;;) {
        std::string::size_type const bar = presets.find('|', from);
        // For the last piece bar is npos, so the length is a huge number that substr cuts back to
        // the end of the string. The piece is appended before the loop tests for the end;
        // otherwise the last preset would be lost.
        alternatives += "<alternative>" + presets.substr(from, bar - from) + "</alternative>";
        if (bar == std::string::npos) break;
        from = bar + 1;
    }
    return "<model xmlns=\"" + types_ns + "\" xmlns:bgfx=\"" + bgfx_ns + "\"><bgfx:scenedata><bgfx:presetscene>" +
           lanes + "</bgfx:presetscene></bgfx:scenedata><schema><fielddef name=\"preset_name\"><choice>" +
           alternatives + "</choice></fielddef></schema></model>";
}

// A document as the engine sets it up (a path-prefix mapper and the
// listener that gives every "ref" its path listener), built from XML.
struct watched_document {
    // Members are destroyed in reverse order, so the listener and the lock go before the document
    // and its scope. Moving scope below doc would also break construction, because doc is
    // initialised from it.
    trevo::scoped_document scope;
    trevo::document doc = scope.document();
    trevo::document_lock lock{doc};
    trevo::path_prefix_listener runner;
    testing::memory_logger log;

    explicit watched_document(std::string const& xml) {
        doc->set_component("path_prefix_mapper", std::make_shared<trevo::path_prefix_mapper>());
        doc->add_document_listener(&runner);
        // The tree goes in last, when the mapper and the listener are already in place, so that
        // the listener sees the refs arrive. Inserted earlier, they would be in the document
        // before anyone listened.
        doc->insert_before(trevo::treeutil::xml_to_element(doc, xml), trevo::node());
    }
    // The document was given a plain pointer to runner, and runner is destroyed before the
    // document handle. Removing it here, while all members still live, keeps the document from
    // calling a dead listener.
    ~watched_document() { doc->remove_document_listener(&runner); }
    trevo::node at(std::string const& path) const { return trevo::treeutil::get_entry(doc.as_node(), path); }
    std::string import(std::string const& model) { return import_scene_model("U", "/show", model, doc, log.logger); }
};

// One user for each branch of the check. P2 is in the default preset list and P9 is not. The three
// users marked "keep" have no preset name, a ref to another template, or a tag other than element;
// their mark survives only if the import neither sets nor clears the attribute.
char const* const show_with_users = R"(<entry>
  <entry name="show">
    <entry name="elements">
      <element name="offered"><ref>/show/mastertemplates/U</ref><data><entry name="preset_name">P2</entry></data></element>
      <element name="withdrawn"><ref>/show/mastertemplates/U</ref><data><entry name="preset_name">P9</entry></data></element>
      <element name="no_preset" invalid="keep"><ref>/show/mastertemplates/U</ref><data/></element>
      <element name="other_template" invalid="keep"><ref>/show/mastertemplates/V</ref><data><entry name="preset_name">P9</entry></data></element>
      <entry name="not_an_element" invalid="keep"><ref>/show/mastertemplates/U</ref><data><entry name="preset_name">P9</entry></data></entry>
    </entry>
  </entry>
</entry>)";

TEST(scene_import, writes_the_three_entries_and_checks_the_users) {
    watched_document d(show_with_users);
    // Lane ids are kept as text, not as numbers: "7", "+7" and "07" become three entries, while
    // the repeated "7" adds none. The expected order below is that of the characters, "+7", "07",
    // "10", "7", not the numeric one.
    std::string const model = model_with(R"(<bgfx:megalane id="7"/><bgfx:megalane id="+7"/><bgfx:megalane id="07"/>)"
                                         R"(<bgfx:megalane id="10"/><bgfx:megalane id="7"/>)");
    EXPECT_EQ(d.import(model), "/show/mastertemplates/U");

    // The scene info without its model text, which is checked apart.
    trevo::node const info = trevo::treeutil::copy(d.at("/show/sceneinfos/U"));
    // The removal below relies on the model text being the last child, so the test stops here if
    // it is not. It works on a copy, which leaves the document's own model_xml for the later
    // comparison.
    ASSERT_EQ(info->last_child()->get_entry_name(), "model_xml");
    info->remove_child(info->last_child());
    EXPECT_EQ(xml_of(info),
              "<element complete=\"true\" scene=\"U\" showautodescription=\"true\" name=\"U\">"
              "<entry name=\"templates\"><ref>/show/sceneinfos/U</ref></entry>"
              "<entry name=\"plexo\"><entry name=\"front\"><entry timestamp=\"0\" name=\"scene\">&lt;U&gt;</entry></entry>"
              "<entry name=\"load\">scene</entry><entry name=\"plexo_layer\">MAIN</entry><entry name=\"fonts\"/>"
              "<entry name=\"is_presetscene\">yes</entry><entry name=\"use_all_directors\">no</entry>"
              "<entry name=\"megalanes\"><entry name=\"+7\"/><entry name=\"07\"/><entry name=\"10\"/>"
              "<entry name=\"7\"/></entry></entry>"
              "<schema><field description=\"Named preset\" type=\"text\" name=\"preset_name\"/></schema>"
              "<data><entry name=\"preset_name\"/></data></element>");
    EXPECT_EQ(trevo::treeutil::simple_flatten(d.at("/show/sceneinfos/U/model_xml")), model);
    EXPECT_EQ(xml_of(d.at("/show/sceneselectors/U")),
              "<element name=\"U\"><entry name=\"one_of\"><ref>/show/sceneinfos/U</ref></entry></element>");
    trevo::node const master = d.at("/show/mastertemplates/U");
    EXPECT_EQ(xml_of(master->first_child()), "<entry name=\"default_alternatives\"/>");
    EXPECT_EQ(xml_of(d.at("/show/mastertemplates/U/layers")),
              "<entry name=\"layers\"><ref>/show/sceneselectors/U</ref></entry>");
    EXPECT_EQ(trevo::treeutil::simple_flatten(d.at("/show/mastertemplates/U/model_xml")), model);

    // Here an empty string means the import left no mark. This user had no such attribute to begin
    // with, so clearing a mark is tested separately, in the second import.
    EXPECT_EQ(d.at("/show/elements/offered")->get_attribute("invalid"), "");
    EXPECT_EQ(d.at("/show/elements/withdrawn")->get_attribute("invalid"), "yes");
    EXPECT_EQ(d.at("/show/elements/no_preset")->get_attribute("invalid"), "keep");
    EXPECT_EQ(d.at("/show/elements/other_template")->get_attribute("invalid"), "keep");
    EXPECT_EQ(d.at("/show/elements/not_an_element")->get_attribute("invalid"), "keep");
    // The silent log also shows that "+7" and "07" count as valid ids.
    EXPECT_EQ(d.log.text(), "");
}

TEST(scene_import, a_second_import_updates_in_place) {
    watched_document d(show_with_users);
    d.import(model_with(R"(<bgfx:megalane id="1"/><bgfx:megalane id="2"/>)"));
    // Taken between the two imports. The handle must still equal the node found at that path
    // afterwards, so an import that replaced the scene info with a new node would fail.
    trevo::node const info = d.at("/show/sceneinfos/U");
    // The second model withdraws P2 and offers P9.
    d.import(model_with(R"(<bgfx:megalane id="2"/>)", "<value>P9</value>"));
    for (char const* list : {"/show/sceneinfos", "/show/sceneselectors", "/show/mastertemplates"})
        EXPECT_EQ(d.at(list)->number_of_children(), 1u) << list;
    EXPECT_EQ(d.at("/show/sceneinfos/U"), info);
    EXPECT_EQ(d.at("/show/sceneinfos/U/plexo/megalanes")->number_of_children(), 1u);
    EXPECT_TRUE(d.at("/show/sceneinfos/U/plexo/megalanes/2"));
    EXPECT_EQ(d.at("/show/elements/offered")->get_attribute("invalid"), "yes");
    // The first import marked this user, since P9 was not on offer then. An empty value now proves
    // that a mark is taken away once the preset returns, while P2's user gets one.
    EXPECT_EQ(d.at("/show/elements/withdrawn")->get_attribute("invalid"), "");
}

TEST(scene_import, invalid_megalane_ids_are_logged_and_skipped) {
    watched_document d(R"(<entry><entry name="show"/></entry>)");
    // An id has to be a whole number in the signed 32-bit range: 2147483648 is one too many, while
    // -2147483648 is the lowest value and the only one kept. Trailing letters, a trailing space, a
    // double sign and a lone sign are refused. The lane without an id adds no entry either.
    d.import(model_with(R"(<bgfx:megalane id="3a"/><bgfx:megalane id=""/><bgfx:megalane id="4 "/>)"
                        R"(<bgfx:megalane id="2147483648"/><bgfx:megalane id="-2147483648"/><bgfx:megalane id="+-1"/>)"
                        R"(<bgfx:megalane/><bgfx:megalane id="-"/>)"));
    // Starts with the closing quote, so the searched text holds the whole id, including the space
    // in "4 " and the emptiness of "".
    std::string const tail = "\" in presetscene model (scene UUID \"U\"). The invalid ID will be ignored.";
    for (char const* id : {"3a", "", "4 ", "2147483648", "+-1", "-"})
        EXPECT_TRUE(d.log.target->contains("Found invalid megalane ID \"" + std::string(id) + tail)) << id;
    trevo::node const lanes = d.at("/show/sceneinfos/U/plexo/megalanes");
    ASSERT_EQ(lanes->number_of_children(), 1u);
    EXPECT_EQ(lanes->first_child()->get_entry_name(), "-2147483648");
}

TEST(scene_import, a_prefixed_types_namespace_offers_no_presets) {
    watched_document d(show_with_users);
    std::string const model = "<p:model xmlns:p=\"" + types_ns + "\"><s:scenedata xmlns:s=\"" + bgfx_ns +
                              "\"><s:presetscene/></s:scenedata><p:schema><p:fielddef><p:choice><p:alternative>"
                              "<p:value>P2</p:value></p:alternative></p:choice></p:fielddef></p:schema></p:model>";
    // Returning without an exception shows that the preset scene was found under its own prefix.
    // No preset counts as offered, though, so even the user of P2, which the text contains, is
    // marked.
    d.import(model);
    EXPECT_EQ(d.at("/show/elements/offered")->get_attribute("invalid"), "yes");
    EXPECT_EQ(d.at("/show/elements/withdrawn")->get_attribute("invalid"), "yes");
}

struct failure_case {
    char const* title;
    std::string model;
    std::string show;
    std::string what;
    // 1 where the model text is at fault, 0 where the model is fine and the show path is not
    // found.
    int invalid_model;
};

TEST(scene_import, failures) {
    std::string const no_scene = "<model xmlns=\"" + types_ns + "\"><scenedata xmlns=\"" + bgfx_ns + "\"/></model>";
    std::string const wrong_ns = "<model xmlns=\"" + bgfx_ns + "\"><scenedata xmlns=\"" + bgfx_ns +
                                 "\"><presetscene/></scenedata></model>";
    // The offset points at the name in the closing tag: in "<a><b></a>" that is character 8. The
    // quoted excerpt starts 20 characters earlier, or at the start of the text if that is nearer.
    // In the second case offset 39 gives a start at 19, which leaves 18 of the 30 x's.
    failure_case const cases[] = {
        {"not well-formed, early", "<a><b></a>", "/show",
         "Start-end tags mismatch near offset 8 (error near [...<a><b></a>])\n", 1},
        {"not well-formed, later", "<model>" + std::string(30, 'x') + "</mode>", "/show",
         "Start-end tags mismatch near offset 39 (error near [..." + std::string(18, 'x') + "</mode>])\n", 1},
        {"no preset scene", no_scene, "/show",
         "The model document did not contain plexo:model/bgfx:scenedata/bgfx:presetscene", 1},
        {"model in another namespace", wrong_ns, "/show",
         "The model document did not contain plexo:model/bgfx:scenedata/bgfx:presetscene", 1},
        {"no show", model_with(""), "/nowhere", "Could not find show path: /nowhere", 0},
    };
    for (auto const& c : cases) {
        watched_document d(R"(<entry><entry name="show"/></entry>)");
        try {
            import_scene_model("U", c.show, c.model, d.doc, d.log.logger);
            ADD_FAILURE() << c.title << ": no error";
        } catch (scene_import_error const& e) {
            EXPECT_EQ(e.what(), c.what) << c.title;
            EXPECT_EQ(e.invalid_model, c.invalid_model) << c.title;
        }
        // A failed import must not leave a partly written show, so not even the first list may
        // exist.
        EXPECT_FALSE(d.at("/show/sceneinfos")) << c.title;
    }
}

TEST(scene_import, bad_ids_are_logged_before_a_missing_show_fails) {
    watched_document d(R"(<entry/>)");
    // The document has no show, so the call throws, yet the warning is in the log. Ids are
    // therefore read before the show is looked up, and a failed import can still leave log lines.
    EXPECT_THROW(import_scene_model("U", "/show", model_with(R"(<bgfx:megalane id="x"/>)"), d.doc, d.log.logger),
                 scene_import_error);
    EXPECT_TRUE(d.log.target->contains("Found invalid megalane ID \"x\""));
}

TEST(scene_import, without_a_mapper_no_user_is_checked) {
    testing::test_document d(show_with_users);
    testing::memory_logger log;
    EXPECT_EQ(import_scene_model("U", "/show", model_with(""), d.doc, log.logger), "/show/mastertemplates/U");
    // This user's P9 is not on offer and would be marked if the mapper were set. Without it the
    // import still succeeds and returns the template's path, but the users stay as they were.
    EXPECT_EQ(d.at("/show/elements/withdrawn")->get_attribute("invalid"), "");
}

} // namespace
} // namespace tollary::plugin::fenmoor_client
