// Path queries: root ranges, child steps, name matching and positions.

#include "zarn_feed/xpath.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace tollary::plugin::util::xpath;

struct parsed {
    pugi::xml_document doc;
    explicit parsed(std::string const& text) { doc.load_string(text.c_str()); }
};

std::string object_id(std::string const& text) {
    parsed p(text);
    return first_text(child_step(child_step(child_step(query(node_context(p.doc)), "mos"), "mosReqObj"), "objID"));
}

TEST(xpath, the_object_id_of_mos_requests) {
    struct row {
        char const* what;
        std::string text;
        std::string id;
    } const rows[] = {
        {"a request", "<mos><mosID>m</mosID><mosReqObj><objID>12</objID></mosReqObj></mos>", "12"},
        {"a parent without children is passed over",
         "<mos><mosReqObj/><mosReqObj><x/></mosReqObj><mosReqObj><objID>7</objID></mosReqObj></mos>", "7"},
        {"the first in document order",
         "<mos><mosReqObj><objID>1</objID><objID>2</objID></mosReqObj><mosReqObj><objID>3</objID></mosReqObj></mos>",
         "1"},
        {"prefixed names match their local part",
         "<m:mos xmlns:m=\"urn:m\"><m:mosReqObj><a:objID xmlns:a=\"urn:a\">5</a:objID></m:mosReqObj></m:mos>", "5"},
        {"the local name is everything after the first colon", "<a:b:mos><mosReqObj><objID>1</objID></mosReqObj></a:b:mos>",
         ""},
        {"names are compared with case", "<mos><mosreqobj><objID>1</objID></mosreqobj></mos>", ""},
        {"no match", "<mos><roReq/></mos>", ""},
        {"another root", "<other><mosReqObj><objID>1</objID></mosReqObj></other>", ""},
        {"an objID without text", "<mos><mosReqObj><objID/></mosReqObj></mos>", ""},
        {"CDATA text", "<mos><mosReqObj><objID><![CDATA[a<b]]></objID></mosReqObj></mos>", "a<b"},
        {"the first text child", "<mos><mosReqObj><objID><x>in</x>after</objID></mosReqObj></mos>", "after"},
        {"an empty document", "", ""},
    };
    for (auto const& r : rows) EXPECT_EQ(object_id(r.text), r.id) << r.what;
}

TEST(xpath, the_first_step_from_the_document_node_reaches_the_document_element) {
    parsed p("<mos><a/></mos>");
    auto r = child_step(query(node_context(p.doc)), "mos");
    ASSERT_FALSE(r.empty());
    EXPECT_EQ(std::string((*r.begin()).node().name()), "mos");
    EXPECT_TRUE(child_step(query(node_context(p.doc)), "a").empty());
}

TEST(xpath, text_and_comments_match_only_the_empty_name) {
    parsed p("<r>text<!--c--><e/></r>");
    p.doc.load_string("<r>text<!--c--><e/></r>", pugi::parse_default | pugi::parse_comments);
    auto r = child_step(child_step(query(node_context(p.doc)), "r"), "");
    std::vector<pugi::xml_node_type> types;
    for (auto pos = r.begin(); !(pos == r.end()); ++pos) types.push_back((*pos).node().type());
    EXPECT_EQ(types, (std::vector<pugi::xml_node_type>{pugi::node_pcdata, pugi::node_comment}));
}

TEST(xpath, a_range_visits_every_match_of_every_parent_in_order) {
    parsed p("<r><a><b>1</b><c/><b>2</b></a><a/><a><b>3</b></a></r>");
    auto r = child_step(child_step(child_step(query(node_context(p.doc)), "r"), "a"), "b");
    std::vector<std::string> seen;
    auto pos = r.begin();
    for (; !(pos == r.end()); ++pos) seen.push_back((*pos).node().child_value());
    EXPECT_EQ(seen, (std::vector<std::string>{"1", "2", "3"}));
    // Past the last match the position stays equal to the end.
    ++pos;
    EXPECT_TRUE(pos == r.end());
}

TEST(xpath, empty_ranges) {
    parsed p("<mos/>");
    auto none = root_range(nullptr);
    EXPECT_TRUE(none.empty());
    EXPECT_TRUE(child_step(none, "mos").empty());
    EXPECT_EQ(first_text(none), "");
    // A context of an empty node: one position, but no children.
    auto nothing = query(node_context(pugi::xml_node()));
    EXPECT_FALSE(nothing.empty());
    EXPECT_TRUE(child_step(nothing, "mos").empty());
    EXPECT_EQ(first_text(child_step(query(node_context(p.doc)), "x")), "");
}

