// The update service's answers read on their own: error documents by
// content type and body, their description, and the field check.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "morflib/morflib.hpp"
#include "sendoff/service_answer.hpp"
#include "support.hpp"
#include "trevo/document.hpp"

namespace tollary::plugin::live_update {
namespace {

using sendoff_test::payload_xml;

// Builds an answer without a server. The status is the same for each row, so what separates them
// is the content type and the body. An empty type leaves the header out altogether, unlike the
// unreadable "///".
kerrow::protocols::http::response reply(std::string const& type, std::string const& body) {
    kerrow::protocols::http::response r;
    r.status_code = "500";
    if (!type.empty()) r.headers.insert("Content-Type", type);
    r.body = body;
    return r;
}

char const* const error_type = "application/vnd.morvane.scrivel-error+xml";

TEST(service_error, read_from_an_error_document_of_the_error_type_only) {
    // A described text is what describe() must return; nullptr stands for is_error false and an
    // empty text. The two line fields are printed for the types Script and MORF even when the
    // document lacks them, and left out for the other types even when given: the Network row has
    // LineNumber 9 and does not print it. The root may be Fault as well as Error, and the content
    // type matches regardless of case and parameters.
    struct row {
        char const* name;
        char const* type;
        char const* body;
        char const* described; // nullptr: not an error document
    } const rows[] = {
        {"script", error_type,
         "<Error type='Script'><Description>d</Description><Message>m</Message><Source>s</Source>"
         "<LinePosition>3</LinePosition><LineNumber>12</LineNumber></Error>",
         "\nScrivel Service returned error:\n\ttype:          Script\n\tdescription:   d\n\tmessage:       m"
         "\n\tsource:        s\n\tline position: 3\n\tline number:   12\n"},
        {"morf_without_lines", error_type, "<Error type='MORF'><Message>bad field</Message></Error>",
         "\nScrivel Service returned error:\n\ttype:          MORF\n\tdescription:   \n\tmessage:       bad field"
         "\n\tsource:        \n\tline position: \n\tline number:   \n"},
        {"other_type", error_type,
         "<Fault type='Network'><Description>d</Description><LineNumber>9</LineNumber></Fault>",
         "\nScrivel Service returned error:\n\ttype:          Network\n\tdescription:   d\n\tmessage:       "
         "\n\tsource:        \n"},
        {"no_type", error_type, "<Error/>",
         "\nScrivel Service returned error:\n\ttype:          \n\tdescription:   \n\tmessage:       "
         "\n\tsource:        \n"},
        {"type_with_parameters", "Application/Vnd.Morvane.Scrivel-Error+XML; charset=utf-8",
         "<Error type='x'/>",
         "\nScrivel Service returned error:\n\ttype:          x\n\tdescription:   \n\tmessage:       "
         "\n\tsource:        \n"},
        {"not_xml", error_type, "Internal Server Error", nullptr},
        {"truncated_xml", error_type, "<Error type='Script'><Message>m</Mess", nullptr},
        {"empty_body", error_type, "", nullptr},
        {"plain_text", "text/plain", "<Error type='Script'/>", nullptr},
        {"xml", "application/xml", "<Error type='Script'/>", nullptr},
        {"no_content_type", "", "<Error type='Script'/>", nullptr},
        {"unreadable_content_type", "///", "<Error type='Script'/>", nullptr},
    };
    // One document serves the whole table, so a node left behind by one of the rows would show up
    // in the check after the loop.
    trevo::scoped_document scope;
    trevo::document const doc = scope.document();
    for (auto const& r : rows) {
        SCOPED_TRACE(r.name);
        service_error const e = parse_service_error(reply(r.type, r.body), doc);
        EXPECT_EQ(e.is_error, r.described != nullptr);
        EXPECT_EQ(e.describe(), r.described ? r.described : "");
    }
    // Nothing was put into the document.
    EXPECT_FALSE(doc->first_child());
}

// EXPECT_EQ does not stop the test: on a parse error it records a failure with the text, and p is
// returned as the parser left it.
morflib::payload parsed(std::string const& xml) {
    morflib::payload p;
    EXPECT_EQ(morflib::morf_to_payload(xml).parse(p), morflib::parse_status::ok) << xml;
    return p;
}

TEST(fields_match, only_the_same_top_level_names) {
    std::string const ns = std::string(" xmlns=\"") + morflib::MORF_NAMESPACE + "\"";
    // The top level has title and sub, with inner inside title. It serves below both as an answer
    // and as the element.
    std::string const nested = "<payload" + ns +
                               "><field name='title'><field name='inner'><value>x</value></field></field>"
                               "<field name='sub'><value>s</value></field></payload>";
    morflib::payload const element = parsed(payload_xml({{"title", "a"}, {"sub", "b"}}));
    // The order of the fields does not matter, but the names must be the same. In the nested row
    // title.inner counts as a third name against the element's two, so the answer does not match
    // although its top-level names agree.
    struct row {
        char const* name;
        std::string returned;
        bool match;
    } const rows[] = {
        {"same", payload_xml({{"title", "new"}, {"sub", "new"}}), true},
        {"other_order", payload_xml({{"sub", "new"}, {"title", "new"}}), true},
        {"one_less", payload_xml({{"title", "new"}}), false},
        {"one_more", payload_xml({{"title", "x"}, {"sub", "y"}, {"extra", "z"}}), false},
        {"other_name", payload_xml({{"title", "x"}, {"subtitle", "y"}}), false},
        {"nested", nested, false},
        {"empty", payload_xml({}), false},
    };
    for (auto const& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(fields_match(parsed(r.returned), element), r.match);
    }
    // The element's own nested fields do not count.
    morflib::payload const nested_element = parsed(nested);
    EXPECT_TRUE(fields_match(parsed(payload_xml({{"title", "x"}, {"sub", "y"}})), nested_element));
    // Two empty payloads match, whereas an empty answer to an element with fields did not.
    EXPECT_TRUE(fields_match(parsed(payload_xml({})), parsed(payload_xml({}))));
    // The names come back sorted, a nested one as parent.child; in document order they would be
    // title, title.inner, sub.
    EXPECT_EQ(returned_field_names(parsed(nested)), (std::vector<std::string>{"sub", "title", "title.inner"}));
}

} // namespace
} // namespace tollary::plugin::live_update
