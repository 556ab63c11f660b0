/*
 * Follows the path from an element's master_template reference to the leaf templates chosen for
 * it. A call to prepare reads the reference and the master template's layers;
 * templates_from_master_template then picks options by the element's default alternatives, working
 * from a snapshot of the element. It needs an earlier prepare on the same resolver and returns an
 * empty list without one. Default master templates, which may lack layers, and the helpers for
 * selectors and variables are checked as well.
 */
#include "prepare/four_layers_scene_resolver.hpp"

#include <gtest/gtest.h>

#include "prepare/errors.hpp"
#include "log_levels.hpp"
#include "test_support.hpp"

using namespace tollary::plugin::prepare;
using tollary::plugin::testing::memory_logger;
using tollary::plugin::testing::test_document;
namespace trevo = tollary::trevo;

namespace {

// Leaf templates t1 and t2, a selector with both as options, and master
// templates: one with a direct selector layer and one with a ref layer.
std::string const SHOW = R"(<entry>)"
    R"(<entry name="leaves"><entry name="t1"><entry name="plexo"/></entry><entry name="t2"><entry name="plexo"/></entry>)"
    R"(<entry name="noplexo"/></entry>)"
    R"(<entry name="selectors"><entry name="s" layer_alternative="layer">)"
    R"(<selector layer_alternative="layer"><ref concept="a" layer="front">/leaves/t1</ref>)"
    R"(<ref concept="b" layer="front">/leaves/t2</ref><note/></selector><second/></entry></entry>)"
    R"(<entry name="mt"><entry name="m1"><entry name="layers"><ref>/selectors/s</ref></entry>)"
    R"(<entry name="required_alternatives"><entry name="concept"/></entry></entry>)"
    R"(<entry name="nolayers"/></entry>)"
    R"(<entry name="system"><entry name="default-templates"><entry name="mastertemplates">)"
    R"(<entry name="d"><entry name="data"/><entry name="commands"/></entry>)"
    R"(<entry name="nocommands"><entry name="data"/></entry></entry></entry></entry>)"
    R"(<entry name="x"><entry name="system"><entry name="default-templates"><entry name="mastertemplates">)"
    R"(<entry name="late"><entry name="data"/><entry name="commands"/></entry></entry></entry></entry></entry>)"
    R"(<entry name="e1"><entry name="master_template">/mt/m1</entry>)"
    R"(<entry name="default_alternatives"><entry name="layer">front</entry><entry name="concept">b</entry>)"
    R"(<entry name="empty"/></entry></entry>)"
    R"(<entry name="e2"><entry name="master_template">/system/default-templates/mastertemplates/d</entry></entry>)"
    R"(<entry name="e3"><entry name="master_template">/mt/nolayers</entry></entry>)"
    R"(<entry name="e4"><entry name="master_template">/system/default-templates/mastertemplates/nocommands</entry></entry>)"
    R"(<entry name="e5"><entry name="master_template">/x/system/default-templates/mastertemplates/late</entry></entry>)"
    R"(<entry name="e6"><entry name="master_template">../../mt/m1</entry>)"
    R"(<entry name="default_alternatives"><entry name="layer">front</entry><entry name="concept">a</entry></entry></entry>)"
    R"(<entry name="plain"/>)"
    R"(</entry>)";

} // namespace

TEST(master_template, layers_are_chosen_by_the_defaults_and_logged) {
    test_document d(SHOW);
    memory_logger log;
    kerrow::scoped_logger_context ctx(log.logger);
    four_layers_scene_resolver r;
    // Before any preparation: nothing, silently.
    EXPECT_TRUE(r.templates_from_master_template({}, d.at("/e1")->create_snapshot()).empty());
    EXPECT_EQ(log.text(), "");

    // An element without a master_template entry makes prepare return false; that is not an error.
    EXPECT_FALSE(r.prepare(d.at("/plain"), {}));
    ASSERT_TRUE(r.prepare(d.at("/e1"), {}));
    EXPECT_EQ(level_of(log, "'/selectors/s/selector/note' is not a valid alternative (not a ref)\n"), 20);
    auto found = r.templates_from_master_template({}, d.at("/e1")->create_snapshot());
    ASSERT_EQ(found.size(), 1u);
    // The defaults are layer front and concept b. Both refs are on layer front, so the concept
    // decides, and /leaves/t2 is taken over /leaves/t1.
    EXPECT_EQ(found[0]->path(), "/leaves/t2");
    EXPECT_EQ(found[0]->alternatives().at("concept"), "b");
    EXPECT_NE(log.text().find("Template from master template: /mt/m1 scene_info:/leaves/t2 is a valid leaf template.\n"),
              std::string::npos);
    EXPECT_EQ(level_of(log, "Empty default alternative: 'empty. Ignoring\n"), 30);
    // The master template m1 has layers, so it is not offered as a default master template.
    EXPECT_FALSE(r.default_master_template(d.at("/e1")->create_snapshot()));
}

