/*
 * Feeds elements to find_template_model and checks its two results: the returned map from field
 * name to field, and the placement map, which tells whether a field sits directly under data
 * (nullopt) or inside a named group. One test follows a templates list whose templates share field
 * names, the other a master template and then a call without a show.
 */
#include "element_library/template_model.hpp"

#include <gtest/gtest.h>

#include "test_support.hpp"

using namespace tollary::plugin;
using tollary::plugin::testing::memory_logger;
using tollary::plugin::testing::test_document;
namespace trevo = tollary::trevo;

namespace {

std::string const DOC = R"(<entry>)"
    R"(<entry name="lib"><entry name="t1"><entry name="plexo"/><entry name="data">)"
    R"(<entry name="title">T1</entry><entry name="group"><entry name="g1">x</entry><entry name="g2"><entry name="deep"/></entry></entry>)"
    R"(<entry name="lead">text<entry name="after"/></entry></entry></entry>)"
    R"(<entry name="t2"><entry name="plexo"/><entry name="data"><entry name="title">T2</entry>)"
    R"(<entry name="g1">second</entry></entry></entry></entry>)"
    R"(<entry name="system"><entry name="default-templates"><entry name="mastertemplates">)"
    R"(<entry name="d"><entry name="data"><entry name="f1">v1</entry><entry name="f2"/></entry><entry name="commands"/></entry>)"
    R"(</entry></entry></entry>)"
    R"(<entry name="show"><entry name="e"><entry name="templates"><t>/lib/t1</t><t>/lib/t2</t></entry></entry>)"
    R"(<entry name="m"><entry name="master_template">/system/default-templates/mastertemplates/d</entry>)"
    R"(<entry name="templates"><t>/lib/t1</t></entry></entry>)"
    R"(<entry name="n"><entry name="template">x</entry></entry></entry>)"
    R"(</entry>)";

} // namespace

TEST(find_template_model, first_template_wins_and_groups_are_one_level_deep) {
    test_document d(DOC);
    memory_logger log;
    kerrow::scoped_logger_context ctx(log.logger);
    field_placement placement;
    auto fields = find_template_model(d.doc, d.at("/show"), d.at("/show/e"), placement);
    // t1 precedes t2 in the templates list, so T1 beats T2. g1 is x from t1's group, although t2
    // has a g1 directly under data.
    ASSERT_EQ(fields.count("title"), 1u);
    EXPECT_EQ(fields.at("title").value(), "T1");
    EXPECT_EQ(fields.at("g1").value(), "x");
    EXPECT_EQ(placement.at("title"), std::nullopt);
    EXPECT_EQ(placement.at("g1"), std::optional<std::string>("group"));
    EXPECT_EQ(placement.at("g2"), std::optional<std::string>("group"));
    // g2 is a child of group and gets a placement, but deep lies one level further down and is
    // left out.
    EXPECT_EQ(placement.count("deep"), 0u);
    // lead has text of its own besides a child, so it is placed as a field and not opened as a
    // group; its child after therefore gets no placement.
    EXPECT_EQ(placement.at("lead"), std::nullopt);
    EXPECT_EQ(placement.count("after"), 0u);
}

TEST(find_template_model, master_template_flag_and_dummy_show) {
    test_document d(DOC);
    memory_logger log;
    kerrow::scoped_logger_context ctx(log.logger);
    field_placement placement;
    auto fields = find_template_model(d.doc, d.at("/show"), d.at("/show/m"), placement);
    // The master template wins over the templates list: the two fields are f1 and f2, and t1's
    // title is absent. Fields found this way leave placement empty.
    ASSERT_EQ(fields.size(), 2u);
    EXPECT_EQ(fields.at("f1").value(), "v1");
    EXPECT_EQ(fields.at("f1").type(), "");
    EXPECT_TRUE(placement.empty());

    // The legacy template "x" is looked for in the placeholder show only.
    auto children = d.root->number_of_children();
    auto none = find_template_model(d.doc, trevo::node(), d.at("/show/n"), placement);
    EXPECT_TRUE(none.empty());
    EXPECT_TRUE(placement.empty());
    EXPECT_EQ(d.root->number_of_children(), children);
    EXPECT_NE(log.text().find("Leg" "acy 'template' of element indicates relative template x\n"), std::string::npos);
}
