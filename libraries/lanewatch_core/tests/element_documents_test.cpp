/*
 * Compares serialised XML to check how normalize_namespace_prefixes moves a document onto fixed
 * prefixes and how prune_payload_fields then drops payload fields that a model does not define. A
 * table row is parsed, run through the function and compared as raw text, so attribute order
 * counts as well as content. Pruning edits the payload in place and is given two documents that
 * have both been normalised first. Normalising returns a new document, and the tests serialise its
 * input before and after to show that nothing there moved, lastly for the parse that trevo caches
 * for a tree node.
 */
#include "kerrow/testing/xmllint.hpp"
#include "lanewatch_core/element_documents.hpp"

#include "kerrow_atom/namespaces.hpp"
#include "trevo/xml/pugi_xml.hpp"
#include "tree_test_support.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

using namespace tollary::plugin::lanewatch;
using trevo_test::tree;
namespace trevo = tollary::trevo;

std::string const types = kerrow::atom::data_format::MORF_NAMESPACE;
std::string const bgfx = kerrow::atom::data_format::BGFX_NAMESPACE;
std::string const atom_ns = kerrow::atom::syndication::ATOM_NAMESPACE;
std::string const xml_ns = "http://www.w3.org/XML/1998/namespace";
// The four declarations every normalised root carries, in URI order.
std::string const declarations = " xmlns:bgfx=\"" + bgfx + "\" xmlns:plexo=\"" + types + "\" xmlns:atom=\"" + atom_ns +
                                 "\" xmlns:xml=\"" + xml_ns + "\"";

// Raw format adds no indentation or line breaks, and the XML declaration is left out, so the
// expected strings can be written as one exact line.
std::string text_of(pugi::xml_document const& d) {
    std::ostringstream out;
    d.save(out, "", pugi::format_raw | pugi::format_no_declaration);
    return out.str();
}

bool passes_xmllint(std::string const& xml) {
    return kerrow::testing::xmllint_errors(xml).empty();
}

struct normalise_case {
    char const* name;
    std::string input;
    std::string expected;
};

