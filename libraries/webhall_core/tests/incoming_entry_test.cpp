// Posted Atom entries read into the incoming-entry record: fields,
// repeats, extension values and the rebuilt content, which must parse
// again (pugixml) and keep markup characters as text.

#include "webhall_core/incoming_entry.hpp"

#include "kerrow_atom/namespaces.hpp"

#include <gtest/gtest.h>
#include <pugixml.hpp>

namespace {

using tollary::plugin::webhall::incoming_entry;
using tollary::plugin::webhall::incoming::parse_incoming_entry;

std::string entry(std::string const& body) {
    return std::string("<entry xmlns=\"http://www.w3.org/2005/Atom\" xmlns:plexo=\"") +
           kerrow::atom::syndication::PLEXO_ATOM_NAMESPACE +
           "\"><id>urn:1</id><title>T</title><updated>2026-01-01T00:00:00Z</updated><author><name>A</name></author>" +
           body + "</entry>";
}

TEST(incoming_entry, fields_repeats_and_extensions) {
    incoming_entry r;
    auto const errors = parse_incoming_entry(
        entry("<author><name>B</name></author>"
              "<category term=\"directory\" label=\"one\" scheme=\"s1\"/><category term=\"directory\" label=\"two\" "
              "scheme=\"s2\"/><category term=\"x\"/>"
              "<plexo:channel>A&amp;B</plexo:channel><plexo:channel>second</plexo:channel>"
              "<plexo:channel_group>grouped</plexo:channel_group>"
              "<plexo:director_duration>12</plexo:director_duration><plexo:alternative_concept>c</plexo:alternative_concept>"
              "<summary>sum</summary>"),
        r);
    EXPECT_TRUE(errors.empty()) << errors.front();
    EXPECT_EQ(r.id, "urn:1");
    EXPECT_EQ(r.title, "T");
    EXPECT_EQ(r.author_name, "B") << "the second author wins";
    ASSERT_EQ(r.categories.size(), 2u);
    EXPECT_EQ(r.categories["directory"], (std::pair<std::string, std::string>{"two", "s2"}));
    EXPECT_EQ(r.channel, "grouped") << "channel_group begins like channel, and a later one replaces";
    EXPECT_EQ(r.director_duration, "12");
    EXPECT_EQ(r.alternative_concept, "c");
    EXPECT_EQ(r.summary, std::optional<std::string>("sum"));
    EXPECT_TRUE(r.content.empty());
    EXPECT_TRUE(r.content_type.empty());

    incoming_entry one;
    parse_incoming_entry(entry("<plexo:channel>A&amp;B&lt;C</plexo:channel>"), one);
    EXPECT_EQ(one.channel, "A&B<C") << "runs of one element are joined";
}

TEST(incoming_entry, refused_documents_are_errors) {
    incoming_entry r;
    auto const child = parse_incoming_entry(entry("<plexo:channel>a<b/></plexo:channel>"), r);
    ASSERT_FALSE(child.empty());
    EXPECT_NE(child.front().find("Bad handler for: "), std::string::npos) << child.front();
    incoming_entry f;
    EXPECT_FALSE(parse_incoming_entry("<feed xmlns=\"http://www.w3.org/2005/Atom\"/>", f).empty());
    incoming_entry m;
    auto const missing = parse_incoming_entry("<entry xmlns=\"http://www.w3.org/2005/Atom\"><title>t</title></entry>", m);
    EXPECT_FALSE(missing.empty());
}

TEST(incoming_entry, content_is_rebuilt_and_parses_again) {
    incoming_entry r;
    auto const errors = parse_incoming_entry(
        entry("<content type=\"application/vnd.morvane.payload+xml\"><payload xmlns=\"urn:p\" b=\"2\" a=\"1\">\n"
              "  <field name=\"x\">v</field>\n</payload></content>"),
        r);
    ASSERT_TRUE(errors.empty()) << errors.front();
    EXPECT_EQ(r.content, "<payload a='1' b='2'><field name='x'>v</field>\n</payload>\n");
    EXPECT_EQ(r.content_type.subtype(), "vnd.morvane.payload+xml");

    // Markup characters stay text; qualified names lose their prefixes.
    incoming_entry m;
    parse_incoming_entry(entry("<content type=\"application/xml\"><p:div xmlns:p=\"urn:q\" xmlns:o=\"urn:o\" o:a=\"x'y\" "
                               "a=\"&lt;&amp;\">&lt;b&gt; &amp; it's</p:div></content>"),
                         m);
    EXPECT_EQ(m.content, "<div a='&lt;&amp;'>&lt;b> &amp; it&apos;s</div>\n");
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_string(m.content.c_str()));
    EXPECT_STREQ(doc.child("div").text().get(), "<b> & it's");

    // A type that is no media type leaves the content out ("xhtml" too).
    incoming_entry bad;
    parse_incoming_entry(entry("<content type=\"xhtml\"><x/></content>"), bad);
    EXPECT_TRUE(bad.content.empty());
}

} // namespace
