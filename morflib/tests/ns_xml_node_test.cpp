/*
 * Covers namespace-aware reading on top of pugixml: splitting names, collecting xmlns attributes,
 * tracking scopes in ns_stack, and looking up children and attributes through ns_xml_node. A name
 * matches by local name and namespace URI, so the prefix matters just for finding the URI. The
 * bindings come either from a stack of declarations pushed from the outside in or from a ready
 * prefix map. Lookups tell through the found argument whether they succeeded.
 */
#include <gtest/gtest.h>

#include "morflib/namespaces.hpp"
#include "morflib/ns_xml_node.hpp"

namespace morflib {
namespace {

// Uses EXPECT because the ASSERT macros cannot be used in a function that returns a value. The
// returned node belongs to doc, which must outlive it.
pugi::xml_node load(pugi::xml_document& doc, const char* text) {
    EXPECT_TRUE(doc.load_string(text)) << text;
    return doc.document_element();
}

// The stack is empty, so a match can rest on nothing but the declarations on the root itself.
bool root_matches(const char* text, const char* local, const std::string& uri) {
    pugi::xml_document doc;
    ns_stack stack;
    return name_and_ns_matches(load(doc, text), uri, local, stack);
}

TEST(NsXmlNode, PrefixAndLocalName) {
    EXPECT_EQ(prefix_and_localname("bgfx:scenepath"), std::make_pair(std::string("bgfx"), std::string("scenepath")));
    EXPECT_EQ(prefix_and_localname("model"), std::make_pair(std::string(), std::string("model")));
    // The split is at the first colon; later ones stay in the local name.
    EXPECT_EQ(prefix_and_localname("a:b:c"), std::make_pair(std::string("a"), std::string("b:c")));
}

TEST(NsXmlNode, FindDeclarations) {
    pugi::xml_document doc;
    auto root = load(doc, R"(<r a="1" xmlns:p="P" xmlns="D" xmlns:="E" xmlns:q=""/>)");
    // Entries already in the map are overwritten when the element declares the same prefix ("p")
    // and otherwise kept ("z"). A prefix bound to an empty URI is stored too, as "q" shows.
    prefix_map map{{"p", "old"}, {"z", "Z"}};
    find_xml_namespace_attributes(root, map);
    // "xmlns:" with nothing after it binds the empty prefix after "xmlns".
    EXPECT_EQ(map, (prefix_map{{"", "E"}, {"p", "P"}, {"q", ""}, {"z", "Z"}}));
}

TEST(NsXmlNode, NameAndNamespaceMatching) {
    const std::string morf = MORF_NAMESPACE;
    struct row {
        std::string text;
        const char* local;
        std::string uri;
        bool expected;
    };
    // An unprefixed name without a default namespace does not match, not even when the wanted URI
    // is empty. A default namespace does not help a prefixed name either: "m:model" stays
    // unresolved while "m" is unbound.
    const std::vector<row> rows = {
        {"<model xmlns='" + morf + "'/>", "model", morf, true},
        {"<model/>", "model", morf, false},
        {"<model/>", "model", "", false},
        {"<m:model xmlns:m='" + morf + "'/>", "model", morf, true},
        {"<m:model xmlns:m='other'/>", "model", morf, false},
        {"<m:model xmlns='" + morf + "'/>", "model", morf, false},
        {"<model xmlns='" + morf + "'/>", "schema", morf, false},
    };
    for (const auto& r : rows) EXPECT_EQ(root_matches(r.text.c_str(), r.local, r.uri), r.expected) << r.text;
}

TEST(NsXmlNode, ChildRedeclaringTheDefaultNamespaceIsJudgedByItsOwn) {
    pugi::xml_document doc;
    auto root = load(doc, "<a xmlns='A'><b xmlns='B'/><b/></a>");
    ns_stack stack;
    // Needed for the second "b", which declares nothing and inherits "A" from here. The match
    // itself takes account of the tested node's own declarations and leaves the stack as it was,
    // hence the depth of 1 below.
    stack.push_node_declarations(root);
    auto first = root.first_child();
    EXPECT_TRUE(name_and_ns_matches(first, "B", "b", stack));
    EXPECT_FALSE(name_and_ns_matches(first, "A", "b", stack));
    EXPECT_TRUE(name_and_ns_matches(first.next_sibling(), "A", "b", stack));
    EXPECT_EQ(stack.depth(), 1u);

    bool found = false;
    ns_xml_node node(root, prefix_map{{"", "A"}}, found);
    ASSERT_TRUE(found);
    auto child = node.get_child("b", "B", found);
    ASSERT_TRUE(found);
    EXPECT_EQ(child.get_namespace_uri(), "B");
    // The child's map starts from its parent's bindings, with its own declarations taking
    // precedence.
    EXPECT_EQ(child.get_xml_ns_map().at(""), "B");
}

TEST(NsXmlNode, InScopeDeclarationsInnermostWins) {
    ns_stack stack;
    stack.push_declarations({{"a", "outer"}, {"b", "B"}});
    stack.push_declarations({{"a", "inner"}});
    // An entry already in the map beats the whole stack, so "b" stays "kept", while "a" is missing
    // and gets the innermost value.
    prefix_map map{{"b", "kept"}};
    stack.in_scope_declarations(map);
    EXPECT_EQ(map, (prefix_map{{"a", "inner"}, {"b", "kept"}}));
    stack.pop_declarations();
    // Without clearing, the "inner" value found earlier would win over the stack again.
    map.clear();
    stack.in_scope_declarations(map);
    EXPECT_EQ(map.at("a"), "outer");
}

TEST(NsXmlNode, Attributes) {
    pugi::xml_document doc;
    auto root = load(doc, "<r xmlns='D' xmlns:x='X' xml:lang='en' rel='plain' x:rel='prefixed'/>");
    bool found = false;
    prefix_map map;
    find_xml_namespace_attributes(root, map);
    ns_xml_node node(root, map, found);
    EXPECT_STREQ(node.get_attr("lang", XML_NAMESPACE).value(), "en");
    EXPECT_STREQ(node.get_attr("rel", "").value(), "plain");
    EXPECT_STREQ(node.get_attr("rel", "X").value(), "prefixed");
    // The default namespace does not apply to attributes: an unprefixed "rel" is in no namespace,
    // although the element itself is in "D".
    EXPECT_FALSE(node.get_attr("rel", "D"));
    EXPECT_FALSE(node.get_attr("missing", ""));

    pugi::xml_document plain;
    auto element = load(plain, "<r rel='plain'/>");
    ns_xml_node bare(element, prefix_map(), found);
    // Without a default binding the element's namespace cannot be resolved, so found is false. The
    // node can still be used, and its attributes in no namespace are found.
    EXPECT_FALSE(found);
    EXPECT_EQ(bare.get_namespace_uri(), "");
    EXPECT_FALSE(bare.get_attr("rel", "http://any"));
    EXPECT_TRUE(bare.get_attr("rel", ""));
}

TEST(NsXmlNode, ChildrenAndText) {
    pugi::xml_document doc;
    auto root = load(doc, "<r xmlns='N'><v>a<b>c</b>d</v><v>second</v><c><![CDATA[x]]></c><e/>"
                          "<link rel='self' href='1'/><o:link xmlns:o='O' rel='master_template' href='o'/>"
                          "<link rel='master_template' href='2'/></r>");
    bool found = false;
    ns_xml_node node(root, prefix_map{{"", "N"}}, found);
    EXPECT_TRUE(node.match("r", "N"));
    EXPECT_FALSE(node.match("r", "M"));
    EXPECT_TRUE(node.has_child("v", "N"));
    EXPECT_FALSE(node.has_child("v", "M"));
    auto v = node.get_child("v", "N", found);
    ASSERT_TRUE(found);
    // The text value is the first text child, not all the text joined, so "b" and "d" add nothing.
    // CDATA counts as text, and an element without text gives an empty string.
    EXPECT_EQ(v.get_text_value(), "a");
    EXPECT_EQ(v.get_local_name(), "v");
    EXPECT_EQ(node.get_child("c", "N", found).get_text_value(), "x");
    EXPECT_EQ(node.get_child("e", "N", found).get_text_value(), "");

    // The first link has another rel value and the second is in namespace "O", so the third one is
    // returned.
    auto link = node.get_child_with_attr_with_value("link", "N", "rel", "", "master_template", found);
    ASSERT_TRUE(found);
    EXPECT_STREQ(link.get_attr("href", "").value(), "2");

    // A failed lookup returns an empty node whose map holds just the fixed binding of "xml".
    auto missing = node.get_child("nothing", "N", found);
    EXPECT_FALSE(found);
    EXPECT_FALSE(missing.get_pugi_node());
    EXPECT_EQ(missing.get_namespace_uri(), "");
    EXPECT_EQ(missing.get_xml_ns_map(), (prefix_map{{"xml", XML_NAMESPACE}}));
    node.get_child_with_attr_with_value("link", "N", "rel", "", "nothing", found);
    EXPECT_FALSE(found);
}

TEST(NsXmlNode, ConstructorFromStackBindsXml) {
    pugi::xml_document doc;
    // The document tries to rebind "xml"; the constructor puts the standard URI back.
    auto root = load(doc, "<r xmlns:xml='wrong' xmlns:a='A'/>");
    ns_stack stack;
    stack.push_node_declarations(root);
    ns_xml_node node("given", root, stack);
    // The URI passed in is taken as given: "r" has no prefix and there is no default namespace
    // from which to derive it.
    EXPECT_EQ(node.get_namespace_uri(), "given");
    EXPECT_EQ(node.get_xml_ns_map(), (prefix_map{{"a", "A"}, {"xml", XML_NAMESPACE}}));
}

} // namespace
} // namespace morflib
