/*
 * Runs the namespace clean-up on small pugixml trees and compares the printed result.
 * normalise_namespaces gets the declarations in force where the node will go (target) and where it
 * came from (source), and leaves on the node just the ones it needs. The remaining tests cover the
 * steps of collecting undeclared prefixes, taking declarations off an element and putting them on,
 * and a tree far too deep for recursion.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "normalise.hpp"

namespace morflib {
namespace {

// Raw format adds no indentation or line breaks, so the comparisons are exact, down to the order
// of attributes.
std::string raw(pugi::xml_node node) {
    std::ostringstream out;
    node.print(out, "", pugi::format_raw);
    return out.str();
}

struct normalise_row {
    const char* name;
    const char* input;
    ns_scope target;
    ns_scope source;
    const char* expected;
};

TEST(Normalise, Table) {
    // In the row with target {"": "D"}, "<a/>" is in no namespace and would fall into "D" once
    // placed there, so it gets xmlns="". With equal target and source, both declarations on the
    // element repeat what already holds and are removed.
    const std::vector<normalise_row> rows = {
        {"a used prefix from the source is declared",
         "<g:a><g:b/></g:a>",
         {},
         {{"g", "G"}},
         "<g:a xmlns:g=\"G\"><g:b/></g:a>"},
        {"unused declarations go, also nested", "<a xmlns:u=\"U\"><b xmlns:v=\"V\"/></a>", {}, {}, "<a><b/></a>"},
        {"own default namespace is kept",
         "<a xmlns=\"Mine\"><b/></a>",
         {},
         {{"", "Old"}},
         "<a xmlns=\"Mine\"><b/></a>"},
        {"equal target and source: nothing redundant stays",
         "<g:a xmlns:g=\"G\" xmlns=\"D\"><b/></g:a>",
         {{"g", "G"}, {"", "D"}},
         {{"g", "G"}, {"", "D"}},
         "<g:a><b/></g:a>"},
        {"xml:lang needs no declaration", "<a xml:lang=\"en\"/>", {}, {}, "<a xml:lang=\"en\"/>"},
        {"no namespace under a default namespace", "<a/>", {{"", "D"}}, {}, "<a xmlns=\"\"/>"},
        {"declarations come after attributes, default first",
         "<g:a x=\"1\" h:y=\"2\"><b/></g:a>",
         {},
         {{"", "D"}, {"g", "G"}, {"h", "H"}},
         "<g:a x=\"1\" h:y=\"2\" xmlns=\"D\" xmlns:g=\"G\" xmlns:h=\"H\"><b/></g:a>"},
        {"a nested declaration serves its subtree",
         "<a><g:b xmlns:g=\"G\"/></a>",
         {},
         {},
         "<a><g:b xmlns:g=\"G\"/></a>"},
        {"unbound prefixes stay undeclared", "<g:a/>", {}, {}, "<g:a/>"},
        {"text contributes no prefixes", "<a>t:x</a>", {}, {{"t", "T"}}, "<a>t:x</a>"},
    };
    for (const auto& r : rows) {
        pugi::xml_document doc;
        ASSERT_TRUE(doc.load_string(r.input)) << r.name;
        normalise_namespaces(doc.document_element(), r.target, r.source);
        EXPECT_EQ(raw(doc.document_element()), r.expected) << r.name;
    }
}

TEST(Normalise, CollectReportsUndeclaredPrefixes) {
    pugi::xml_document doc;
    // The root uses "a" and its attribute uses "b", neither of them declared. "c" is declared
    // where it is used, so it is not reported. The bindings of "z" and "x" serve nothing and are
    // deleted: collecting also changes the tree.
    ASSERT_TRUE(doc.load_string("<a:r xmlns:z='Z' b:x='1' xmlns:x='2'><c:s xmlns:c='C'/>text</a:r>"));
    auto used = collect_undeclared_prefixes(doc.document_element());
    EXPECT_EQ(used, (std::set<std::string>{"a", "b"}));
    EXPECT_EQ(raw(doc.document_element()), "<a:r b:x=\"1\"><c:s xmlns:c=\"C\"/>text</a:r>");
    // The last child is a text node, which uses no prefix.
    EXPECT_TRUE(collect_undeclared_prefixes(doc.document_element().last_child()).empty());
}

TEST(Normalise, TakeAndAddDeclarations) {
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_string("<r a='1' xmlns='D' xmlns:p='P'/>"));
    // The element's own binding replaces this older one for "p", and its default namespace is
    // added under the empty prefix.
    ns_scope scope{{"p", "old"}};
    take_namespace_declarations(doc.document_element(), scope);
    EXPECT_EQ(scope, (ns_scope{{"", "D"}, {"p", "P"}}));
    EXPECT_EQ(raw(doc.document_element()), "<r a=\"1\"/>");
    // Given the document, the function puts the declarations on the document element, after the
    // attributes already there.
    add_namespace_declarations(doc, {{"", "X"}, {"q", "Q"}});
    EXPECT_EQ(raw(doc.document_element()), "<r a=\"1\" xmlns=\"X\" xmlns:q=\"Q\"/>");
}

TEST(Normalise, DeepNestingDoesNotExhaustTheStack) {
    std::string text;
    // With 200000 levels, one stack frame per level could exhaust the call stack, so the clean-up
    // has to walk the tree iteratively.
    for (int i = 0; i < 200000; ++i) text += "<g:a>";
    for (int i = 0; i < 200000; ++i) text += "</g:a>";
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_string(text.c_str()));
    normalise_namespaces(doc.document_element(), {}, {{"g", "G"}});
    EXPECT_STREQ(doc.document_element().attribute("xmlns:g").value(), "G");
    // The root's declaration covers its descendants and must not be repeated below it.
    EXPECT_FALSE(doc.document_element().first_child().attribute("xmlns:g"));
}

} // namespace
} // namespace morflib
