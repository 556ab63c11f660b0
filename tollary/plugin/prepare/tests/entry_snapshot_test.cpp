// Entry snapshots, element entries and list fields, collected through the
// usage of one element (the readygo form) or of a show (skip_loaded).

#include "prepare/entry_snapshot.hpp"

#include <gtest/gtest.h>

#include "log_levels.hpp"
#include "prepare/list_field.hpp"
#include "prepare/resource_usage.hpp"
#include "test_support.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/text.hpp"
#include "trevo/treeutil/element_to_xml.hpp"
#include "sequencer/testing/plugin_test_host.hpp"

using namespace tollary::plugin::prepare;
using tollary::cuecard::prepare_information;
using tollary::plugin::testing::memory_logger;
using tollary::plugin::testing::test_document;
using tollary::schedule::item;
namespace tu = tollary::trevo::treeutil;
namespace trevo = tollary::trevo;

namespace {

// Three templates used by path. In obj, rows is only declared as a list under data; what a row
// contains, img as an image and label as text, is given by the schema. This is why noschema, which
// has the list but no schema, makes collecting its rows fail.
std::string const LIB =
    R"(<entry name="lib">)"
    // An object template on FRONT with a list field.
    R"(<entry name="obj"><entry name="plexo"><entry name="load">object</entry><entry name="layer">FRONT</entry>)"
    R"(<entry name="state">on</entry><entry name="front"><entry name="scene">f1</entry></entry>)"
    R"(<entry name="background_scene">bg</entry></entry>)"
    R"(<entry name="data"><entry name="title" type="text"/><entry name="pic" type="image"/>)"
    R"(<entry name="rows" type="list"/></entry>)"
    R"(<entry name="schema"><field name="title" type="text"/><field name="pic" type="image"/>)"
    R"(<field name="rows" type="list"><field name="img" type="image"/><field name="label" type="text"/></field>)"
    R"(</entry></entry>)"
    // A heavyweight scene template.
    R"(<entry name="heavy"><entry name="plexo"><entry name="load">scene</entry><entry name="is_heavyweight">yes</entry>)"
    R"(<entry name="front"><entry name="scene">hs</entry></entry><entry name="location">$ctl</entry></entry>)"
    R"(<entry name="data"><entry name="title" type="text"/></entry></entry>)"
    // Without a schema.
    R"(<entry name="noschema"><entry name="plexo"><entry name="layer">MAIN</entry><entry name="state">on</entry></entry>)"
    R"(<entry name="data"><entry name="rows" type="list"/></entry></entry>)"
    R"(</entry>)";

// Wraps rows in the xml and entry levels that a list field's value has. Each row passed in is an
// element with a data entry of its own, so rows can be read like elements.
std::string rows_field(std::string const& rows) {
    return R"(<entry name="rows"><xml><entry>)" + rows + "</entry></xml></entry>";
}

std::string const ROW = R"(<element><entry name="data"><entry name="img">r.png</entry></entry></element>)";

// Puts the templates under /lib and the given elements under /show/elements, so that the template
// paths named in an element resolve within the same document. The order of the members matters:
// ctx is built from log.logger, so log has to come first, and on destruction the context is gone
// before the logger it refers to.
struct snapshot_fixture : ::testing::Test {
    explicit snapshot_fixture(std::string const& elements = {})
        : d("<entry>" + LIB + R"(<entry name="show"><entry name="elements">)" + elements + "</entry></entry></entry>") {}
    test_document d;
    memory_logger log;
    kerrow::scoped_logger_context ctx{log.logger};

