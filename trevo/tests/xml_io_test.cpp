/*
 * Checks reading XML text into trees and writing trees back as text, for whole streams, for
 * loading into a document that already has a root and for input that arrives in chunks. The
 * central test reads a text, writes it with both writers, reads each output again and compares the
 * trees as well as the texts. A second parameterised suite gives malformed input to both ways of
 * reading and checks that the document is unchanged and still usable. The chunk tests push bytes
 * through a consumer derived here, which records the one outcome reported at the end of the
 * message.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "kerrow/core/base64.hpp"
#include "kerrow/xml/xml_producer.hpp"
#include "trevo/xml/xml_consumer.hpp"
#include "xml_test_support.hpp"

namespace {

using namespace trevo_test;
using strings = std::vector<std::string>;

// times must not be negative: the cast would turn it into a huge size and reserve would throw.
std::string repeat(std::string const& piece, int times) {
    std::string s;
    s.reserve(piece.size() * static_cast<std::size_t>(times));
    for (int i = 0; i < times; ++i) s += piece;
    return s;
}

std::string b64(std::string const& bytes) { return kerrow::b64encode(bytes); }

struct round_trip_case {
    // Becomes the last part of the test name, so it must be unique within the suite and hold only
    // letters, digits and underscores.
    std::string label;
    std::string xml;
};

std::vector<round_trip_case> round_trip_cases() {
    // Text that XML cannot carry, such as control bytes and broken UTF-8, enters marked as
    // base-64, and so does text of blanks only, which the reader would drop if it were plain. In
    // "runs" the mark covers the text on both sides of c but not the text inside it. The string
    // with a zero byte needs its explicit length 3, because a copy from the bare literal would
    // stop after "a".
    std::vector<round_trip_case> cases = {
        {"mixed_content", "<doc>Hello <b>bold</b> and <i>it<u>al</u>ic</i>, tail<br/>end<p>  lead <q/> trail  </p>"
                          "<list>\n  <item>one</item>\n  <item>two</item>\n</list></doc>"},
        {"attributes_needing_escapes",
         "<e amp=\"a&amp;b\" lt=\"&lt;tag&gt;\" quote=\"say &quot;hi&quot; 'there'\" "
         "blanks=\"tab&#9;lf&#10;cr&#13;end\" utf8=\"&#xFC; \xE2\x82\xAC \xF0\x9D\x84\x9E\" "
         "markup=\"]]&gt; &lt;!-- --&gt;\">text &amp; more &lt;not a tag&gt; ]]&gt; cr&#13;lf</e>"},
        {"names_needing_escapes",
         "<ns:\xC3\xA9l\xC3\xA9ment x.y-z=\"1\" _u=\"2\" xmlns:ns=\"urn:x\">"
         "<\xCE\xA9 name=\"has space &amp; &lt;angle&gt;\"/>"
         "<n name=\"quote&quot; and 'apostrophe'\"/>"
         "<n name=\"dir/with/slashes\"/>"
         "<n name=\"\xE2\x82\xAC uro\"/>"
         "<n name=\"n\"/><n/><n/>"
         "<n name=\"n#2\"/>"
         "</ns:\xC3\xA9l\xC3\xA9ment>"},
        {"text_only_base64_carries",
         "<r><t encoding=\"base-64\">" + b64(std::string("ctl\x01\x02\x1F end", 10)) + "</t>"
         "<nul encoding=\"base-64\">" + b64(std::string("a\0b", 3)) + "</nul>"
         "<broken_utf8 encoding=\"base-64\">" + b64("\xFF\xFE bytes") + "</broken_utf8>"
         "<nonchar encoding=\"base-64\">" + b64("\xEF\xBF\xBE") + "</nonchar>"
         "<blanks encoding=\"base-64\">" + b64(" \t\r\n ") + "</blanks>"
         "<runs encoding=\"base-64\">" + b64("\x01") + "<c>plain</c>" + b64("\x02") + "</runs>"
         "<a attribute_encoding=\"base-64\" name=\"keeps\" v=\"" + b64("v\x07") + "\" w=\"" + b64("plain") + "\"/>"
         "</r>"},
        {"deep_nesting", repeat("<d>", 1024) + "bottom" + repeat("</d>", 1024)}, // the reader's limit
    };
    std::string wide = "<r>";
    // Each i divisible by 3 gives a bare <x/>, the others carry their number: 0 is bare, 1 and 2
    // have v="1" and v="2", 3 is bare again. A lost or moved numbered sibling therefore shows up
    // as a difference. The width also tells whether some step recurses from sibling to sibling,
    // which could use up the stack.
    for (int i = 0; i < 100000; ++i) wide += (i % 3 == 0) ? "<x/>" : "<x v=\"" + std::to_string(i) + "\"/>";
    cases.push_back({"hundred_thousand_siblings", wide + "</r>"});
    return cases;
}

// gtest finds this through the namespace of its argument and uses it to print a parameter. Without
// it a failure would show the raw bytes of the struct.
void PrintTo(round_trip_case const& c, std::ostream* os) { *os << c.label; }

class round_trip : public ::testing::TestWithParam<round_trip_case> {};

// first is the reference for both writers. Each output has to satisfy xmllint, give an equal tree
// when read, and come out the same when that tree is written again.
TEST_P(round_trip, read_write_read_gives_the_same_tree_and_well_formed_output) {
    tree t;
    node first = read(t.doc, GetParam().xml);
    ASSERT_TRUE(first);
    ASSERT_EQ(xmllint_complaints(GetParam().xml), "") << "the case itself must be XML";
    for (auto const& [writer, text] : {std::pair{"write_xml", pretty(first)}, std::pair{"write_compact_xml", compact(first)}}) {
        EXPECT_EQ(xmllint_complaints(text), "") << writer;
        node again = read(t.doc, text);
        EXPECT_EQ(tree_difference(first, again), "") << writer;
        // Equal trees are not enough: the second output must match the first byte for byte, so
        // escaping or attribute order may not change from one pass to the next. writer is a char
        // pointer, and the std::string on the right makes this compare the characters instead of
        // the addresses.
        EXPECT_EQ(writer == std::string("write_xml") ? pretty(again) : compact(again), text) << writer << " is stable";
    }
}

INSTANTIATE_TEST_SUITE_P(documents, round_trip, ::testing::ValuesIn(round_trip_cases()),
                         [](auto const& info) { return info.param.label; });

// The tree holds the decoded bytes and no mark. The writer has to notice by itself that the
// control bytes cannot stand as plain text, and sets the mark again.
TEST(read_xml, base64_text_reaches_the_tree_decoded_and_is_written_marked) {
    tree t;
    std::string const bytes("ctl\x01 and \x02", 10);
    node n = read(t.doc, "<t encoding=\"base-64\">" + b64(bytes) + "</t>");
    ASSERT_EQ(n->number_of_children(), 1u);
    EXPECT_EQ(n->first_child()->value(), bytes);
    EXPECT_EQ(n->get_attribute("encoding"), "") << "marks never reach the tree";
    EXPECT_EQ(compact(n), "<t encoding=\"base-64\">" + b64(bytes) + "</t>");
}

// Plain text of blanks only is dropped on reading, so the writers must put these values in a form
// that survives. The two spaces are the only child of value, while the line feed follows an
// element in mixed content.
TEST(write_xml, whitespace_only_values_survive_reading_back) {
    tree t;
    node v = t.element("value", t.root);
    t.text("  ", v);
    node mixed = t.element("mixed", t.root);
    t.text("a", mixed);
    t.element("b", mixed);
    t.text("\n", mixed);
    for (std::string const& xml : {pretty(t.root), compact(t.root)}) {
        node again = read(t.doc, xml);
        EXPECT_EQ(tree_difference(t.root, again), "") << xml;
    }
}

// The two blanks before child would make a third child if they were kept. The text after it holds
// more than blanks and stays.
TEST(read_xml, slash_names_dir_name_and_children_in_order) {
    tree t;
    node n = read(t.doc, "<e name=\"a/b\">  <child/>text</e>");
    EXPECT_EQ(n->parent(), nullptr) << "detached";
    EXPECT_EQ(n->get_entry_name(), "a_slash_b");
    EXPECT_EQ(n->get_attribute("dir_name"), "a/b");
    ASSERT_EQ(n->number_of_children(), 2u) << "whitespace-only text is dropped";
    EXPECT_EQ(n->first_child()->name(), "child");
    EXPECT_EQ(n->last_child()->value(), "text");
}

// The document is needed to make the nodes, but the result is not inserted: the root has no new
// child and is still the only child of the document.
TEST(read_xml, leaves_nothing_in_the_document) {
    tree t;
    node n = read(t.doc, "<e><f/></e>");
    EXPECT_EQ(child_names(t.root), strings{});
    EXPECT_EQ(n->get_document(), t.doc);
    EXPECT_EQ(t.doc->number_of_children(), 1u);
}

// The entry name of a new element equals its tag, "e", and is then left out. The attributes are
// set as b, a and written as a, b.
TEST(write_xml, entry_name_only_when_it_differs_and_after_the_attributes) {
    tree t;
    node e = t.element("e", t.root);
    e->set_attribute("b", "2");
    e->set_attribute("a", "1");
    EXPECT_EQ(compact(e), "<e a=\"1\" b=\"2\"/>");
    e->set_attribute("name", "other");
    EXPECT_EQ(compact(e), "<e a=\"1\" b=\"2\" name=\"other\"/>");
}

// Each level adds two blanks. c holds only text and stays on one line, because a line break inside
// it would become part of its value.
TEST(write_xml, indents_elements_and_leaves_text_alone) {
    tree t;
    node n = read(t.doc, "<a><b><c>x</c></b><d/></a>");
    EXPECT_EQ(pretty(n), "<a>\n  <b>\n    <c>x</c>\n  </b>\n  <d/>\n</a>\n");
    EXPECT_EQ(compact(n), "<a><b><c>x</c></b><d/></a>");
}

// write_xml has to return normally with the stream still bad. A null node writes nothing at all,
// not even a line end.
TEST(write_xml, neither_flushes_nor_fails_on_a_bad_stream) {
    tree t;
    std::ostringstream out;
    out.setstate(std::ios::badbit);
    write_xml(t.root, out);
    EXPECT_TRUE(out.bad());
    std::ostringstream none;
    write_xml(node(), none);
    EXPECT_EQ(none.str(), "");
}

// Input that is not a well-formed document: the parser's error, nothing
// left in the document.
struct bad_input {
    std::string label;
    std::string xml;
};

void PrintTo(bad_input const& c, std::ostream* os) { *os << c.label; }

class bad_xml : public ::testing::TestWithParam<bad_input> {};

// Both ways of reading are tried on the same document, so the second also runs after the failure
// of the first. load_document is held only to std::runtime_error, while read_xml must throw the
// parser's own type.
TEST_P(bad_xml, read_and_load_fail_and_change_nothing) {
    tree t;
    node kept = t.element("kept", t.root);
    EXPECT_THROW(read(t.doc, GetParam().xml), kerrow::xml::parse_error);
    std::istringstream in(GetParam().xml);
    EXPECT_THROW(load_document(t.doc, in), std::runtime_error);
    // first_child() gives a plain pointer, which is wrapped in a handle here to be compared with
    // t.root.
    EXPECT_EQ(node(t.doc->first_child()), t.root) << "the document keeps its root";
    EXPECT_EQ(child_names(t.root), strings{"kept"});
    EXPECT_TRUE(read(t.doc, "<fine/>")) << "the document reads again";
}

// Malformed base-64 counts as a parse error too, at the top as well as deep in the tree. 1025
// levels is the first depth past the limit. The row with 100000 levels passes only if reading
// stops early instead of building the whole tree first.
INSTANTIATE_TEST_SUITE_P(
    documents, bad_xml,
    ::testing::Values(bad_input{"empty", ""}, bad_input{"only_blanks", "  \n\t "},
                      bad_input{"only_a_comment", "<!-- no element -->"},
                      bad_input{"only_a_declaration", "<?xml version=\"1.0\"?>"},
                      bad_input{"text_only", "just text"}, bad_input{"mismatched", "<a><b></a></b>"},
                      bad_input{"truncated_in_element", "<a><b>text"},
                      bad_input{"truncated_in_tag", "<a><b attr=\"val"},
                      bad_input{"truncated_after_root_start", "<a>"}, bad_input{"two_roots", "<a/><b/>"},
                      bad_input{"text_after_root", "<a/>tail"}, bad_input{"non_utf8_text", "<a>caf\xE9</a>"},
                      bad_input{"non_utf8_name", "<a\xFF/>"}, bad_input{"overlong_utf8", "<a>\xC0\xAF</a>"},
                      bad_input{"control_character", "<a>\x01</a>"},
                      bad_input{"control_reference", "<a>&#1;</a>"},
                      bad_input{"unknown_encoding", "<?xml version=\"1.0\" encoding=\"x-none\"?><a/>"},
                      bad_input{"undefined_entity", "<a>&nope;</a>"},
                      bad_input{"external_entity",
                                "<!DOCTYPE a [<!ENTITY e SYSTEM \"file:///etc/passwd\">]><a>&e;</a>"},
                      bad_input{"duplicate_attribute", "<a x=\"1\" x=\"2\"/>"},
                      bad_input{"bad_base64", "<a encoding=\"base-64\">***</a>"},
                      bad_input{"bad_base64_deep", "<a><b><c encoding=\"base-64\">=abc</c></b></a>"},
                      // Walking or releasing trees this deep would overflow the stack.
                      bad_input{"nested_past_the_limit", repeat("<d>", 1025) + repeat("</d>", 1025)},
                      bad_input{"nested_100000_levels", repeat("<d>", 100000) + repeat("</d>", 100000)}),
    [](auto const& info) { return info.param.label; });

TEST(read_xml, nesting_up_to_the_limit_is_built_and_written_back) {
    tree t;
    // The depth follows the constant here, but the deep_nesting case, the row with 1025 levels and
    // the message checked in the next test hold the number itself. They have to change together
    // with the limit.
    int const depth = static_cast<int>(kerrow::xml::max_nesting_depth);
    node top = read(t.doc, repeat("<d>", depth) + "x" + repeat("</d>", depth));
    ASSERT_TRUE(top);
    // Starts at 1 for top itself. The walk goes down the first children and ends at the text "x",
    // so <d><d>x</d></d> would count as 2.
    int levels = 1;
    for (node_impl* n = top.get(); n->first_child() && n->first_child()->type() == node_types::element_node;
         n = n->first_child())
        ++levels;
    EXPECT_EQ(levels, depth);
    EXPECT_TRUE(read(t.doc, compact(top))) << "what was read is written and read again";
}

TEST(read_xml, nesting_past_the_limit_names_the_limit) {
    tree t;
    try {
        read(t.doc, repeat("<d>", 5000) + repeat("</d>", 5000));
        FAIL() << "read";
    } catch (kerrow::xml::parse_error const& e) {
        // Only a part of the message is looked for, so the parser may add other details, such as a
        // position, around it.
        EXPECT_NE(std::string(e.what()).find("XML nesting deeper than 1024 levels"), std::string::npos) << e.what();
    }
}

// The handle in t.root keeps the old element alive after the document has let go of it, which is
// why its parent can still be asked for.
TEST(load_document, replaces_the_root_element) {
    tree t;
    std::istringstream in("<new_root a=\"1\"><c/></new_root>");
    load_document(t.doc, in);
    ASSERT_EQ(t.doc->number_of_children(), 1u);
    node root(t.doc->first_child());
    EXPECT_EQ(root->name(), "new_root");
    EXPECT_EQ(root->get_attribute("a"), "1");
    EXPECT_EQ(t.root->parent(), nullptr) << "the old root left the document";
}

TEST(load_document, refuses_input_without_an_element_with_an_error_not_a_null_root) {
    tree t;
    std::istringstream in("<!-- nothing -->");
    try {
        load_document(t.doc, in);
        FAIL() << "accepted";
    } catch (std::runtime_error const& e) {
        EXPECT_NE(std::string(e.what()).find("no element found"), std::string::npos) << e.what();
    }
    EXPECT_EQ(node(t.doc->first_child()), t.root);
}

// Collects what the consumer hands over at the end of the message.
template <class Builder>
class recording_xml_consumer : public tollary::trevo::xml_consumer<Builder> {
public:
    using tollary::trevo::xml_consumer<Builder>::xml_consumer;
    node built;
    std::string error;
    // Counts both hooks together, so 1 means that a message had exactly one outcome, either a node
    // or an error.
    int calls = 0;

protected:
    void node_built(node const& n) override {
        built = n;
        ++calls;
    }
    void parse_failed(std::string const& e) override {
        error = e;
        ++calls;
    }
};

template <class Consumer>
void feed(Consumer& c, std::string const& xml, std::size_t chunk) {
    // chunk must not be 0, or the loop would not end. The last piece may be shorter: 5 bytes in
    // chunks of 2 go out as 2, 2 and 1. Each piece is gone after its pass, so the consumer may not
    // keep the pointer it was given.
    for (std::size_t i = 0; i < xml.size(); i += chunk) {
        std::string const piece = xml.substr(i, chunk);
        c.field_bytes_received(piece.data(), piece.size());
    }
    EXPECT_EQ(c.field_ended(), nullptr);
    c.last_field_ended();
}

// Chunks of one byte cut tags, names and the multi-byte characters apart, while xml.size() sends
// all in one piece. The text is already in the form that write_compact_xml gives, with the name
// after the other attributes, so the result can be compared with the input itself.
TEST(xml_consumer, builds_from_chunks_cut_anywhere) {
    std::string const xml = "<a v=\"1\" name=\"\xE2\x82\xAC\"><b>t\xC3\xA9xt</b><c/></a>";
    for (std::size_t chunk : {std::size_t(1), std::size_t(2), std::size_t(5), xml.size()}) {
        tree t;
        recording_xml_consumer<tollary::trevo::document_builder> c(t.doc);
        feed(c, xml, chunk);
        EXPECT_EQ(c.calls, 1);
        EXPECT_EQ(c.error, "");
        ASSERT_TRUE(c.built) << chunk;
        EXPECT_EQ(c.built->parent(), nullptr);
        EXPECT_EQ(compact(c.built), xml) << chunk;
    }
}

// The slash in the name is refused before the broken rest arrives. That rest would be a parse
// error of its own, which may neither replace the first message nor cause a second call.
TEST(xml_consumer, the_first_failure_is_kept_and_later_chunks_are_ignored) {
    tree t;
    recording_xml_consumer<tollary::trevo::strict_document_builder> c(t.doc);
    feed(c, "<a><b name=\"x/y\"/>this part is not even XML <<<</a>", 3);
    EXPECT_EQ(c.calls, 1);
    EXPECT_FALSE(c.built);
    EXPECT_EQ(c.error, "The \"name\" attribute may not contain \"/\". This name is invalid: \"x/y\".");
}

// The chunks themselves are a valid beginning of a document, so the missing end tags can only be
// noticed when the message ends.
TEST(xml_consumer, a_message_cut_short_fails_at_its_end) {
    tree t;
    recording_xml_consumer<tollary::trevo::document_without_status_attribute_builder> c(t.doc);
    feed(c, "<a status=\"x\"><b>", 4);
    EXPECT_EQ(c.calls, 1);
    EXPECT_FALSE(c.built);
    EXPECT_NE(c.error.find("XML parse error"), std::string::npos) << c.error;
}

// No bytes and no field_ended come before the end, so last_field_ended alone must be enough to
// report the failure.
TEST(xml_consumer, an_empty_message_fails) {
    tree t;
    recording_xml_consumer<tollary::trevo::document_builder> c(t.doc);
    c.last_field_ended();
    EXPECT_FALSE(c.built);
    EXPECT_NE(c.error.find("no element found"), std::string::npos) << c.error;
}

} // namespace
