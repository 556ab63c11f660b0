// Atom-patch documents: structure, every error text, the inline entry.

#include "element_library/node_namespace_resolver.hpp"
#include "kerrow_atom/namespaces.hpp"
#include "webhall_core/atom_patch.hpp"

#include <gtest/gtest.h>

#include <sstream>

namespace {

namespace ap = tollary::plugin::webhall::atom_patch;

// Both wrappers paste this URI into a single-quoted attribute, so it must not contain an
// apostrophe.
const std::string P = kerrow::atom::syndication::ATOM_PATCH_NAMESPACE;

// Only the p prefix is bound here, so a body has to prefix each patch element; an unprefixed one
// is in no namespace at all.
std::string reorder(const std::string& body) { return "<p:reorder xmlns:p='" + P + "'>" + body + "</p:reorder>"; }
// The patch namespace is the default here and the prefix a is bound to Atom, so bodies write patch
// elements bare and Atom elements with the prefix.
std::string insert(const std::string& body) {
    return "<insert xmlns='" + P + "' xmlns:a='http://www.w3.org/2005/Atom'>" + body + "</insert>";
}

// A document that parses gives "no error", so a refusal that fails to come shows as an ordinary
// text mismatch. Another type of exception passes through and fails the test.
std::string reorder_error(const std::string& doc) {
    try {
        ap::parse_atom_reorder(doc);
    } catch (const ap::parse_patch_error& e) {
        return e.what();
    }
    return "no error";
}

std::string insert_error(const std::string& doc) {
    try {
        ap::parse_atom_insert(doc);
    } catch (const ap::parse_patch_error& e) {
        return e.what();
    }
    return "no error";
}

TEST(atom_patch_documents, error_texts) {
    const std::string dest = "<p:destination><p:top/></p:destination>";
    // Whitespace alone counts as a missing value. An unknown element in the patch namespace is
    // named in the error, while one in another namespace is skipped, which leaves the destination
    // without a position. The last two rows show that the root needs both the right local name and
    // the right namespace.
    const std::vector<std::pair<std::string, std::string>> rows = {
        {reorder("<p:destination><p:top/></p:destination>"), "Missing source entries"},
        {reorder("<p:entries><p:url>u</p:url></p:entries>"), "Missing destination entry"},
        {reorder("<p:entries/>" + dest), "Found invalid source entry due to \"No valid source entry found\""},
        {reorder("<p:entries><p:url>  \n </p:url></p:entries>" + dest),
         "Found invalid source entry due to \"Missing entry_id's value\""},
        {reorder("<p:entries><p:other>x</p:other></p:entries>" + dest),
         "Found invalid source entry due to \"Unknown entry type: other\""},
        {reorder("<p:entries><p:url>u</p:url></p:entries><p:destination><p:middle/></p:destination>"),
         "Unknown destination <middle>"},
        {reorder("<p:entries><p:url>u</p:url></p:entries><p:destination><p:before/></p:destination>"),
         "Destination <before> requires a valid reference node"},
        {reorder("<p:entries><p:url>u</p:url></p:entries><p:destination><p:after><p:url> </p:url></p:after>"
                 "</p:destination>"),
         "Destination <after> requires a valid reference node"},
        {reorder("<p:entries><p:url>u</p:url></p:entries><p:destination><x xmlns='urn:x'/></p:destination>"),
         "No valid destination found"},
        {"<p:insert xmlns:p='" + P + "'/>", "Root element is not an atom-patch:reorder"},
        {"<reorder/>", "Root element is not an atom-patch:reorder"},
    };
    for (auto& [doc, text] : rows) EXPECT_EQ(reorder_error(doc), text) << doc;
    EXPECT_EQ(insert_error(insert("<entries><a:entry><a:id>1</a:id></a:entry><a:entry><a:id>2</a:id></a:entry>"
                                  "</entries><destination><top/></destination>")),
              "The atom-patch:insert should contain single source entry.");
    // The root is checked before the content: this empty reorder is refused for its name and not
    // for its missing entries.
    EXPECT_EQ(insert_error(reorder("")), "Root element is not an atom-patch:insert");
}

TEST(atom_patch_documents, not_xml_quotes_the_body_near_the_offset) {
    const std::string early = "<a><b";
    // Searching backwards from position 0 can match only at the front, so this tests a prefix and
    // leaves the parser's own reason open.
    EXPECT_EQ(insert_error(early).rfind("Cannot parse atom-insert. Reason: ", 0), 0u);
    const std::string late = "<reorder>0123456789012345678901234567890123456789</nope>";
    auto text = reorder_error(late);
    // The same parser run on the same text supplies the expected offset, so it need not be written
    // down here.
    pugi::xml_document probe;
    auto offset = static_cast<std::size_t>(probe.load_string(late.c_str()).offset);
    // The subtraction of 20 below is unsigned and would wrap for a smaller offset, so the test has
    // to stop here.
    ASSERT_GE(offset, 20u);
    EXPECT_EQ(text.rfind("Cannot parse atom-reorder. Reason: ", 0), 0u) << text;
    // The excerpt starts 20 characters before the offset and is at most 40 long; substr cuts it at
    // the end of the body.
    EXPECT_NE(text.find(" near offset " + std::to_string(offset) + " (error near [..." + late.substr(offset - 20, 40) +
                        "])\n"),
              std::string::npos)
        << text;
    // At offset 30 the excerpt is the 40 characters from 10 on.
    const std::string thirty = "<reorder>0123456789012345678</nope>";
    // Nine characters of root tag and nineteen digits put the closing tag at 28 and its name at
    // 30. The body has 35 characters, so the excerpt from 10 on ends after 25.
    ASSERT_EQ(probe.load_string(thirty.c_str()).offset, 30);
    EXPECT_NE(reorder_error(thirty).find(" near offset 30 (error near [..." + thirty.substr(10, 40) + "])\n"),
              std::string::npos)
        << reorder_error(thirty);
    // At an offset below 20 the excerpt starts at the body's start.
    const std::string five = "<a>x<";
    auto t5 = reorder_error(five);
    EXPECT_NE(t5.find("(error near [..." + five + "])\n"), std::string::npos) << t5;
}

TEST(atom_patch_documents, parts_in_either_order_and_foreign_elements_skipped) {
    // The URL has blanks around it here and none in the second document, yet both must give the
    // same value, so values are trimmed.
    auto a = ap::parse_atom_reorder(reorder("<x:f xmlns:x='urn:x'/><p:entries><p:url> http://h/c/e </p:url>"
                                            "<p:atomid>id2</p:atomid></p:entries><x:g xmlns:x='urn:x'/>"
                                            "<p:destination><x:h xmlns:x='urn:x'/><p:after><p:atomid>r</p:atomid>"
                                            "</p:after></p:destination>"));
    auto b = ap::parse_atom_reorder(reorder("<p:destination><p:after><p:atomid>r</p:atomid></p:after>"
                                            "</p:destination><p:entries><p:url>http://h/c/e</p:url>"
                                            "<p:atomid>id2</p:atomid></p:entries>"));
    // One set of checks serves both orders of the parts. The size is asserted first because the
    // lines after it index the sources.
    for (auto& r : {a, b}) {
        ASSERT_EQ(r->sources.size(), 2u);
        EXPECT_EQ(r->sources[0].type, ap::entry_id_type::url);
        EXPECT_EQ(r->sources[0].value, "http://h/c/e");
        EXPECT_EQ(r->sources[1].type, ap::entry_id_type::atomid);
        EXPECT_EQ(r->destination.position, ap::position::after);
        EXPECT_EQ(r->destination.reference.value, "r");
    }
    // Bottom takes no reference, so the text inside it is ignored and the reference keeps the type
    // unknown.
    auto top = ap::parse_reorder_patch(reorder("<p:entries><p:url>u</p:url></p:entries><p:destination><p:bottom>"
                                               "junk</p:bottom></p:destination>"));
    EXPECT_EQ(top->destination.position, ap::position::bottom);
    EXPECT_EQ(top->destination.reference.type, ap::entry_id_type::unknown);
    EXPECT_EQ(ap::entry_id_type_name(ap::entry_id_type::atom_entry), "atom:entry");
}

TEST(atom_patch_documents, an_inline_entry_carries_its_prefix_declaration) {
    // The prefix is declared on the root of the patch and not on the entry. The entry's text is
    // handed on alone, so it has to carry a declaration of its own or it could not be parsed
    // again.
    auto r = ap::parse_insert_patch(insert("<destination><top/></destination><entries><a:entry><a:id>1</a:id>"
                                           "<a:title>t</a:title></a:entry></entries>"));
    EXPECT_EQ(r->source.type, ap::entry_id_type::atom_entry);
    EXPECT_EQ(r->source.value,
              "<a:entry xmlns:a=\"http://www.w3.org/2005/Atom\"><a:id>1</a:id><a:title>t</a:title></a:entry>");
    // A reorder with an inline entry parses; resolution refuses it.
    auto o = ap::parse_atom_reorder(reorder("<p:entries><entry xmlns='http://www.w3.org/2005/Atom'/></p:entries>"
                                            "<p:destination><p:top/></p:destination>"));
    EXPECT_EQ(o->sources.at(0).type, ap::entry_id_type::atom_entry);
}

TEST(node_namespace_resolver, copies_only_the_declarations_in_use) {
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_string("<r xmlns='urn:d' xmlns:a='urn:a' xmlns:b='urn:b' xmlns:u='urn:u'><m xmlns:a='urn:a2'>"
                                "<a:e u:k='1' xml:lang='en'><c/></a:e></m></r>"));
    // The three steps lead through r and m to a:e. The nearest declaration of a prefix wins, so a
    // becomes urn:a2. The default namespace is needed only by the child c, and u only by an
    // attribute; b is used nowhere and is left out, and xml needs no declaration.
    auto copy = tollary::plugin::util::node_namespace_resolver(doc.first_child().first_child().first_child());
    std::ostringstream out;
    copy->print(out, "", pugi::format_raw | pugi::format_no_declaration);
    EXPECT_EQ(out.str(), "<a:e u:k=\"1\" xml:lang=\"en\" xmlns=\"urn:d\" xmlns:a=\"urn:a2\" xmlns:u=\"urn:u\"><c/></a:e>");
}

} // namespace