    // The empty serializer means that no engine stands behind the item; these tests only need the
    // variables and the node.
    item item_for(std::string const& path) const { return item(kerrow::weak_task_serializer(), d.at(path)); }
    // Every call makes a new usage for /show, so results of earlier calls do not mix in. The log,
    // however, belongs to the fixture and keeps growing over several calls in one test. show_form
    // selects between the two forms: false for a single element, true for a show.
    std::shared_ptr<prepare_information> collect(std::string const& path, bool show_form = false) {
        scene_and_resources_usage usage(item_for("/show"), log.logger, show_form);
        usage.collect(usage.make_snapshot(d.at(path)));
        return usage.information();
    }
};

// An unknown scene gives an empty set, so a comparison fails with a readable difference where at()
// would throw.
std::set<std::string> scene_users(prepare_information const& info, std::string const& scene) {
    auto found = info.used_scenes().find(scene);
    return found == info.used_scenes().end() ? std::set<std::string>{} : found->second.targets;
}

// One element for each situation, found by its name. The video v is reached only through r_video,
// whose plexo attribute supplies the handler that v lacks. r_no points at the perfectly usable e1,
// so only exists="no" can be the reason why nothing is collected. loaded and almost differ just in
// the spelling of the number, 1.00 against 1.0.
struct elements_fixture : snapshot_fixture {
    elements_fixture()
        : snapshot_fixture(
              R"(<element name="e1" plexo="A" plexo_preview="B"><entry name="templates"><t>/lib/obj</t></entry>)"
              R"(<entry name="data"><entry name="title">Hello</entry><entry name="pic">a.png</entry>)" +
              rows_field(ROW + R"(<element><entry name="data"><entry name="img">s.png</entry></entry></element>)") +
              R"(</entry></element>)"
              R"(<element name="same" plexo="A" plexo_preview="A"><entry name="templates"><t>/lib/obj</t></entry></element>)"
              R"(<element name="hw" plexo="A"><entry name="templates"><t>/lib/heavy</t></entry>)"
              R"(<entry name="data"><entry name="title">x</entry></entry></element>)"
              R"(<element name="loaded" loaded="1.00" plexo="A"><entry name="templates"><t>/lib/obj</t></entry></element>)"
              R"(<element name="almost" loaded="1.0" plexo="A"><entry name="templates"><t>/lib/obj</t></entry></element>)"
              R"(<group name="g">text<foo name="f"/><element name="in" plexo="A"><entry name="templates"><t>/lib/obj</t></entry></element></group>)"
              R"(<ref name="r_no" exists="no">/show/elements/e1</ref>)"
              R"(<ref name="r_group">/show/elements/g</ref>)"
              R"(<ref name="r_loaded">/show/elements/loaded</ref>)"
              R"(<video name="v"><entry name="name">clipname</entry></video>)"
              R"(<ref name="r_video" plexo="A">/show/elements/v</ref>)"
              R"(<element name="unknown_sub" plexo="A"><entry name="templates"><t>/lib/obj</t></entry><entry name="data">)" +
              rows_field(R"(<element><entry name="data"><entry name="zzz">1</entry></entry></element>)") +
              R"(</entry></element>)"
              R"(<element name="no_template" plexo="A"><entry name="templates"><t>/lib/obj</t></entry><entry name="data">)" +
              R"(<entry name="other">)" +
              R"(<xml><entry>)" + ROW + R"(</entry></xml></entry>)" +
              R"(</entry></element>)"
              R"(<element name="no_schema" plexo="A"><entry name="templates"><t>/lib/noschema</t></entry><entry name="data">)" +
              rows_field(ROW) + R"(</entry></element>)") {}
};

} // namespace

TEST_F(elements_fixture, one_element_on_its_handler_and_preview_handler) {
    // In this form a user key is layer, handlers and handler name: FRONT from the template plus
    // handler A gives FRONT/handlers/A, and the preview handler B adds a second key.
    auto info = collect("/show/elements/e1");
    // Object scene, per-layer keys (the one-element form).
    EXPECT_EQ(scene_users(*info, "SCENE*bg"), (std::set<std::string>{"FRONT/handlers/A", "FRONT/handlers/B"}));
    // The object scene bg is what gets the users; the front scene f1 is recorded beneath it, under
    // its layer.
    auto const& layers = info->used_scenes().at("SCENE*bg").layers;
    ASSERT_TRUE(layers.count("FRONT"));
    EXPECT_TRUE(layers.at("FRONT").count("f1"));
    // The element's image and the rows' images, under the layered keys.
    auto const& images = info->referenced_images();
    // a.png is a field of the element itself, r.png and s.png come from its two list rows. Images
    // in rows have to reach the same handlers as the element, or a handler would lack them.
    for (auto const* image : {"a.png", "r.png", "s.png"}) {
        ASSERT_TRUE(images.count(image)) << image;
        EXPECT_EQ(images.at(image), (std::set<std::string>{"FRONT/handlers/A", "FRONT/handlers/B"})) << image;
    }

    // The show form: plain keys.
    auto shown = collect("/show/elements/e1", true);
    EXPECT_EQ(scene_users(*shown, "SCENE*bg"), (std::set<std::string>{"handlers/A", "handlers/B"}));

    // A preview on the same handler adds nothing.
    auto same = collect("/show/elements/same");
    // Both attributes name A, and the set holds that key just once.
    EXPECT_EQ(scene_users(*same, "SCENE*bg"), (std::set<std::string>{"FRONT/handlers/A"}));
}

TEST_F(elements_fixture, handler_items_for_a_preview_handler) {
    auto e = d.at("/show/elements/e1");
    item i(kerrow::weak_task_serializer(), e);
    i.set_variable("plexo", "A");
    i.set_variable("plexo_preview", "B");
    // The main handler keeps the item as it is. The preview handler gets an item whose plexo
    // variable is changed to B, as though B were the element's own handler.
    auto map = detail::element_handler_items(i);
    ASSERT_EQ(map.size(), 2u);
    EXPECT_EQ(map.at("handlers/A"), i);
    EXPECT_EQ(map.at("handlers/B").variable("plexo"), "B");
    // Guards against shared variables: if the preview item were not independent, setting B there
    // would show up here.
    EXPECT_EQ(i.variable("plexo"), "A");
}

