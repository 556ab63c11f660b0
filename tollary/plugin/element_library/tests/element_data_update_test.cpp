/*
 * Applies pending sequence values to elements and reads the outcome back from the tree by path.
 * Each element names the master template /mt/m, whose layer leads to the leaf t1, and the field
 * order there (title, sub, third) decides where a sequence entry lands. The three elements cover
 * values still pending, values already marked as integrated, and an element with neither sequence
 * nor data.
 */
#include "element_library/element_data_update.hpp"

#include <gtest/gtest.h>

#include "test_support.hpp"
#include "trevo/treeutil/text.hpp"

using tollary::plugin::element_data_update;
using tollary::plugin::testing::test_document;
namespace trevo = tollary::trevo;

namespace {

std::string const TREE = R"(<entry><entry name="leaves">)"
                         R"(<entry name="t1"><entry name="plexo"/>)"
                         R"(<entry name="data"><entry name="title"/><entry name="sub"/><entry name="third"/></entry></entry>)"
                         R"(</entry><entry name="mt"><entry name="m"><entry name="layers">)"
                         R"(<selector><ref>/leaves/t1</ref></selector></entry></entry></entry>)"
                         R"(<entry name="e1"><entry name="master_template">/mt/m</entry>)"
                         R"(<entry name="data"><entry name="title">old</entry><entry name="third">kept</entry></entry>)"
                         R"(<entry name="data_sequence"><entry>A</entry><entry value="no">B</entry></entry>)"
                         R"(<entry name="after"/></entry>)"
                         R"(<entry name="e2"><entry name="master_template">/mt/m</entry>)"
                         R"(<entry name="data"><entry name="title">old</entry></entry>)"
                         R"(<entry name="data_sequence" integrated="yes"><entry>A</entry></entry><entry name="after"/></entry>)"
                         R"(<entry name="e3"><entry name="master_template">/mt/m</entry></entry>)"
                         R"(</entry>)";

// The marker for a missing node keeps it apart from a node with empty text.
std::string text(test_document const& doc, std::string const& path) {
    trevo::node n = doc.at(path);
    return n ? trevo::treeutil::simple_flatten(trevo::const_node(n)) : "<missing>";
}

} // namespace

TEST(element_data_update, pending_values_land_in_data_once) {
    test_document doc(TREE);
    element_data_update(tollary::schedule::item(), doc.at("/e1")).apply();
    // The first sequence entry goes to the first field, title. The second would go to sub but has
    // value "no", so sub is not created, and third has no entry and keeps its text.
    EXPECT_EQ(text(doc, "/e1/data/title"), "A");
    EXPECT_EQ(text(doc, "/e1/data/third"), "kept");
    EXPECT_FALSE(doc.at("/e1/data/sub"));
    // Applying also moves data behind the other children, here past "after".
    EXPECT_EQ(doc.at("/e1")->last_child(), doc.at("/e1/data").get());
    // The mark that keeps the values from being applied again, as /e2 shows next.
    EXPECT_EQ(doc.at("/e1/data_sequence")->get_attribute("integrated"), "yes");

    // Integrated already: "data" stays where and as it is.
    element_data_update(tollary::schedule::item(), doc.at("/e2")).apply();
    EXPECT_EQ(text(doc, "/e2/data/title"), "old");
    EXPECT_EQ(doc.at("/e2")->last_child(), doc.at("/e2/after").get());

    // Nothing pending and no "data": an empty one is appended.
    element_data_update(tollary::schedule::item(), doc.at("/e3")).apply();
    // An ASSERT, because the next line looks inside the node.
    ASSERT_TRUE(doc.at("/e3/data"));
    EXPECT_FALSE(doc.at("/e3/data")->first_child());
    EXPECT_EQ(doc.at("/e3")->last_child(), doc.at("/e3/data").get());
}
