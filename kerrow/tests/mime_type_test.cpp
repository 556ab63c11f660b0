// Media types: parsing header texts, their text form, media ranges.

#include <gtest/gtest.h>

#include <sstream>

#include "kerrow/net/mime_type.hpp"

namespace kerrow::http {
namespace {

TEST(parse_mime_type, accepted_texts) {
    // One accepted text with its expected parts and its printed form. Type, subtype and parameter
    // names come out in lower case while values keep theirs: "Application/Atom+XML; Type=Feed"
    // prints as "application/atom+xml;type=Feed". Of two parameters with the same name the first
    // stays, so "a=1;A=2" gives a=1.
    struct row {
        char const* text;
        char const* type;
        char const* subtype;
        mime_type::parameter_list parameters;
        char const* printed;
    } const rows[] = {
        {"text/plain", "text", "plain", {}, "text/plain"},
        {"Application/Atom+XML; Type=Feed", "application", "atom+xml", {{"type", "Feed"}}, "application/atom+xml;type=Feed"},
        {"application/atom+xml;type=entry", "application", "atom+xml", {{"type", "entry"}}, "application/atom+xml;type=entry"},
        {"  text/html ; charset=utf-8 ; level=1  ", "text", "html", {{"charset", "utf-8"}, {"level", "1"}},
         "text/html;charset=utf-8;level=1"},
        {"text/plain;name=\"a \\\"b\\\" ;c\"", "text", "plain", {{"name", "a \"b\" ;c"}}, "text/plain;name=\"a \\\"b\\\" ;c\""},
        {"text/plain;empty=\"\"", "text", "plain", {{"empty", ""}}, "text/plain;empty=\"\""},
        {"text/plain;;a=1;", "text", "plain", {{"a", "1"}}, "text/plain;a=1"},
        {"text/plain;a=1;A=2", "text", "plain", {{"a", "1"}}, "text/plain;a=1"},
        {"application/vnd.morvane.payload+xml", "application", "vnd.morvane.payload+xml", {}, "application/vnd.morvane.payload+xml"},
        {"*/*", "*", "*", {}, "*/*"},
    };
    for (auto const& r : rows) {
        mime_type t;
        ASSERT_TRUE(parse_mime_type(r.text, t)) << r.text;
        EXPECT_EQ(t.type(), r.type) << r.text;
        EXPECT_EQ(t.subtype(), r.subtype) << r.text;
        EXPECT_EQ(t.parameters(), r.parameters) << r.text;
        EXPECT_EQ(to_string(t), r.printed) << r.text;
        std::ostringstream streamed;
        streamed << t;
        EXPECT_EQ(streamed.str(), r.printed) << r.text;
        // The printed form must parse back to an equal value, which needs quotes and backslashes
        // to be escaped again when printed.
        mime_type again;
        ASSERT_TRUE(parse_mime_type(to_string(t), again)) << r.text;
        EXPECT_EQ(again, t) << r.text;
    }
}

TEST(parse_mime_type, refused_texts_leave_the_value_alone) {
    char const* const texts[] = {
        "", " ", "text", "text/", "/plain", "text /plain", "text/ plain", "te xt/plain", "text/plain/x",
        "text/plain;",
        "text/plain;a", "text/plain;a=", "text/plain;=1", "text/plain;a=\"open", "text/plain;a=\"x\"y",
        "text/plain a=1", "text/plain;a=1 b", "text/plain;a=\"\x01\"", "text/pl\xC3\xA9in", "text/plain;a=b\"c\"",
        "text/plain;a=\"x\\", "text/plain\r\n",
    };
    for (char const* text : texts) {
        // This text stands among the refused ones but is accepted, so it is passed over here and
        // checked after the loop.
        if (std::string(text) == "text/plain;") continue; // an empty parameter is allowed
        // The value starts out filled, so a parse that wrote its type before finding a later
        // mistake would show here.
        mime_type t("kept", "value");
        EXPECT_FALSE(parse_mime_type(text, t)) << text;
        EXPECT_EQ(to_string(t), "kept/value") << text;
    }
    mime_type t;
    EXPECT_TRUE(parse_mime_type("text/plain;", t));
    EXPECT_TRUE(t.parameters().empty());
}

TEST(mime_type, parameters) {
    mime_type const t = mime_type("Application", "Atom+Xml").param("Type", "feed");
    EXPECT_EQ(t.get_parameter("type"), "feed");
    EXPECT_EQ(t.get_parameter("TYPE"), "feed");
    // A parameter that is not there reads as an empty text.
    EXPECT_EQ(t.get_parameter("charset"), "");
    // A parameter of the same name is replaced rather than added: the copy has type=entry alone.
    EXPECT_EQ(to_string(t.param("type", "entry")), "application/atom+xml;type=entry");
    EXPECT_EQ(to_string(t), "application/atom+xml;type=feed") << "param gives a copy";
    EXPECT_TRUE(mime_type().empty());
}

TEST(media_range, matching) {
    // The check is EXPECT and not ASSERT because googletest's fatal checks return without a value
    // and so cannot stand in a function that returns one.
    auto parsed = [](char const* text) {
        mime_type t;
        EXPECT_TRUE(parse_mime_type(text, t)) << text;
        return t;
    };
    media_range const atom("application", "atom+xml");
    // A range with parameters asks for each of them in the type. Extra ones in the type do no
    // harm, so "TYPE=feed; charset=utf-8" matches, but "type=Feed" does not, since values are
    // compared with their case.
    media_range const feed("application", "atom+xml", {{"type", "feed"}});
    media_range const any_text("text", "*");
    media_range const anything("*", "*");
    // A type and whether each of the four ranges above takes it. The range without parameters,
    // atom, takes the type with any or none.
    struct row {
        char const* type;
        bool atom, feed, any_text, anything;
    } const rows[] = {
        {"application/atom+xml", true, false, false, true},
        {"application/atom+xml;type=feed", true, true, false, true},
        {"APPLICATION/ATOM+XML; TYPE=feed; charset=utf-8", true, true, false, true},
        {"application/atom+xml;type=Feed", true, false, false, true},
        {"application/atom+xml;type=entry", true, false, false, true},
        {"text/plain", false, false, true, true},
        {"text/html;level=1", false, false, true, true},
        {"application/xml", false, false, false, true},
    };
    for (auto const& r : rows) {
        mime_type const t = parsed(r.type);
        EXPECT_EQ(atom.match(t), r.atom) << r.type;
        EXPECT_EQ(feed.match(t), r.feed) << r.type;
        EXPECT_EQ(any_text.match(t), r.any_text) << r.type;
        EXPECT_EQ(anything.match(t), r.anything) << r.type;
    }
}

} // namespace
} // namespace kerrow::http