TEST_F(elements_fixture, heavyweight_scene_records_the_element) {
    auto info = collect("/show/elements/hw");
    auto const& scenes = info->used_scenes();
    // Always prefixed on the scene road.
    ASSERT_TRUE(scenes.count("SCENE*hs"));
    // The weight flag and the control location come straight from the template, yes and $ctl. The
    // scene also remembers which element uses it, keyed by the element's path.
    auto const& s = scenes.at("SCENE*hs");
    EXPECT_TRUE(s.is_heavyweight);
    EXPECT_EQ(s.control_object_location, "$ctl");
    ASSERT_EQ(s.used_elements.size(), 1u);
    EXPECT_EQ(s.used_elements.begin()->first, "/show/elements/hw");
    EXPECT_FALSE(s.used_elements.begin()->second.empty());
}

TEST_F(elements_fixture, already_loaded_is_skipped_only_in_the_show_form_and_exactly_at_1_00) {
    // In the show form an element marked 1.00 is left out and a message names its path.
    EXPECT_TRUE(collect("/show/elements/loaded", true)->used_scenes().empty());
    EXPECT_EQ(level_of(log, "Skipping already initialized element: /show/elements/loaded\n"), 95);
    // As numbers 1.0 and 1.00 are equal, but this one is collected, so the attribute is compared
    // as text.
    EXPECT_FALSE(collect("/show/elements/almost", true)->used_scenes().empty());
    // The form for one element collects it regardless of the mark, since there the element was
    // asked for directly.
    EXPECT_FALSE(collect("/show/elements/loaded")->used_scenes().empty());
    // Through a reference it is built.
    EXPECT_FALSE(collect("/show/elements/r_loaded", true)->used_scenes().empty());
}

TEST_F(elements_fixture, groups_references_and_videos) {
    // The group holds a text, an unknown foo and an element. The first two are reported and passed
    // over without stopping the walk, so the element in still brings its scene.
    auto group = collect("/show/elements/g", true);
    EXPECT_EQ(scene_users(*group, "SCENE*bg"), (std::set<std::string>{"handlers/A"}));
    auto const text = log.text();
    EXPECT_NE(text.find("Bad structure; expected element.  Non-element found: "), std::string::npos);
    EXPECT_EQ(level_of(log, "Unknown element (foo):\n Ignored element: /show/elements/g/f\n"), 30);

    // The next check requires an empty log, so the messages about the group have to go first.
    log.target->clear();
    // A reference marked as not existing is dropped without a message, even though its target is
    // there.
    EXPECT_TRUE(collect("/show/elements/r_no", true)->used_scenes().empty());
    EXPECT_TRUE(log.text().empty()) << log.text();
    // The same group that was collected directly above is refused as the target of a reference,
    // and this is logged.
    EXPECT_TRUE(collect("/show/elements/r_group", true)->used_scenes().empty());
    EXPECT_EQ(level_of(log, "Ref to invalid type (group):\n Ignored element: /show/elements/g"), 30);

    auto video = collect("/show/elements/r_video", true);
    ASSERT_EQ(video->referenced_clips().size(), 1u);
    // The clip is identified by the text of the video's name entry, which by_name records, and its
    // user is the handler given on the reference.
    EXPECT_EQ(video->referenced_clips().begin()->first.identifier, "clipname");
    EXPECT_EQ(video->referenced_clips().begin()->first.by_name, 1);
    EXPECT_EQ(video->referenced_clips().begin()->second, (std::set<std::string>{"handlers/A"}));
    EXPECT_EQ(level_of(log, "Clip detected in simple video element: clipname\n"), 95);
}

TEST_F(elements_fixture, list_field_errors) {
    // Each row breaks a different step: a row field zzz that the schema does not know, a list in a
    // field other that the template does not declare, and a template with no schema at all.
    struct row {
        char const* element;
        char const* message;
    } rows[] = {
        {"unknown_sub", "Expected sub-field zzz is missing from list-field schema."},
        {"no_template", "Error during geting template for field other. Reason: The field: \"other\" is not found. Some "
                        "mismatches between a scene and template."},
        {"no_schema", "Error while getting schema for field rows. Reason: Schema node is missing from template."},
    };
    for (auto const& r : rows) {
        SCOPED_TRACE(r.element);
        try {
            // The exception has to leave collect, so a broken list field ends the collecting; it
            // is not skipped like an unknown element in a group.
            collect(std::string("/show/elements/") + r.element);
            ADD_FAILURE() << "no error";
        } catch (detail::accumulate_field_error const& e) {
            // The text is compared character by character, so a change of wording in the code has
            // to be repeated in the table.
            EXPECT_EQ(std::string(e.what()), r.message);
        }
    }
}

