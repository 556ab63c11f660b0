/*
 * Checks the exact text that the Atom writer types produce, by opening elements on a string-backed
 * XML stream and comparing after they close. A constructor starts an element, chained calls add
 * its attributes or children, and its destructor ends it, so the inner braces decide where each
 * element stops and the comparisons must follow them. The last test also passes a whole feed to
 * xmllint and to a Python script that prints what it parsed.
 */
#include "kerrow/testing/command.hpp"
#include "kerrow/testing/xmllint.hpp"
#include "kerrow_atom/syndication.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>

namespace {

using namespace kerrow::atom::syndication;

// GoogleTest builds a new fixture for each test, so text starts empty every time. text must stay
// declared before out, which is constructed from it. No test moves the clock, so a defaulted time
// reads 2024-01-01T00:00:00.000Z.
struct writer : testing::Test {
    std::ostringstream text;
    kerrow::xml::xml_ostream out{text};
    std::shared_ptr<kerrow::manual_clock> clock = std::make_shared<kerrow::manual_clock>();
};

TEST_F(writer, declaration_and_empty_feed) {
    { scoped_feed f(out, "", scoped_feed::write_declaration); }
    EXPECT_EQ(text.str(), R"(<?xml version="1.0" encoding="UTF-8"?><feed xmlns="http://www.w3.org/2005/Atom"/>)");
}

TEST_F(writer, feed_with_base_and_children) {
    {
        scoped_feed f(out, "http://h/base/", scoped_feed::no_declaration);
        EXPECT_FALSE(f.has_author());
        f.id("urn:x").title("").updated("2024").author("A & B");
        EXPECT_TRUE(f.has_author());
    }
    EXPECT_EQ(text.str(), R"(<feed xmlns="http://www.w3.org/2005/Atom" xml:base="http://h/base/">)"
                          R"(<id>urn:x</id><title/><updated>2024</updated><author><name>A &amp; B</name></author></feed>)");
}

TEST_F(writer, entry_updated_from_the_clock_unless_given) {
    {
        scoped_feed f(out, "", scoped_feed::no_declaration);
        {
            // Without a call to updated, closing the entry adds one from the clock, after the
            // title. The second entry gives its own value and must get no clock time as well.
            scoped_entry e(f, clock);
            e.id("i").title("t");
        }
        {
            scoped_entry e(f, clock);
            e.updated("u");
        }
    }
    EXPECT_EQ(text.str(), R"(<feed xmlns="http://www.w3.org/2005/Atom"><entry><id>i</id><title>t</title>)"
                          R"(<updated>2024-01-01T00:00:00.000Z</updated></entry><entry><updated>u</updated></entry></feed>)");
}

TEST_F(writer, entry_on_a_stream_declares_atom) {
    {
        // Opened on the bare stream, the entry has no feed around it to declare the Atom
        // namespace, so it carries xmlns itself.
        scoped_entry e(out, clock);
        e.summary("a<b").author("");
    }
    EXPECT_EQ(text.str(), R"(<entry xmlns="http://www.w3.org/2005/Atom"><summary>a&lt;b</summary>)"
                          R"(<author><name/></author><updated>2024-01-01T00:00:00.000Z</updated></entry>)");
}

// Attributes come out in the order of the calls, after href. A length of 0 is written as a value,
// not taken as absent.
TEST_F(writer, links_in_call_order) {
    { scoped_link(out, "http://h/?a=1&b=\"2\"").rel("self").type("application/atom+xml"); }
    { scoped_link(out, "x").length(0).hreflang("en").title("T").xmlns_atom(); }
    { scoped_link l(out, "only"); }
    EXPECT_EQ(text.str(), R"(<link href="http://h/?a=1&amp;b=&quot;2&quot;" rel="self" type="application/atom+xml"/>)"
                          R"(<link href="x" length="0" hreflang="en" title="T" xmlns="http://www.w3.org/2005/Atom"/>)"
                          R"(<link href="only"/>)");
}

TEST_F(writer, categories_collection_content) {
    { scoped_category(out, "t").scheme("s").label("l"); }
    { scoped_category(out, "t", "ext"); }
    { scoped_collection c(out, "Title", "http://h/c"); }
    { scoped_content c(out, "text"); }
    {
        scoped_content c(out, "text");
        out.write_text("x");
    }
    { scoped_content c(out, "image/png", "http://h/i.png"); }
    EXPECT_EQ(text.str(), R"(<category term="t" scheme="s" label="l"/><ext:category term="t"/>)"
                          R"(<collection href="http://h/c"><atom:title>Title</atom:title></collection>)"
                          R"(<content type="text"/><content type="text">x</content>)"
                          R"(<content type="image/png" src="http://h/i.png"/>)");
}

// The template operator depends on the URI: one without a query gets {?category}, one that already
// has ?x=1 gets {&category}, with the ampersand escaped in the attribute.
TEST_F(writer, category_subset_template) {
    { paext::scoped_category_subset s(out, kerrow::net::URI("http://h/c")); }
    { paext::scoped_category_subset s(out, kerrow::net::URI("http://h/c?x=1"), "pa"); }
    EXPECT_EQ(text.str(), R"(<category-subset uri_template="http://h/c{?category}"/>)"
                          R"(<pa:category-subset uri_template="http://h/c?x=1{&amp;category}"/>)");
}

// Unlike scoped_content, these elements keep a separate end tag even when empty, and xhtml wraps
// the text in a div with its own namespace. The out-of-range value 7 yields an empty type
// attribute.
TEST_F(writer, text_constructs) {
    { scoped_text_construct t(out, "title", scoped_text_construct::text); }
    { scoped_text_construct t(out, "summary", scoped_text_construct::xhtml); }
    {
        scoped_text_construct t(out, "title", scoped_text_construct::html);
        out.write_text("<b>");
    }
    { scoped_text_construct t(out, "title", static_cast<scoped_text_construct::types>(7)); }
    EXPECT_EQ(text.str(), R"(<title type="text"></title>)"
                          R"(<summary type="xhtml"><div xmlns="http://www.w3.org/1999/xhtml"></div></summary>)"
                          R"(<title type="html">&lt;b&gt;</title><title type=""></title>)");
}

TEST_F(writer, unknown_encoding_raises) {
    // No encoding is implemented for 5, so both constructors must throw; FAIL is reached only if
    // one does not.
    out.encoding = 5;
    try {
        scoped_feed f(out, "", scoped_feed::no_declaration);
        FAIL();
    } catch (std::runtime_error const& e) {
        EXPECT_STREQ(e.what(), "encoding implementation missing");
    }
    try {
        scoped_link l(out, "x");
        FAIL();
    } catch (std::runtime_error const& e) {
        EXPECT_STREQ(e.what(), "encoding implementation missing");
    }
}

// A generated feed is well-formed for xmllint, and a feed reader gets back
// its ids, titles, links and updated values.
TEST_F(writer, generated_feed_reads_back) {
    {
        scoped_feed f(out, "http://127.0.0.1/base/", scoped_feed::write_declaration);
        f.id("urn:feed").title("Feed & co").updated("2024-01-01T00:00:00Z").author("Tollary");
        { scoped_link(f, "http://127.0.0.1/feed").rel("self").type("application/atom+xml;type=feed"); }
        for (int i = 0; i < 2; ++i) {
            scoped_entry e(f, clock);
            e.id("urn:e" + std::to_string(i)).title("Entry <" + std::to_string(i) + ">");
            // The link is given the feed yet lands in the entry, because e is still open on the
            // same stream: the reader must pair urn:e0 with the link ending in e0.
            scoped_link(f, "http://127.0.0.1/e" + std::to_string(i)).rel("alternate");
        }
    }
    EXPECT_EQ(kerrow::testing::xmllint_errors(text.str()), "");
    kerrow::testing::temp_dir dir("kerrow_atom");
    std::string const path = (dir / "feed.xml").string();
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // script opens it.
    std::ofstream(path) << text.str();
    std::string script = std::string(KERROW_ATOM_TEST_DIR) + "/read_feed.py";
    auto const [got, exit_code] = kerrow::testing::run_command("/usr/bin/python3 " + script + " " + path);
    ASSERT_EQ(exit_code, 0) << got;
    EXPECT_EQ(got, "feed urn:feed|Feed & co|http://127.0.0.1/feed|2024-01-01T00:00:00Z\n"
                   "entry urn:e0|Entry <0>|http://127.0.0.1/e0|2024-01-01T00:00:00.000Z\n"
                   "entry urn:e1|Entry <1>|http://127.0.0.1/e1|2024-01-01T00:00:00.000Z\n");
}

} // namespace
