/*
 * Checks how get_xml_from_node turns the text children of a node into one pugi parse, and how long
 * that parse is reused. Equal results from two calls mean that the cached parse came back, unequal
 * ones that the text was parsed anew. The cache has to give way to a change at or below the node,
 * outlast changes elsewhere, and keep failed parses as well as good ones.
 */
#include <gtest/gtest.h>

#include "kerrow/core/body.hpp"
#include "trevo/xml/pugi_xml.hpp"
#include "tree_test_support.hpp"

namespace {

using namespace trevo_test;
using tollary::trevo::get_xml_from_node;

// Neither text is well-formed alone: the start tag and the item are in first_text, the end tag in
// second_text, with an element in between. A parse succeeds only if both texts are joined and the
// element is passed over.
struct xml_holder : tree {
    node holder = element("holder", root);
    node first_text = text("<config><item v=\"1\"/>", holder);
    node between = element("note", holder);
    node second_text = text("</config>", holder);
};

TEST(get_xml_from_node, parses_the_text_children_together) {
    xml_holder h;
    auto parsed = get_xml_from_node(h.holder);
    ASSERT_TRUE(parsed);
    EXPECT_TRUE(std::get<0>(*parsed)) << std::get<0>(*parsed).description();
    EXPECT_STREQ(std::get<1>(*parsed).child("config").child("item").attribute("v").value(), "1");
}

TEST(get_xml_from_node, an_unchanged_node_gives_the_same_parse) {
    xml_holder h;
    auto a = get_xml_from_node(h.holder);
    auto b = get_xml_from_node(h.holder);
    EXPECT_EQ(a, b);
}

TEST(get_xml_from_node, every_change_at_or_below_the_node_gives_a_new_parse) {
    struct change {
        char const* what;
        void (*apply)(xml_holder&);
    };
    // The last three entries leave the joined text as it was and still must give a new parse: the
    // cache follows changes of the subtree, not of the text.
    change const changes[] = {
        {"text child", [](xml_holder& h) { h.first_text->value("<config><item v=\"2\"/>"); }},
        {"attribute of the node", [](xml_holder& h) { h.holder->set_attribute("x", "1"); }},
        {"element child's attribute", [](xml_holder& h) { h.between->set_attribute("y", "1"); }},
        {"child removed", [](xml_holder& h) { h.holder->remove_child(h.between); }},
    };
    for (change const& c : changes) {
        xml_holder h;
        auto before = get_xml_from_node(h.holder);
        c.apply(h);
        auto after = get_xml_from_node(h.holder);
        EXPECT_NE(before, after) << c.what;
        EXPECT_EQ(get_xml_from_node(h.holder), after) << c.what << ": the new parse is cached in turn";
    }
    xml_holder h;
    auto before = get_xml_from_node(h.holder);
    h.first_text->value("<config><item v=\"2\"/>");
    auto after = get_xml_from_node(h.holder);
    EXPECT_STREQ(std::get<1>(*after).child("config").child("item").attribute("v").value(), "2");
    EXPECT_STREQ(std::get<1>(*before).child("config").child("item").attribute("v").value(), "1")
        << "a parse handed out stays as it was";
}

TEST(get_xml_from_node, changes_elsewhere_keep_the_cache) {
    xml_holder h;
    auto a = get_xml_from_node(h.holder);
    node sibling = h.element("sibling", h.root);
    sibling->set_attribute("z", "1");
    EXPECT_EQ(get_xml_from_node(h.holder), a);
}

TEST(get_xml_from_node, bad_xml_is_cached_with_its_failure) {
    tree t;
    node n = t.element("n", t.root);
    t.text("<unclosed>", n);
    auto a = get_xml_from_node(n);
    EXPECT_FALSE(std::get<0>(*a));
    EXPECT_EQ(std::get<0>(*a).status, pugi::status_end_element_mismatch);
    EXPECT_EQ(get_xml_from_node(n), a);
}

TEST(get_xml_from_node, a_null_node_parses_the_empty_text_every_time) {
    // Without a node there is no place to keep a component, so each call makes its own result.
    auto a = get_xml_from_node(node());
    auto b = get_xml_from_node(node());
    EXPECT_EQ(std::get<0>(*a).status, pugi::status_no_document_element);
    EXPECT_NE(a, b);
}

TEST(get_xml_from_node, another_component_under_the_key_counts_as_absent) {
    tree t;
    node n = t.element("n", t.root);
    t.text("<a/>", n);
    // The first call has to parse despite the foreign component, and the second has to get that
    // parse back.
    struct other : kerrow::body {};
    n->set_component("pugi_cache", std::make_shared<other>());
    auto a = get_xml_from_node(n);
    EXPECT_TRUE(std::get<0>(*a));
    EXPECT_EQ(get_xml_from_node(n), a);
}

} // namespace