TEST(master_template, relative_key_finds_no_table_entry) {
    test_document d(SHOW);
    memory_logger log;
    kerrow::scoped_logger_context ctx(log.logger);
    four_layers_scene_resolver r;
    // The relative reference ../../mt/m1 gets through prepare, yet the later lookup gives nothing,
    // although e1 reaches a leaf of the same master template through its absolute path.
    ASSERT_TRUE(r.prepare(d.at("/e6"), {}));
    EXPECT_TRUE(r.templates_from_master_template({}, d.at("/e6")->create_snapshot()).empty());
}

TEST(master_template, default_master_templates_need_data_and_commands_at_the_start_of_the_path) {
    test_document d(SHOW);
    memory_logger log;
    kerrow::scoped_logger_context ctx(log.logger);
    four_layers_scene_resolver r;
    // The master template d has no layers node and is still accepted: it lies below
    // /system/default-templates/mastertemplates and has both data and commands. The resolver
    // offers its snapshot and finds no leaf templates for it.
    ASSERT_TRUE(r.prepare(d.at("/e2"), {}));
    auto snapshot = r.default_master_template(d.at("/e2")->create_snapshot());
    ASSERT_TRUE(snapshot);
    EXPECT_EQ(snapshot->get_entry_name(), "d");
    EXPECT_TRUE(r.templates_from_master_template({}, d.at("/e2")->create_snapshot()).empty());

    // Each row misses a condition for doing without layers: e3 points outside the system folder,
    // e4 lacks commands, and e5 has the folder path after /x instead of at the start.
    struct row {
        char const* element;
        char const* path;
    } rows[] = {{"/e3", "/mt/nolayers"},
                {"/e4", "/system/default-templates/mastertemplates/nocommands"},
                {"/e5", "/x/system/default-templates/mastertemplates/late"}};
    for (auto const& row : rows) {
        SCOPED_TRACE(row.element);
        try {
            r.prepare(d.at(row.element), {});
            // Reached when prepare returns normally; without this line a missing exception would
            // pass unnoticed.
            ADD_FAILURE() << "no error";
        } catch (incomplete_template_error const& e) {
            EXPECT_EQ(std::string(e.what()), std::string("Master template node is missing a layer node: ") + row.path + "\n");
        }
    }
}

TEST(master_template, selector_refs) {
    test_document d(R"(<entry><entry name="s"><entry name="a"/><entry name="b"/></entry><entry name="empty"/>)"
                    R"(<entry name="layers"><ref>/s</ref><ref>/empty</ref><ref>/none</ref><plain/></entry></entry>)");
    // A ref stands for the first child of the node it points to, so /s gives a, not s itself or b.
    EXPECT_EQ(resolve_selector_node(d.at("/layers")->first_child())->get_entry_name(), "a");
    // The two bad refs must fail alike: /empty exists but has no child, and /none does not exist.
    for (auto* layer : {d.at("/layers")->first_child()->next_sibling(),
                        d.at("/layers")->first_child()->next_sibling()->next_sibling()}) {
        try {
            resolve_selector_node(layer);
            ADD_FAILURE() << "no error";
        } catch (incomplete_template_error const& e) {
            // With start position 0, rfind can match only at the front, so this is a prefix test
            // and the rest of the message stays open.
            EXPECT_EQ(std::string(e.what()).rfind("Selector path/node is invalid : '/", 0), 0u) << e.what();
        }
    }
    // A layer that is not a ref is taken as the selector itself.
    EXPECT_EQ(resolve_selector_node(d.at("/layers")->last_child())->name(), "plain");
}

TEST(master_template, alternatives_from_variables) {
    // The prefix counts only with its underscore: alternative_concept becomes concept, while
    // alternativeX is dropped.
    EXPECT_EQ(alternatives_from_variables({{"alternative_concept", "x"}, {"alternativeX", "y"}, {"z", "w"}}),
              (alternative_map{{"concept", "x"}}));
}

TEST(master_template, an_option_without_template_skips_the_layer) {
    test_document d(R"(<entry><entry name="s"><sel><ref concept="a">/missing</ref></sel></entry>)"
                    R"(<entry name="m"><entry name="layers"><ref>/s</ref></entry></entry>)"
                    R"(<entry name="e"><entry name="master_template">/m</entry></entry></entry>)");
    memory_logger log;
    kerrow::scoped_logger_context ctx(log.logger);
    four_layers_scene_resolver r;
    // A ref to a node that does not exist makes prepare neither fail nor throw. It shows as an
    // empty template list, with the skip logged at level 85 and the lack of templates at 20.
    ASSERT_TRUE(r.prepare(d.at("/e"), {}));
    EXPECT_TRUE(r.templates_from_master_template({}, d.at("/e")->create_snapshot()).empty());
    EXPECT_EQ(level_of(log, "Skipping master template /m\n"), 85);
    EXPECT_EQ(level_of(log, "No templates found for master master template: /m\n"), 20);
}