TEST(xpath, positions_are_values) {
    parsed p("<r><a>1</a><a>2</a></r>");
    auto r = child_step(child_step(query(node_context(p.doc)), "r"), "a");
    auto first = r.begin();
    auto copy = first;
    ++copy;
    EXPECT_EQ(std::string((*first).node().child_value()), "1");
    EXPECT_EQ(std::string((*copy).node().child_value()), "2");
    EXPECT_FALSE(first == copy);
    auto again = r.begin();
    EXPECT_TRUE(first == again);
    // A range built from another keeps its own positions.
    node_range kept(r);
    ++copy;
    EXPECT_TRUE(copy == r.end());
    EXPECT_FALSE(kept.empty());
    // Step positions compare their child positions, not their names.
    EXPECT_TRUE(child_step(child_step(query(node_context(p.doc)), "r"), "zz").end() == r.end());
}

TEST(xpath, contexts_carry_the_namespace_declarations_in_force) {
    parsed p("<r xmlns=\"urn:d\" xmlns:a=\"urn:a\"><a:x xmlns:a=\"urn:inner\"><y/></a:x><z/></r>");
    auto r = child_step(child_step(query(node_context(p.doc)), "r"), "x");
    ASSERT_FALSE(r.empty());
    auto const& x = *r.begin();
    ASSERT_TRUE(x.namespace_uri("a"));
    EXPECT_EQ(*x.namespace_uri("a"), "urn:inner");
    EXPECT_EQ(*x.namespace_uri(""), "urn:d");
    EXPECT_EQ(x.namespace_uri("b"), nullptr);
    auto z = child_step(child_step(query(node_context(p.doc)), "r"), "z");
    ASSERT_FALSE(z.empty());
    // The sibling sees the outer binding again.
    EXPECT_EQ(*(*z.begin()).namespace_uri("a"), "urn:a");
    // Made from a node inside the document: the scopes from above the
    // document node down to it.
    node_context inner(p.doc.document_element().first_child().first_child());
    EXPECT_EQ(inner.scopes().size(), 5u);
    EXPECT_EQ(*inner.namespace_uri("a"), "urn:inner");
}

TEST(xpath, is_namespace_declaration) {
    EXPECT_TRUE(is_namespace_declaration("xmlns"));
    EXPECT_TRUE(is_namespace_declaration("xmlns:a"));
    EXPECT_FALSE(is_namespace_declaration("xmlnsa"));
    EXPECT_FALSE(is_namespace_declaration("a:xmlns"));
}

TEST(scopedmap, scopes_add_and_remove_their_entries) {
    scopedmap<std::string, std::string> root;
    EXPECT_EQ(root.current()->id(), 0u);
    EXPECT_EQ(root.table()->counter, 1u);
    auto same = root.derive({});
    EXPECT_EQ(same.current(), root.current());
    {
        auto child = root.derive({{"a", "1"}, {"b", "2"}});
        EXPECT_EQ(child.current()->id(), 1u);
        auto grandchild = child.derive({{"a", "3"}});
        EXPECT_EQ(*grandchild.find("a"), "3");
        EXPECT_EQ(*grandchild.find("b"), "2");
        EXPECT_EQ(*child.find("a"), "1");
        EXPECT_EQ(root.find("a"), nullptr);
        EXPECT_EQ(root.table()->entries.at("a").size(), 2u);
    }
    EXPECT_TRUE(root.table()->entries.empty());
    EXPECT_EQ(root.table()->counter, 3u);
}

TEST(scopedmap, a_long_chain_ends_without_deep_recursion) {
    auto handle = std::make_unique<scopedmap<std::string, std::string>>();
    for (int i = 0; i < 200000; ++i) *handle = handle->derive({{"k", std::to_string(i)}});
    EXPECT_EQ(*handle->find("k"), "199999");
    handle.reset();
}

TEST(xpath, deep_and_wide_requests) {
    std::string deep = "<mos><mosReqObj>";
    for (int i = 0; i < 100000; ++i) deep += "<d xmlns:p=\"urn:p\">";
    for (int i = 0; i < 100000; ++i) deep += "</d>";
    deep += "<objID>9</objID></mosReqObj></mos>";
    EXPECT_EQ(object_id(deep), "9");

    std::string wide = "<mos>";
    for (int i = 0; i < 100000; ++i) wide += "<mosReqObj/>";
    wide += "<mosReqObj><objID>w</objID></mosReqObj></mos>";
    EXPECT_EQ(object_id(wide), "w");
}

} // namespace
