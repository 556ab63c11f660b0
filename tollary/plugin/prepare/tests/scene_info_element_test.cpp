/*
 * Checks what scene_info_element reads out of a template node: flags and defaults from the plexo
 * entry, fields from data and schema, and paths joined from an item's directory and a reference.
 * The third constructor argument is either that reference or a map of alternatives. Getters also
 * work without a plexo entry or on a null node, whereas create_layer_entry writes to the document
 * and throws when an object template names no layer.
 */
#include "prepare/scene_info_element.hpp"

#include <gtest/gtest.h>

#include "prepare/errors.hpp"
#include "test_support.hpp"
#include "trevo/treeutil/text.hpp"

using namespace tollary::plugin::prepare;
using tollary::plugin::testing::memory_logger;
using tollary::plugin::testing::test_document;
namespace trevo = tollary::trevo;

namespace {

// The first argument becomes the content of the plexo entry; rest is placed beside it, as further
// children of /t such as schema and data.
std::string with_plexo(std::string const& plexo, std::string const& rest = {}) {
    return R"(<entry><entry name="t"><entry name="plexo">)" + plexo + "</entry>" + rest + "</entry></entry>";
}

} // namespace

TEST(scene_info_element, load_heavyweight_and_preset_flags) {
    // An absent or empty load counts as object. The case of is_heavyweight matters, so Yes does
    // not count. The names in megalanes are joined with a space, A and B giving "A B", and the
    // result stays empty unless is_presetscene is yes.
    struct row {
        std::string plexo;
        bool object, heavy, preset;
        std::string megalanes;
    } rows[] = {
        {"", true, false, false, ""},
        {R"(<entry name="load"/>)", true, false, false, ""},
        {R"(<entry name="load">object</entry>)", true, false, false, ""},
        {R"(<entry name="load">scene</entry>)", false, false, false, ""},
        {R"(<entry name="is_heavyweight">Yes</entry>)", true, false, false, ""},
        {R"(<entry name="is_heavyweight">yes</entry>)", true, true, false, ""},
        {R"(<entry name="is_presetscene">yes</entry><entry name="megalanes"><entry name="A"/><entry name="B"/></entry>)",
         true, false, true, "A B"},
        {R"(<entry name="megalanes"><entry name="A"/></entry>)", true, false, false, ""},
    };
    for (auto const& r : rows) {
        test_document d(with_plexo(r.plexo));
        scene_info_element e(d.at("/t"), {}, std::string());
        SCOPED_TRACE(r.plexo);
        EXPECT_TRUE(e.is_valid());
        EXPECT_EQ(e.loads_as_object(), r.object);
        EXPECT_EQ(e.is_heavyweight(), r.heavy);
        EXPECT_EQ(e.is_presetscene(), r.preset);
        EXPECT_EQ(e.megalanes(), r.megalanes);
        EXPECT_EQ(e.plexo_layer(), "MAIN");
        EXPECT_EQ(e.location(), "$object");
        EXPECT_EQ(e.use_all_directors(), "yes");
    }
}

TEST(scene_info_element, null_node_and_missing_plexo) {
    scene_info_element none(trevo::node(), {}, alternative_map{{"concept", "x"}});
    EXPECT_FALSE(none.is_valid());
    // A null node gives empty strings, not the defaults: MAIN and $object need a node, though not
    // a plexo entry.
    EXPECT_EQ(none.plexo_layer(), "");
    EXPECT_EQ(none.location(), "");
    EXPECT_EQ(none.alternatives().at("concept"), "x");

    test_document d(R"(<entry><entry name="t"/></entry>)");
    scene_info_element bare(d.at("/t"), {}, std::string("ref"));
    // Validity hangs on the plexo entry: this node exists and gives defaults and a path, yet is
    // not valid.
    EXPECT_FALSE(bare.is_valid());
    EXPECT_EQ(bare.plexo_layer(), "MAIN");
    EXPECT_EQ(bare.location(), "$object");
    EXPECT_EQ(bare.path(), "/t");
}

