#include "kerrow_atom/namespace_resolver.hpp"

#include <gtest/gtest.h>

#include <boost/function/function_base.hpp>

namespace {

using kerrow::xml::expanded_name;
namespace kx = kerrow::xml;

pugi::xml_node by_path(pugi::xml_document& doc, char const* path) { return doc.first_element_by_path(path); }

struct resolver_case {
    char const* path;
    char const* uri;
    char const* local;
    char const* prefix;
};

TEST(namespace_resolver, resolves_elements_by_scope) {
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_string(R"(<atom:feed xmlns:atom="urn:a" xmlns="urn:d">)"
                                R"(<atom:entry><inner xmlns:atom="urn:inner"><atom:id/></inner><atom:id/></atom:entry>)"
                                R"(<entry/><x:y/></atom:feed>)"));
    auto r = kx::get_namespace_resolver(doc);
    resolver_case const cases[] = {
        {"atom:feed", "urn:a", "feed", "atom"},
        {"atom:feed/atom:entry", "urn:a", "entry", "atom"},
        {"atom:feed/atom:entry/inner", "urn:d", "inner", ""},
        {"atom:feed/atom:entry/inner/atom:id", "urn:inner", "id", "atom"},
        {"atom:feed/atom:entry/atom:id", "urn:a", "id", "atom"},
        {"atom:feed/entry", "urn:d", "entry", ""},
        {"atom:feed/x:y", "", "y", "x"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.path);
        auto n = by_path(doc, c.path);
        ASSERT_TRUE(n);
        EXPECT_EQ(r.resolve_node(n), (expanded_name{c.uri, c.local, c.prefix}));
    }
}

TEST(namespace_resolver, resolves_attributes_like_elements) {
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_string(R"(<a xmlns="urn:d" xmlns:atom="urn:a" rel="x" xml:lang="en"/>)"
                                R"()"));
    auto r = kx::get_namespace_resolver(doc);
    auto a = doc.child("a");
    EXPECT_EQ(r.resolve_attribute(a.attribute("rel")), (expanded_name{"urn:d", "rel", ""}));
    EXPECT_EQ(r.resolve_attribute(a.attribute("xml:lang")), (expanded_name{kx::XML_NAMESPACE, "lang", "xml"}));
    EXPECT_EQ(r.resolve_attribute(a.attribute("xmlns:atom")), (expanded_name{kx::XMLNS_NAMESPACE, "atom", "xmlns"}));

    pugi::xml_document plain;
    ASSERT_TRUE(plain.load_string(R"(<a rel="x"/>)"));
    auto rp = kx::get_namespace_resolver(plain);
    EXPECT_EQ(rp.resolve_attribute(plain.child("a").attribute("rel")), (expanded_name{"", "rel", ""}));
}

TEST(namespace_resolver, nodes_made_later_are_unknown) {
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_string(R"(<atom:a xmlns:atom="urn:a"/>)"));
    auto r = kx::get_namespace_resolver(doc);
    auto copy = r; // copies share the tables
    auto later = doc.child("atom:a").append_child("atom:b");
    EXPECT_EQ(copy.resolve_node(later), (expanded_name{"", "atom:b", ""}));
    EXPECT_EQ(copy.resolve_node(doc.child("atom:a")), (expanded_name{"urn:a", "a", "atom"}));
}

bool named(expanded_name const& n, char const* local) { return n.local_name == local; }

TEST(finders, find_node_is_preorder_and_stops_at_a_match) {
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_string(R"(<m><m><m/></m><k/></m>)"));
    auto start = doc.child("m");
    auto pred = [](expanded_name const& n, pugi::xml_node const&) { return named(n, "m"); };
    EXPECT_EQ(kx::find_node(start, pred), start);
    auto all = kx::find_all_nodes(start, pred);
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0], start);
    EXPECT_EQ(all[1], start.child("m"));
    EXPECT_EQ(all[2], start.child("m").child("m"));
    EXPECT_FALSE(kx::find_node(start, [](expanded_name const& n, pugi::xml_node const&) { return named(n, "z"); }));
    EXPECT_TRUE(kx::find_all_nodes(start, [](auto const&, auto const&) { return false; }).empty());
}