TEST(element_documents, namespace_prefixes) {
    // The vocabulary map is ordered by URI: check the assumption the
    // expected texts make.
    ASSERT_LT(bgfx, types);
    ASSERT_LT(types, atom_ns);
    ASSERT_LT(atom_ns, xml_ns);
    // Namespaces outside the vocabulary get numbered prefixes, and their declarations move from
    // the child up to the root: urn:other becomes unknown3 and urn:z becomes unknown4. Attributes
    // the root already had stay in front of the added declarations. An undeclared prefix is
    // dropped only if the rest is still a valid name: q:a becomes a, but q:2x stays, because an
    // XML name cannot start with a digit.
    std::vector<normalise_case> const cases = {
        {"own prefix bound to the types namespace",
         "<p:payload xmlns:p=\"" + types + "\"><p:field name=\"a\">1</p:field></p:payload>",
         "<plexo:payload" + declarations + "><plexo:field name=\"a\">1</plexo:field></plexo:payload>"},
        {"default namespace",
         "<payload xmlns=\"" + types + "\"><field name=\"a\"/></payload>",
         "<plexo:payload" + declarations + "><plexo:field name=\"a\"/></plexo:payload>"},
        {"a namespace outside the vocabulary",
         "<payload xmlns=\"" + types + "\"><x:thing xmlns:x=\"urn:other\" x:a=\"1\"/><y:o xmlns:y=\"urn:z\"/></payload>",
         "<plexo:payload" + declarations + " xmlns:unknown3=\"urn:other\" xmlns:unknown4=\"urn:z\">"
         "<unknown3:thing unknown3:a=\"1\"/><unknown4:o/></plexo:payload>"},
        {"undeclared xml prefix is dropped",
         "<p:payload xmlns:p=\"" + types + "\" xml:lang=\"en\"/>",
         "<plexo:payload lang=\"en\"" + declarations + "/>"},
        {"undeclared element prefix is dropped", "<q:root><q:a/></q:root>", "<root" + declarations + "><a/></root>"},
        {"scopes end with their element",
         "<r xmlns:p=\"" + types + "\"><s xmlns:p=\"" + bgfx + "\"><p:x/></s><p:y/></r>",
         "<r" + declarations + "><s><bgfx:x/></s><plexo:y/></r>"},
        {"a dropped prefix must leave a name", "<r q:1=\"a\" :-=\"b\"><q:2x/></r>",
         "<r q:1=\"a\" :-=\"b\"" + declarations + "><q:2x/></r>"},
        {"xmlnsfoo is no declaration", "<r xmlnsfoo=\"1\"/>", "<r xmlnsfoo=\"1\"" + declarations + "/>"},
        {"other nodes stay", "<?pi x?><!--c--><r><![CDATA[t]]></r>",
         "<?pi x?><!--c--><r" + declarations + "><![CDATA[t]]></r>"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        pugi::xml_document in;
        // pugixml's default flags discard processing instructions and comments, so the row that
        // expects both to survive needs the two extra flags.
        ASSERT_TRUE(in.load_string(c.input.c_str(), pugi::parse_default | pugi::parse_pi | pugi::parse_comments));
        std::string const before = text_of(in);
        auto out = normalize_namespace_prefixes(in);
        EXPECT_EQ(text_of(*out), c.expected);
        EXPECT_EQ(text_of(in), before);
        EXPECT_TRUE(passes_xmllint(text_of(*out)));
    }
    // A document without a root element gets no declarations.
    pugi::xml_document none;
    EXPECT_EQ(text_of(*normalize_namespace_prefixes(none)), "");
}

// Model and payload are given with whatever prefixes the row likes; the loop normalises both, and
// expected is the payload after pruning.
struct prune_case {
    char const* name;
    std::string model;
    std::string payload;
    std::string expected;
};

TEST(element_documents, payload_pruning) {
    // The text of a field repeats its name, so the output shows which field survived along with
    // its content.
    auto fields = [](std::vector<std::string> const& names) {
        std::string out = "<p:payload xmlns:p=\"" + types + "\">";
        for (auto const& n : names) out += "<p:field name=\"" + n + "\">" + n + "</p:field>";
        return out + "</p:payload>";
    };
    auto model = [](std::vector<std::string> const& names) {
        std::string out = "<model xmlns=\"" + types + "\"><schema>";
        for (auto const& n : names) out += "<fielddef name=\"" + n + "\"/>";
        return out + "</schema></model>";
    };
    // A payload with no fields left is written as a self-closed element, so the empty list needs a
    // branch of its own; an opening and closing pair would not match.
    auto kept = [](std::vector<std::string> const& names) {
        if (names.empty()) return "<plexo:payload" + declarations + "/>";
        std::string out = "<plexo:payload" + declarations + ">";
        for (auto const& n : names) out += "<plexo:field name=\"" + n + "\">" + n + "</plexo:field>";
        return out + "</plexo:payload>";
    };
    // Surviving fields keep the payload's order: a, c, b against a model with a and b leaves a, b.
    // With x, a, x against a model with a, both x fields must go, so the walk may not stop at the
    // first removal. The field named deep stays although the model defines nothing, because it
    // sits inside a group and not directly below the payload.
    std::vector<prune_case> const cases = {
        {"defined fields stay", model({"a", "b"}), fields({"a", "c", "b"}), kept({"a", "b"})},
        {"no schema", "<model xmlns=\"" + types + "\"/>", fields({"a", "b"}), kept({})},
        {"same undefined name twice", model({"a"}), fields({"x", "a", "x"}), kept({"a"})},
        {"nested fields stay", model({}),
         "<p:payload xmlns:p=\"" + types + "\"><p:group><p:field name=\"deep\"/></p:group></p:payload>",
         "<plexo:payload" + declarations + "><plexo:group><plexo:field name=\"deep\"/></plexo:group></plexo:payload>"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        pugi::xml_document m, p;
        ASSERT_TRUE(m.load_string(c.model.c_str()));
        ASSERT_TRUE(p.load_string(c.payload.c_str()));
        // Normalising first gives both documents the plexo prefix, whichever prefix or default
        // namespace the row used.
        auto nm = normalize_namespace_prefixes(m);
        auto np = normalize_namespace_prefixes(p);
        std::string const model_before = text_of(*nm);
        prune_payload_fields(*nm, *np);
        EXPECT_EQ(text_of(*np), c.expected);
        EXPECT_EQ(text_of(*nm), model_before);
        EXPECT_TRUE(passes_xmllint(text_of(*np)));
    }
}

TEST(element_documents, the_cached_parse_is_never_changed) {
    tree t;
    trevo::node payload = t.element("payload_xml", t.root);
    // The XML is stored as the text of a tree node; get_xml_from_node parses it and returns a
    // shared pair of parse result and document.
    t.text("<p:payload xmlns:p=\"" + types + "\"><p:field name=\"a\"/><p:field name=\"z\"/></p:payload>", payload);
    auto cached = trevo::get_xml_from_node(payload);
    ASSERT_EQ(std::get<0>(*cached).status, pugi::status_ok);
    std::string const before = text_of(std::get<1>(*cached));
    pugi::xml_document model;
    model.load_string(("<plexo:model xmlns:plexo=\"" + types + "\"><plexo:schema/></plexo:model>").c_str());
    auto np = normalize_namespace_prefixes(std::get<1>(*cached));
    // The schema is empty, so both a and z are pruned. That makes sure the copy really changes
    // while the cached document is being watched.
    prune_payload_fields(*normalize_namespace_prefixes(model), *np);
    EXPECT_EQ(text_of(*np), "<plexo:payload" + declarations + "/>");
    auto again = trevo::get_xml_from_node(payload);
    // The same pointer proves that the second call returned the cached object. Without this check
    // a fresh parse could hide a change made to the first one.
    EXPECT_EQ(again.get(), cached.get());
    EXPECT_EQ(text_of(std::get<1>(*again)), before);
}

} // namespace
