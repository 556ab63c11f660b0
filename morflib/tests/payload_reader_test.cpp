/*
 * Feeds payload documents to morf_to_payload and compares the status, the reported messages and
 * the resulting payload. Most cases are table rows handed to run, which parses the text once with
 * a collecting report and once with a null_report. The strict flag decides whether certain errors
 * end the reading or are merely reported. The last tests deal with lifetime and size: foreign
 * nodes point into a parsed document that must stay alive, and nesting depth is limited.
 */
#include <gtest/gtest.h>

#include <functional>

#include "support.hpp"

namespace morflib {
namespace {

using namespace morflib::testing;

// The lines hold the complete report, so an unexpected extra message fails the row. The check may
// be nullptr when the status and messages say enough.
struct payload_row {
    const char* name;
    std::string text;
    bool strict;
    parse_status status;
    std::vector<std::string> lines;
    std::function<void(const payload&)> check;
};

void run(const std::vector<payload_row>& rows) {
    for (const auto& r : rows) {
        // Adds the row's name to failures, which would otherwise all point at the same lines
        // below.
        SCOPED_TRACE(r.name);
        payload p;
        report rep;
        morf_to_payload reader(r.text);
        EXPECT_EQ(reader.parse(p, rep, r.strict), r.status);
        EXPECT_EQ(lines_of(rep), r.lines);
        if (r.check) r.check(p);
        // The same reader parses again into a fresh payload. The status must depend neither on the
        // kind of report nor on an earlier parse.
        payload quiet;
        null_report none;
        EXPECT_EQ(reader.parse(quiet, none, r.strict), r.status);
    }
}

// A missing field is recorded as a failure, and a static empty field is returned, so the remaining
// checks of the row run without dereferencing null.
const field& get(const payload& p, const std::string& name) {
    static const field missing("missing", false);
    auto* f = p.get_field_by_name(name);
    EXPECT_NE(f, nullptr) << name;
    return f ? *f : missing;
}

std::vector<std::string> names(const field_map& fields) {
    std::vector<std::string> out;
    for (const auto& [name, f] : fields) out.push_back(name);
    return out;
}

TEST(PayloadReader, DocumentLevel) {
    // Text that cannot be parsed, or that has no root, is a syntax_error; a well-formed document
    // with the wrong root is a semantic_error. Positions count from 0: in the first row
    // "<payload>" takes 0 to 8 and "<field>" 9 to 15, so 18 is the "p" of the closing tag that
    // does not match.
    run({
        {"not well-formed",
         "<payload><field></payload>",
         false,
         parse_status::syntax_error,
         {"ERROR: Character 18: During Payload XML parsing: Start-end tags mismatch."},
         nullptr},
        {"empty text",
         "",
         false,
         parse_status::syntax_error,
         {"ERROR: Character 0: During Payload XML parsing: No document element found."},
         nullptr},
        {"root in no namespace",
         "<payload/>",
         false,
         parse_status::semantic_error,
         {"ERROR: General: Could not find root \"payload\" element from MORF namespace."},
         nullptr},
        {"root found through a prefix",
         "<v:payload xmlns:v='" + M + "' model='http://m'><v:field name='a'>" +
             "<v:value>1</v:value></v:field></v:payload>",
         true,
         parse_status::ok,
         {},
         [](const payload& p) {
             EXPECT_EQ(p.get_model_url(), "http://m");
             EXPECT_EQ(get(p, "a").get_value(), "1");
             // The model attribute is a plain URL; the model pointer is set by an embedded model
             // element.
             EXPECT_EQ(p.get_model(), nullptr);
         }},
        {"fields in name order, the first of two kept",
         payload_xml("<field name='b'/><field name='a'><value>first</value></field><field name='a'>"
                     "<value>second</value></field><field/>"),
         false,
         parse_status::ok,
         {},
         [](const payload& p) {
             // A field without a name attribute is kept under the empty name, which sorts first.
             EXPECT_EQ(names(p.get_fields()), (std::vector<std::string>{"", "a", "b"}));
             EXPECT_EQ(get(p, "a").get_value(), "first");
             EXPECT_FALSE(get(p, "b").has_content());
             EXPECT_EQ(get(p, "b").get_type(), fielddef_type::none);
         }},
    });
}

TEST(PayloadReader, Values) {
    // Lenient and strict reading report the same message for an unresolved prefix or a second
    // value. Lenient reading keeps what it has, which is the first value or the element as
    // written, and returns ok. Strict reading stops there with semantic_error. Mixed content and
    // several elements in one value are warnings.
    run({
        {"text, CDATA and empty values",
         payload_xml("<field name='t'><value>a&amp;b</value></field><field name='c'><value><![CDATA[<x>]]></value>"
                     "</field><field name='e'><value/></field>"),
         true,
         parse_status::ok,
         {},
         [](const payload& p) {
             EXPECT_EQ(get(p, "t").get_value(), "a&b");
             EXPECT_EQ(get(p, "t").get_type(), fielddef_type::value);
             EXPECT_EQ(get(p, "c").get_value(), "<x>");
             EXPECT_EQ(get(p, "e").get_value(), "");
             // An empty value element still counts as content, unlike a field with no value
             // element at all, whose kind stays none.
             EXPECT_TRUE(get(p, "e").has_content());
             EXPECT_EQ(get(p, "e").get_type(), fielddef_type::value);
         }},
        {"an XML value declares its namespaces",
         "<payload xmlns='" + M + "' xmlns:g='G'><field name='x'><value><g:a><g:b/></g:a></value></field></payload>",
         true,
         parse_status::ok,
         {},
         [](const payload& p) {
             EXPECT_EQ(get(p, "x").get_type(), fielddef_type::xml_value);
             // "g" is bound on the payload element, outside the value. The binding is copied to
             // the value's top element so that the XML can stand alone, and "g:b" inherits it.
             EXPECT_EQ(get(p, "x").get_xml_value(), "<g:a xmlns:g=\"G\">\n  <g:b />\n</g:a>\n");
         }},
        {"mixed content",
         payload_xml("<field name='x'><value>before<a/>after</value></field>"),
         false,
         parse_status::ok,
         {"WARNING: payload->'x': Mix of text and elements found in value."},
         [](const payload& p) {
             pugi::xml_document doc;
             get_xml_document_for_field(get(p, "x"), doc);
             std::vector<pugi::xml_node_type> kinds;
             for (auto n : doc.children()) kinds.push_back(n.type());
             // The text on both sides of the element is kept, in document order.
             EXPECT_EQ(kinds,
                       (std::vector<pugi::xml_node_type>{pugi::node_pcdata, pugi::node_element, pugi::node_pcdata}));
             // The unprefixed "a" took its namespace from the payload's default declaration, so it
             // has to carry that declaration itself.
             EXPECT_STREQ(doc.child("a").attribute("xmlns").value(), M.c_str());
         }},
        {"two elements",
         payload_xml("<field name='x'><value><a/><b/></value></field>"),
         false,
         parse_status::ok,
         {"WARNING: payload->'x': 2 XML element nodes found in value."},
         nullptr},
        {"an unresolved prefix, lenient",
         payload_xml("<field name='x'><value><u:a/></value></field>"),
         false,
         parse_status::ok,
         {"ERROR: payload->'x': Could not resolve namespace of element 'u:a'"},
         [](const payload& p) { EXPECT_EQ(get(p, "x").get_xml_value(), "<u:a />\n"); }},
        {"an unresolved prefix, strict",
         payload_xml("<field name='x'><value><u:a/></value></field>"),
         true,
         parse_status::semantic_error,
         {"ERROR: payload->'x': Could not resolve namespace of element 'u:a'"},
         [](const payload& p) { EXPECT_TRUE(p.get_fields().empty()); }},
        {"a second value, lenient",
         payload_xml("<field name='x'><value>1</value><value>2</value></field>"),
         false,
         parse_status::ok,
         {"ERROR: payload->'x': Multiple 'value' nodes found."},
         [](const payload& p) { EXPECT_EQ(get(p, "x").get_value(), "1"); }},
        {"a second value, strict: earlier fields stay, the containing one is dropped",
         payload_xml("<field name='a'><value>1</value></field><field name='c'><value>3</value></field>"
                     "<field name='b'><field name='s'><value>1</value><value>2</value></field></field>"
                     "<field name='d'/>"),
         true,
         parse_status::semantic_error,
         {"ERROR: payload->'b'->'s': Multiple 'value' nodes found."},
         [](const payload& p) {
             // "a" and "c" were complete before the error and stay. The error in "s" also discards
             // the enclosing "b", and "d" comes after the point where reading stopped.
             EXPECT_EQ(names(p.get_fields()), (std::vector<std::string>{"a", "c"}));
         }},
    });
}

TEST(PayloadReader, ListsSubfieldsAndAnnotations) {
    // The path says "payload 2" because rows are counted by payload elements, starting at 1: the
    // "other" element between them is skipped and gets no number.
    run({
        {"list rows, numbered from 1 in paths",
         payload_xml("<field name='items'><list><payload><field name='x'><value>r1</value></field></payload>"
                     "<other/><payload model='rm'><field name='x'><value>1</value><value>2</value></field>"
                     "</payload></list><value>ignored</value><annotation error='ignored'/>"
                     "<field name='sub'><value>s</value></field></field>"),
         false,
         parse_status::ok,
         {"ERROR: payload->'items'->payload 2->'x': Multiple 'value' nodes found."},
         [](const payload& p) {
             const auto& items = get(p, "items");
             EXPECT_EQ(items.get_type(), fielddef_type::listdef);
             EXPECT_TRUE(items.has_content());
             // Once the list has been read, the value and annotation after it are ignored without
             // a message. The sub-field further on is still read.
             EXPECT_EQ(items.get_value(), "");
             EXPECT_EQ(items.get_error(), "");
             ASSERT_EQ(items.get_list_payloads().size(), 2u);
             EXPECT_EQ(items.get_list_payloads()[0].get_field_by_name("x")->get_value(), "r1");
             EXPECT_EQ(items.get_list_payloads()[1].get_model_url(), "rm");
             EXPECT_EQ(items.get_subfield_by_name("sub")->get_value(), "s");
         }},
        {"sub-fields and annotations",
         payload_xml("<field name='g'><annotation/><annotation error='e1'/><annotation error='e2'/>"
                     "<field name='s2'/><field name='s1'><value>v</value></field><junk/></field>"),
         true,
         parse_status::ok,
         {},
         [](const payload& p) {
             const auto& g = get(p, "g");
             // With several annotations, the last error given is the one that stays. The one
             // without an error attribute and the unknown "junk" element cause no message, even in
             // strict reading.
             EXPECT_EQ(g.get_error(), "e2");
             // Sub-fields alone do not count as content.
             EXPECT_FALSE(g.has_content());
             EXPECT_EQ(names(g.get_subfields()), (std::vector<std::string>{"s1", "s2"}));
         }},
        {"an annotation without error changes nothing",
         payload_xml("<field name='g'><annotation/></field>"),
         true,
         parse_status::ok,
         {},
         [](const payload& p) { EXPECT_EQ(get(p, "g").get_error(), ""); }},
    });
}

TEST(PayloadReader, ForeignNodesAndEmbeddedModel) {
    run({
        {"foreign elements declare their namespaces",
         "<payload xmlns='" + M + "' xmlns:x='X' xmlns:u='U'><x:e a='1'><x:f/></x:e>text<field name='f'/>" +
             "<plain xmlns=''/></payload>",
         true,
         parse_status::ok,
         {},
         [](const payload& p) {
             const auto& foreign = p.get_data().get_foreign_xml_elements();
             // What is not a known element is kept in document order, text included, while "f"
             // goes to the fields.
             ASSERT_EQ(foreign.size(), 3u);
             EXPECT_STREQ(foreign[0].node.name(), "x:e");
             // The binding from the payload element is copied onto the foreign element, and its
             // child relies on that one.
             EXPECT_STREQ(foreign[0].node.attribute("xmlns:x").value(), "X");
             EXPECT_FALSE(foreign[0].node.first_child().attribute("xmlns:x"));
             EXPECT_EQ(foreign[1].node.type(), pugi::node_pcdata);
             // In no namespace, with no default in force around it, the stored element needs no
             // xmlns="".
             EXPECT_FALSE(foreign[2].node.attribute("xmlns"));
             EXPECT_FALSE(p.does_field_exist("x:e"));
             EXPECT_TRUE(p.does_field_exist("f"));
             // The payload remembers all bindings of its root element, including "u", which
             // nothing uses.
             EXPECT_EQ(p.get_data().get_ns_map(), (prefix_map{{"", M}, {"u", "U"}, {"x", "X"}}));
         }},
        {"an embedded model, its errors on the payload's path",
         payload_xml("<model><schema><fielddef name='d'/></schema></model><model><schema/></model>"
                     "<field name='f'/>"),
         false,
         parse_status::ok,
         {"ERROR: payload->model->schema->'d': Found neither mediatype attribute, nor "
          "subfields or listdef."},
         [](const payload& p) {
             // The lenient reading keeps "d" although its definition was reported as an error. The
             // second, empty model element does not take it away, and neither of the two ends up
             // among the foreign nodes.
             ASSERT_NE(p.get_model(), nullptr);
             EXPECT_TRUE(p.get_model()->does_fielddef_exist("d"));
             EXPECT_TRUE(p.get_data().get_foreign_xml_elements().empty());
         }},
        {"an embedded model without schema ends the reading",
         payload_xml("<field name='a'/><model/>"),
         false,
         parse_status::semantic_error,
         {"ERROR: payload->model: Could not find \"schema\" element from MORF namespace."},
         [](const payload& p) { EXPECT_EQ(p.get_model(), nullptr); }},
    });
}

TEST(PayloadReader, ParsingAgainAddsAndKeepsForeignNodesAlive) {
    payload p;
    // The reader is a temporary that is gone after this statement, so the payload itself has to
    // keep the parsed document behind "x:e" alive.
    morf_to_payload(payload_xml("<x:e xmlns:x='X'/><field name='a'><value>1</value></field>", " model='m1'")).parse(p);
    morf_to_payload(payload_xml("<y:e xmlns:y='Y'/><field name='a'><value>2</value></field><field name='b'/>"))
        .parse(p);
    // The model URL is overwritten by each parse, here with an empty one because the second text
    // has no such attribute. Fields behave the other way round: "a" keeps its first value and "b"
    // is added. Foreign nodes pile up.
    EXPECT_EQ(p.get_model_url(), "");
    EXPECT_EQ(get(p, "a").get_value(), "1");
    EXPECT_TRUE(p.does_field_exist("b"));
    ASSERT_EQ(p.get_data().get_foreign_xml_elements().size(), 2u);
    EXPECT_STREQ(p.get_data().get_foreign_xml_elements()[0].node.name(), "x:e");
    EXPECT_NE(written(p, true).find("<x:e xmlns:x=\"X\"/>"), std::string::npos);
}

// A row copied out of its payload keeps the parsed document of its foreign
// nodes alive after the payload is parsed again and destroyed.
TEST(PayloadReader, CopiedRowOutlivesItsPayload) {
    const std::string text = payload_xml("<field name='l'><list><payload><x:e xmlns:x='X'><x:c>deep</x:c></x:e>"
                                         "<field name='a'><value>1</value></field></payload></list></field>");
    std::unique_ptr<payload> row;
    {
        auto p = std::make_unique<payload>();
        morf_to_payload reader(text);
        ASSERT_EQ(reader.parse(*p), parse_status::ok);
        // The copy has to be taken before the second parse and the reset, since those are what
        // could release the document its nodes point into.
        row = std::make_unique<payload>(p->get_field_by_name("l")->get_list_payloads()[0]);
        ASSERT_EQ(reader.parse(*p), parse_status::ok);
        p.reset();
    }
    ASSERT_EQ(row->get_data().get_foreign_xml_elements().size(), 1u);
    auto node = row->get_data().get_foreign_xml_elements()[0].node;
    // Goes two levels down to the text, which works only while the whole parsed tree still exists,
    // not just the top node.
    EXPECT_STREQ(node.first_child().first_child().value(), "deep");
    // A copy has no namespace map of its own: the foreign node keeps its declaration.
    EXPECT_EQ(written(*row, true), "<payload xmlns=\"" + M +
                                       "\"><x:e xmlns:x=\"X\"><x:c>deep</x:c></x:e>"
                                       "<field name=\"a\"><value>1</value></field></payload>");
}

TEST(PayloadReader, RefusesNestingBeyondTheLimit) {
    std::string deep;
    // 1000 nested fields are refused even in lenient reading, while the 998 below pass even in
    // strict reading.
    for (int i = 0; i < 1000; ++i) deep += "<field name='g'>";
    for (int i = 0; i < 1000; ++i) deep += "</field>";
    payload p;
    report rep;
    EXPECT_EQ(morf_to_payload(payload_xml(deep)).parse(p, rep, false), parse_status::semantic_error);
    // The refusal is reported once, not again for each enclosing field.
    EXPECT_EQ(rep.error_count(), 1u);
    std::string fits;
    for (int i = 0; i < 998; ++i) fits += "<field name='g'>";
    for (int i = 0; i < 998; ++i) fits += "</field>";
    // The same report is used again, so the error count has to be checked before this call.
    EXPECT_EQ(morf_to_payload(payload_xml(fits)).parse(p, rep, true), parse_status::ok);
}

} // namespace
} // namespace morflib
