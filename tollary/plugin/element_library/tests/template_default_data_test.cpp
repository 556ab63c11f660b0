/*
 * Checks how an element's default data is put together from its master template: either from the
 * data of the templates its layers refer to, or from data the master template holds itself. One
 * tree serves all cases, and each call starts from an element under show. The result is a node of
 * its own, outside the tree.
 */
#include "element_library/template_default_data.hpp"

#include <gtest/gtest.h>

#include "test_support.hpp"
#include "trevo/treeutil/text.hpp"

using tollary::plugin::get_template_default_data;
using tollary::plugin::testing::test_document;
namespace trevo = tollary::trevo;

namespace {

// Both leaf templates define f, with different values, while g and h occur in one each. That makes
// the order of merging visible in the result.
std::string const TREE =
    R"(<entry><entry name="leaves">)"
    R"(<entry name="t1"><entry name="plexo"/><entry name="data"><entry name="f">one</entry>)"
    R"(<entry name="g"><entry name="g.a" kind="x">ga</entry></entry></entry></entry>)"
    R"(<entry name="t2"><entry name="plexo"/><entry name="data"><entry name="f">two</entry><entry name="h">hh</entry>)"
    R"(</entry></entry></entry>)"
    R"(<entry name="mt"><entry name="m"><entry name="layers"><selector><ref>/leaves/t1</ref></selector>)"
    R"(<selector><ref>/leaves/t2</ref></selector></entry></entry></entry>)"
    R"(<entry name="system"><entry name="default-templates"><entry name="mastertemplates">)"
    R"(<entry name="d"><entry name="data" keep="1"><entry name="x">dx</entry></entry><entry name="commands"/></entry>)"
    R"(</entry></entry></entry>)"
    R"(<entry name="show"><entry name="e"><entry name="master_template">/mt/m</entry></entry>)"
    R"(<entry name="e2"><entry name="master_template">/system/default-templates/mastertemplates/d</entry></entry>)"
    R"(<entry name="e3"/></entry></entry>)";

std::string text(trevo::node const& base, std::string const& path) {
    trevo::node n = trevo::treeutil::get_entry(base, path);
    return n ? trevo::treeutil::simple_flatten(trevo::const_node(n)) : "<missing>";
}

} // namespace

TEST(template_default_data, templates_merge_in_order_with_their_groups) {
    test_document doc(TREE);
    trevo::node data = get_template_default_data(doc.at("/show/e"));
    ASSERT_TRUE(data);
    EXPECT_FALSE(data->parent());
    EXPECT_EQ(data->get_entry_name(), "data");
    // The first layer's template wins: t1 gives "one" and t2's "two" is ignored, though t2 still
    // adds h.
    EXPECT_EQ(text(data, "f"), "one");
    EXPECT_EQ(text(data, "h"), "hh");
    EXPECT_EQ(text(data, "g/g.a"), "ga");
    // Nested text is merged, but the attribute kind="x" is not carried over.
    EXPECT_EQ(trevo::treeutil::get_entry(data, "g/g.a")->get_attribute("kind"), "");

    trevo::node master = get_template_default_data(doc.at("/show/e2"));
    // Data held by the master template itself keeps its attributes.
    EXPECT_EQ(master->get_attribute("keep"), "1");
    EXPECT_EQ(text(master, "x"), "dx");

    trevo::node none = get_template_default_data(doc.at("/show/e3"));
    // Without a master template the result is an empty node, not null.
    EXPECT_FALSE(none->first_child());
}