TEST(scene_info_element, schema_list_field_is_one_entry_and_types_come_from_the_schema) {
    test_document d(with_plexo("", R"(<entry name="schema">)"
                                   R"(<field name="rows" type="list"><field name="cell" type="text"/></field>)"
                                   R"(<field name="title" type="text"/><field name="img" type="image"/>)"
                                   R"(</entry><entry name="data">)"
                                   R"(<entry name="title">Hello</entry><entry name="img" type="video">v</entry>)"
                                   R"(<entry name="rows"><entry name="r1"/></entry><entry name="cell">c</entry>)"
                                   R"(</entry>)"));
    scene_info_element e(d.at("/t"), {}, std::string());
    auto const& f = e.fields();
    ASSERT_EQ(f.count("title"), 1u);
    EXPECT_EQ(f.at("title").type(), "text");
    EXPECT_EQ(f.at("title").value(), "Hello");
    // A type on the data entry overrides the one in the schema, so img is video; title has none of
    // its own and takes text from the schema.
    EXPECT_EQ(f.at("img").type(), "video");
    ASSERT_TRUE(f.at("title").schema_snapshot);
    // The list field is a schema leaf; its sub-field is not.
    ASSERT_EQ(f.count("cell"), 1u);
    // The schema declares cell only inside rows, so the data entry of that name is still a field
    // but has no schema match, and its type stays empty.
    EXPECT_FALSE(f.at("cell").schema_snapshot);
    EXPECT_EQ(f.at("cell").type(), "");
}

TEST(scene_info_element, deprecated_scene_name_and_object_path_are_logged_each_call) {
    memory_logger log;
    kerrow::scoped_logger_context ctx(log.logger);
    test_document d(with_plexo(""));
    scene_info_element e(d.at("/t"), {}, std::string("x"));
    // A null item has no "directory": the reference alone.
    EXPECT_EQ(e.object_scene_path({}), "x");
    EXPECT_EQ(e.scene_name({}), "background");
    // The call is repeated because the notes must come on each call, not once per element.
    EXPECT_EQ(e.scene_name({}), "background");
    auto text = log.text();
    std::size_t notes = 0;
    // The first search needs the full text; later steps look for the opening words from one past
    // the last hit, so each note is counted once.
    for (auto p = text.find("NOTE: QOR element uses deprecated background specifier:\n  Replace: plexo/background = "
                            "background\n  With: plexo/background_scene = background\n");
         p != std::string::npos; p = text.find("NOTE: QOR element", p + 1))
        ++notes;
    EXPECT_EQ(notes, 2u);
    // One object-path note per call: the direct one and the two inside scene_name.
    EXPECT_EQ(log.target->messages().size(), 5u);
    for (auto const& m : log.target->messages()) EXPECT_EQ(m.level, 40) << m.text;
    EXPECT_NE(text.find("Runnable element uses deprecated implicit object/scene plexo-pool-path:\n  Missing: "
                        "plexo/front/scene\n"),
              std::string::npos);
}

TEST(scene_info_element, path_helpers) {
    EXPECT_EQ(join_path("/a/b", "x"), "/a/b/x");
    // With an empty directory no slash is added, so the reference stays relative; parent_path of
    // such a bare name is empty in turn.
    EXPECT_EQ(join_path("", "x"), "x");
    EXPECT_EQ(parent_path("/a/b/x"), "/a/b");
    EXPECT_EQ(parent_path("x"), "");
}

TEST(scene_info_element, create_layer_entry) {
    test_document d(with_plexo(R"(<entry name="layer">L1</entry><entry name="state">on</entry>)") );
    scene_info_element e(d.at("/t"), {}, std::string());
    auto target = d.at("/t");
    // The layer name L1 becomes a child of the target, here the template node itself. It gets data
    // and object entries even though the template defines neither.
    e.create_layer_entry(target);
    EXPECT_EQ(trevo::treeutil::simple_flatten(d.at("/t/L1/state")), "on");
    EXPECT_TRUE(d.at("/t/L1/data"));
    EXPECT_TRUE(d.at("/t/L1/object"));

    test_document no_layer(with_plexo(R"(<entry name="state">on</entry>)"));
    scene_info_element bad(no_layer.at("/t"), {}, std::string());
    EXPECT_THROW(bad.create_layer_entry(no_layer.at("/t")), incomplete_template_error);

    test_document scene(with_plexo(R"(<entry name="load">scene</entry>)"));
    scene_info_element s(scene.at("/t"), {}, std::string());
    // The missing layer name is accepted here, because a scene load needs no layer entry.
    EXPECT_NO_THROW(s.create_layer_entry(scene.at("/t")));
}
