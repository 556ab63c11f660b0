/*
 * Builds elements from the templates of a small in-memory tree and checks the attributes and texts
 * they carry. SHOW is that tree, and text_of reads a child of the result by its tag, so the tests
 * can compare plain strings. One test walks a normal build twice, with and without a channel to
 * inherit. The other passes a node that was created but never put into the tree and expects the
 * build to throw.
 */
#include "element_library/master_template_element.hpp"

#include <gtest/gtest.h>

#include "element_library/errors.hpp"
#include "test_support.hpp"
#include "trevo/treeutil/text.hpp"

using namespace tollary::plugin::element_builder;
using tollary::plugin::element_builder_exception;
using tollary::plugin::testing::test_document;
namespace trevo = tollary::trevo;

namespace {

// The channel sits on the leaf and not on the template. lower_third selects /leaves/t1 and so ends
// up with "ch1", while plain selects /leaves/t2, which has no channel, and ends up with an empty
// one.
std::string const SHOW = R"(<entry><entry name="leaves">)"
                         R"(<entry name="t1" channel="ch1"><entry name="plexo"/></entry>)"
                         R"(<entry name="t2"><entry name="plexo"/></entry></entry>)"
                         R"(<entry name="templates"><entry name="news">)"
                         R"(<entry name="lower_third"><entry name="layers"><selector><ref>/leaves/t1</ref></selector></entry></entry>)"
                         R"(<entry name="plain"><entry name="layers"><selector><ref>/leaves/t2</ref></selector></entry></entry>)"
                         R"(</entry></entry></entry>)";

// The first child with the tag wins. The placeholder text for an absent child keeps it apart from
// a child that is there but empty.
std::string text_of(trevo::node const& element, std::string const& tag) {
    for (trevo::node_impl* c : element->children())
        if (c->name() == tag) return trevo::treeutil::simple_flatten(trevo::const_node(c));
    return "<missing>";
}

} // namespace

TEST(master_template_element, element_names_its_template_and_channel) {
    test_document doc(SHOW);
    trevo::node e = create_element_from_master_template(doc.doc, doc.at("/templates/news/lower_third"));
    EXPECT_EQ(e->name(), "element");
    EXPECT_FALSE(e->parent());
    EXPECT_EQ(e->get_attribute("template"), "lower_third");
    EXPECT_EQ(text_of(e, "ref"), "/templates/news/lower_third");
    EXPECT_EQ(trevo::node(e->child("master_template"))->name(), "ref");
    EXPECT_EQ(text_of(e, "template"), "/templates/news/lower_third");
    EXPECT_EQ(e->get_attribute("channel"), "ch1");

    trevo::node plain = create_element_from_master_template(doc.doc, doc.at("/templates/news/plain"));
    EXPECT_EQ(plain->get_attribute("channel"), "");
}

TEST(master_template_element, a_detached_template_is_refused) {
    test_document doc(SHOW);
    trevo::node free = doc.doc->create_element("entry");
    try {
        create_element_from_master_template(doc.doc, free);
        FAIL() << "no error";
    } catch (element_builder_exception const& e) {
        // rfind with position 0 is a prefix test. The text after the bracket is left open, so the
        // test does not depend on how a free node is numbered.
        EXPECT_EQ(std::string(e.what()).rfind("invalid template path: /#FREE[", 0), 0u) << e.what();
    }
}