TEST(finders, find_immediate_child_skips_parent_and_grandchildren) {
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_string(R"(<k><a><k/></a><b/></k>)"));
    auto parent = doc.child("k");
    EXPECT_FALSE(kx::find_immediate_child_node(parent, [](auto const& n, auto const&) { return named(n, "k"); }));
    EXPECT_EQ(kx::find_immediate_child_node(parent, [](auto const& n, auto const&) { return named(n, "b"); }),
              parent.child("b"));
}

TEST(finders, declarations_above_the_start_node_are_not_in_scope) {
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_string(R"(<r xmlns:p="urn:p"><p:x/></r>)"));
    std::string seen = "unset";
    kx::find_node(doc.child("r").child("p:x"), [&](expanded_name const& n, pugi::xml_node const&) {
        seen = n.namespace_uri;
        return true;
    });
    EXPECT_EQ(seen, "");
    kx::find_node(doc, [&](expanded_name const& n, pugi::xml_node const&) {
        if (n.local_name == "x") seen = n.namespace_uri;
        return false;
    });
    EXPECT_EQ(seen, "urn:p");
}

TEST(finders, text_nodes_are_tested_with_an_empty_name) {
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_string(R"(<r xmlns="urn:d">hello</r>)"));
    auto text = kx::find_node(doc, [](expanded_name const& n, pugi::xml_node const& node) {
        return node.type() == pugi::node_pcdata && n.local_name.empty() && n.namespace_uri == "urn:d";
    });
    ASSERT_TRUE(text);
    EXPECT_STREQ(text.value(), "hello");
}

TEST(finders, empty_predicate) {
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_string(R"(<r><c/></r>)"));
    kx::node_predicate empty;
    EXPECT_THROW(kx::find_node(doc.child("r"), empty), boost::bad_function_call);
    EXPECT_THROW(kx::find_all_nodes(doc.child("r"), empty), boost::bad_function_call);
    EXPECT_THROW(kx::find_immediate_child_node(doc.child("r"), empty), boost::bad_function_call);
    EXPECT_FALSE(kx::find_immediate_child_node(doc.child("r").child("c"), empty));
}

TEST(finders, namespace_declaration_of_ancestors) {
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_string(R"(<g xmlns:a="urn:x"><p xmlnsfoo="urn:y"><n xmlns:b="urn:x"/></p></g>)"));
    auto n = doc.child("g").child("p").child("n");
    auto found = kx::find_ns_attribute_from_parents(n, "urn:x");
    ASSERT_TRUE(found);
    EXPECT_STREQ(found.name(), "xmlns:a");
    EXPECT_STREQ(kx::find_ns_attribute_from_parents(n, "urn:y").name(), "xmlnsfoo");
    EXPECT_FALSE(kx::find_ns_attribute_from_parents(n, "urn:x2"));
    EXPECT_FALSE(kx::find_ns_attribute_from_parents(n, "urn:"));
}

TEST(finders, deep_nesting_is_walked_without_recursion) {
    // Outside documents can nest far deeper than a thread's stack allows
    // one call per level.
    constexpr int depth = 200000;
    std::string xml = "<r xmlns='urn:r'>";
    for (int i = 0; i < depth; ++i) xml += "<d>";
    xml += "<leaf xmlns='urn:leaf'/>";
    for (int i = 0; i < depth; ++i) xml += "</d>";
    xml += "</r>";
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_string(xml.c_str()));

    auto resolver = kx::get_namespace_resolver(doc);
    auto leaf = kx::find_node(doc, [](expanded_name const& n, pugi::xml_node const&) { return n.local_name == "leaf"; });
    ASSERT_TRUE(leaf);
    EXPECT_EQ(resolver.resolve_node(leaf).namespace_uri, "urn:leaf");
    EXPECT_EQ(resolver.resolve_node(leaf.parent()).namespace_uri, "urn:r");
    auto all = kx::find_all_nodes(doc, [](expanded_name const& n, pugi::xml_node const&) { return n.namespace_uri == "urn:r"; });
    EXPECT_EQ(all.size(), static_cast<std::size_t>(depth + 1));
}

} // namespace