TEST(list_field, schema_without_the_field_and_a_row_type_of_its_own) {
    test_document d(R"(<entry><entry name="t"><entry name="schema"><field name="x"/></entry></entry>)"
                    R"(<entry name="row"><entry name="data"><entry name="label" type="image">i.png</entry></entry></entry></entry>)");
    scene_info_element t(d.at("/t"), item(), alternative_map{});
    try {
        // Here the template has a schema, but only for x. That is a different error from a missing
        // schema, with its own message.
        detail::field_schema(t, "rows");
        ADD_FAILURE() << "no error";
    } catch (detail::accumulate_field_error const& e) {
        EXPECT_EQ(std::string(e.what()), "Error while getting schema for field rowsExpected field is missing from schema.");
    }
    detail::subfield_schema_map subfields;
    // The schema field x carries no type, so the type image found below can only come from the
    // attribute on the row's own label entry.
    subfields["label"] = d.at("/t/schema/x")->create_snapshot();
    detail::element_snapshot row({}, d.at("/row"));
    row.for_each_data_leaf([&](trevo::const_node_data_ptr const& leaf) {
        auto ref = detail::subfield_reference(leaf, subfields);
        EXPECT_EQ(ref.type(), "image");
        EXPECT_EQ(ref.value(), "i.png");
    });
}

TEST_F(elements_fixture, entry_prepare_information_is_the_usage_collected_by_hand) {
    // The same steps that entry_prepare_information is expected to perform by itself: make a usage
    // for the show, take the snapshot of the element and collect it in the one-element form.
    auto by_hand = collect("/show/elements/e1");
    auto factory = entry_prepare_information(item_for("/show"), d.at("/show/elements/e1"), log.logger);
    ASSERT_TRUE(factory);
    EXPECT_EQ(factory->used_scenes().size(), by_hand->used_scenes().size());
    EXPECT_EQ(factory->referenced_images(), by_hand->referenced_images());
    EXPECT_EQ(factory->alternative_map(), by_hand->alternative_map());
    test_document out("<entry/>");
    // Two separate builders on one document; each result is written into its own node, and the two
    // are then compared as XML.
    detail::uses_builder a(out.doc), b(out.doc);
    write_uses(*factory, a);
    write_uses(*by_hand, b);
    EXPECT_EQ(tu::element_to_xml(a.node()), tu::element_to_xml(b.node()));
    // Two empty results would be equal too, so this makes sure that something was written.
    EXPECT_FALSE(a.node()->first_child() == nullptr);
}

// A playlist entry whose tag names a handler of the engine (the renderer's
// `<plexo>`) is run by that handler as it stands: nothing to prepare and
// nothing to warn about; a tag that names none is still unknown.
TEST(entry_snapshot, an_element_that_names_a_handler_is_no_unknown_element) {
    // Two handlers of the same type with different names. The tag plexo names the first directly,
    // element_of points to the second through its instance attribute, and foo matches neither.
    tollary::schedule::testing::plugin_test_host host(
        R"(<entry><scheduler><handler type="plexo" name="plexo"/><handler type="plexo" name="second"/></scheduler>)"
        R"(<show><entry name="elements"><plexo name="7"><scene>SCENE*weather</scene></plexo>)"
        R"(<element_of name="i" instance="second"/><foo name="f"/></entry></show></entry>)");
    host.start();
    memory_logger log;
    host.with_document([&](trevo::node root) {
        kerrow::scoped_logger_context ctx(log.logger);
        for (std::string const name : {"7", "i", "f"}) {
            detail::snapshot_context c;
            c.node = tu::get_entry(root, "/show/elements/" + name);
            // Unlike the fixture's items, this one is bound to a started engine, because whether a
            // tag names a handler depends on the handlers that engine has.
            c.item = item(host.engine(), c.node, host.at(host.now()));
            // All three give null, so the return value cannot tell a handler element from an
            // unknown one; the messages checked below do.
            EXPECT_EQ(detail::make_entry_snapshot(c), nullptr) << name;
        }
        return 0;
    });
    // Handler elements are reported at level 95 and the unknown foo at 30, so a caller filtering
    // by level can keep them apart.
    EXPECT_EQ(level_of(log, "Handler element (plexo), nothing to prepare: /show/elements/7\n"), 95) << log.text();
    EXPECT_EQ(level_of(log, "Handler element (element_of), nothing to prepare: /show/elements/i\n"), 95);
    EXPECT_EQ(level_of(log, "Unknown element (foo):\n Ignored element: /show/elements/f\n"), 30);
    // Rules out that the plexo entry is reported in both ways, once as a handler element and once
    // as unknown.
    EXPECT_EQ(log.text().find("Unknown element (plexo)"), std::string::npos);
}
