// The shared element helpers: entity-tag texts, moved replies, payload
// documents and URIs, posted payloads, the completeness check, thumbnails
// and entries from a property table.

#include "webhall_core/element_helpers.hpp"
#include "element_library/payload_readers.hpp"
#include "webhall_core/element_links.hpp"
#include "webhall_core/element_serialisation.hpp"
#include "webhall_core/feed_in_pieces.hpp"
#include "webhall_core/video_asset_entry.hpp"

#include "element_test_support.hpp"

#include "element_library/graphic_element.hpp"
#include "element_library/ref_element.hpp"
#include "kerrow/http/accept.hpp"
#include "kerrow_atom/namespaces.hpp"
#include "trevo/element_changed_multicaster.hpp"
#include "trevo/treeutil/text.hpp"

#include <boost/asio/io_context.hpp>

#include <gtest/gtest.h>

#include <random>

namespace {

using namespace tollary::plugin::webhall;
using namespace webhall_test;
namespace plugin = tollary::plugin;

// The checksum is given as decimal text without padding, so an empty text reads "0". The last row
// is the usual CRC-32 check input, whose result is 0xCBF43926.
TEST(crc32_text, table) {
    struct row {
        char const* text;
        char const* crc;
    };
    row const rows[] = {{"", "0"}, {"abc", "891568578"}, {"a", "3904355907"},
                        // The top bit set: an unsigned decimal above 2^31 - 1.
                        {"123456789", "3421780262"}};
    for (auto const& r : rows) EXPECT_EQ(crc32_text(r.text), r.crc) << r.text;
    // The value does not fit a signed 32-bit integer, hence stoull and an unsigned long long
    // bound.
    EXPECT_GT(std::stoull(crc32_text("123456789")), 2147483647ull);
}

// The fixed seed gives the same 200 texts on each run, so a failure can be repeated. The texts go
// to Python as hex, one per line, because they may hold newlines and null bytes that would break a
// plain text file.
TEST(crc32_text, agrees_with_python_zlib_on_random_texts) {
    std::mt19937 rng(48);
    std::vector<std::string> texts;
    std::string lines;
    for (int i = 0; i < 200; ++i) {
        // Lengths run from 0 to 299. An empty text becomes an empty line, which Python reads as no
        // bytes and answers with 0.
        std::string text(rng() % 300, '\0');
        for (char& c : text) c = static_cast<char>(rng() % 256);
        texts.push_back(text);
        static char const hex[] = "0123456789abcdef";
        // Read as unsigned char, since a negative char shifted right would index before the table.
        // The byte 0xAB gives 'a' (10) and then 'b' (11).
        for (unsigned char c : text) {
            lines += hex[c >> 4];
            lines += hex[c & 15];
        }
        lines += '\n';
    }
    auto const file = temp_file(lines, ".txt");
    // Python prints one decimal checksum per line in the order of the file, which is the order of
    // texts, so the loop below can read both side by side.
    auto const [out, code] = run("/usr/bin/python3 -c \"import sys,zlib\n"
                                 "for l in open(sys.argv[1]): print(zlib.crc32(bytes.fromhex(l.strip())))\" " +
                                 file);
    std::filesystem::remove(file);
    ASSERT_EQ(code, 0) << out;
    std::istringstream expected(out);
    for (auto const& text : texts) {
        std::string line;
        // Stops at the first missing line; going on would compare the remaining texts with an
        // empty string.
        ASSERT_TRUE(std::getline(expected, line));
        EXPECT_EQ(crc32_text(text), line);
        // The values of a map hash as their concatenation in key order.
        EXPECT_EQ(crc32_of_values({{"b", text.substr(text.size() / 2)}, {"a", text.substr(0, text.size() / 2)}}),
                  line);
        // Given in three parts at random cuts (empty ones among them).
        std::size_t const a = text.empty() ? 0 : rng() % (text.size() + 1);
        // The second cut lies between a and the end, so no substr starts past the end, which would
        // throw. With 5 bytes and a = 3, b is 3, 4 or 5, and the parts have 3, b - 3 and 5 - b
        // bytes.
        std::size_t const b = a + (text.size() == a ? 0 : rng() % (text.size() - a + 1));
        crc32_parts parts;
        parts.add(text.substr(0, a));
        parts.add(text.substr(a, b - a));
        parts.add(text.substr(b));
        EXPECT_EQ(parts.text(), line) << a << " " << b;
    }
}

TEST(crc32_of_values, table) {
    using values = std::map<std::string, std::string>;
    EXPECT_EQ(crc32_of_values({}), "0");
    // Empty values add nothing, so a map of them cannot be told from an empty map by its checksum.
    EXPECT_EQ(crc32_of_values(values{{"x", ""}, {"y", ""}}), "0");
    EXPECT_EQ(crc32_of_values(values{{"k", "abc"}}), "891568578");
    EXPECT_EQ(crc32_of_values(values{{"k", "a"}}), "3904355907");
    // Keys order the values and are not hashed themselves.
    EXPECT_EQ(crc32_of_values(values{{"z", "c"}, {"a", "ab"}}), "891568578");
    // The same two values under swapped keys join to "cab" instead of "abc".
    EXPECT_NE(crc32_of_values(values{{"a", "c"}, {"z", "ab"}}), "891568578");
}

TEST(element_helpers, texts_for_the_http_layer) {
    EXPECT_EQ(mime_type_text(kerrow::http::mime::payload_element),
              "application/vnd.morvane.payload+xml;type=element");
    // The caller gives just the message; code and reason are filled in by the function.
    auto const error = bad_request_error("no");
    EXPECT_EQ(error.code(), "400");
    EXPECT_EQ(error.reason(), "Bad Request");
    EXPECT_EQ(error.message(), "no");

    recording_reply rep;
    // The quotes and the ampersand show where escaping applies: the location keeps the URI as it
    // is, while the body escapes it both in the href and in the link's text.
    reply_moved(rep, kerrow::net::URI("http://h/a?x=1&y=\"2\""), 301);
    EXPECT_EQ(rep.status_code, 301);
    EXPECT_EQ(rep.location_text, "http://h/a?x=1&y=\"2\"");
    EXPECT_EQ(rep.type_text, "text/html");
    EXPECT_EQ(rep.body_stream.str(),
              "<html><body>Resource has moved to <a href=\"http://h/a?x=1&amp;y=&quot;2&quot;\">"
              "http://h/a?x=1&amp;y=&quot;2&quot;</a>.</body></html>");
}

TEST(element_helpers, payload_documents) {
    EXPECT_EQ(empty_payload_document(kerrow::net::URI("http://h/models/morf/a&b")),
              std::string("<payload xmlns=\"") + kerrow::atom::syndication::PLEXO_TYPES_NAMESPACE +
                  "\" model=\"http://h/models/morf/a&amp;b\"></payload>");
    std::ostringstream text;
    {
        kerrow::xml::xml_ostream out(text);
        // Start leaves the element open, so the caller has to close it with the matching name.
        // With nothing written between, the two collapse into one empty tag.
        scoped_payload::start(out);
        out.end_element("payload");
    }
    // Read after the inner block, when the xml_ostream is gone, so anything it writes on
    // destruction is included.
    EXPECT_EQ(text.str(), std::string("<payload xmlns=\"") + kerrow::atom::syndication::PLEXO_TYPES_NAMESPACE + "\"/>");
}

// The template path is what follows "/models/morf", matched as a whole segment: "/models/morfx/a"
// gives an empty text, not "x/a". Empty is the answer for a URI with another path or none, while a
// relative "a/b" comes back unchanged.
TEST(template_path_from_model_uri, table) {
    struct row {
        char const* uri;
        char const* path;
    };
    row const rows[] = {{"http://h/models/morf/a/b", "/a/b"}, {"http://h/models/morf/", "/"},
                        {"http://h/models/other/a", ""},     {"http://h", ""},
                        {"", ""},                            {"a/b", "a/b"},
                        {"/models/morf/news/lower", "/news/lower"}, {"/models/morfx/a", ""}};
    for (auto const& r : rows) EXPECT_EQ(template_path_from_model_uri(r.uri), r.path) << r.uri;
}

// A leading "/element_collection" is exchanged for "/element"; another path is kept and gets
// "/element" put before it. A URI without a path ends in "/element/", and query and fragment are
// carried over.
TEST(element_resource_uri, table) {
    struct row {
        char const* entry;
        char const* resource;
    };
    row const rows[] = {
        {"http://h/element_collection/storage/a/elements/1000", "http://h/element/storage/a/elements/1000"},
        {"http://h/other/x", "http://h/element/other/x"},
        {"http://h", "http://h/element/"},
        {"http://h/element_collection/a?q=1#f", "http://h/element/a?q=1#f"},
        // The prefix is compared as bytes.
        {"http://h/Element_collection/a", "http://h/element/Element_collection/a"},
    };
    for (auto const& r : rows) EXPECT_EQ(element_resource_uri(kerrow::net::URI(r.entry)).string(), r.resource);
}

// Gives the text that a writing function produces on a stream of its own. The xml_ostream ends
// with the inner block, before the text is taken.
std::string written(std::function<void(kerrow::xml::xml_ostream&)> const& write) {
    std::ostringstream text;
    {
        kerrow::xml::xml_ostream out(text);
        write(out);
    }
    return text.str();
}

TEST(element_helpers, thumbnails) {
    std::string const ns = kerrow::atom::syndication::ERROR_NAMESPACE;
    // The detail text is split at each newline, and what follows the last one counts too:
    // "one\ntwo\n" gives three details with the last empty, and an empty text gives a single empty
    // one.
    EXPECT_EQ(written([](auto& out) { write_thumbnail_error(out, "one\ntwo\n"); }),
              "<error xmlns=\"" + ns +
                  "\"><description>Could not provide thumbnail URL for this element.</description>"
                  "<detail>one</detail><detail>two</detail><detail/></error>");
    EXPECT_EQ(written([](auto& out) { write_thumbnail_error(out, ""); }),
              "<error xmlns=\"" + ns +
                  "\"><description>Could not provide thumbnail URL for this element.</description><detail/></error>");
    // An attribute without a property is left out, here the height.
    EXPECT_EQ(written([](auto& out) { write_media_thumbnail({{"thumbnail_uri", "u&v"}, {"thumbnail_width", "9"}}, out); }),
              "<media:thumbnail url=\"u&amp;v\" width=\"9\"/>");
    // Without a thumbnail URI nothing is written, even when a size is known.
    EXPECT_EQ(written([](auto& out) { write_media_thumbnail({{"thumbnail_height", "9"}}, out); }), "");
    // The height has no value here, yet its element is still written, empty.
    EXPECT_EQ(template_snapshot_request_xml("", "256"),
              std::string("<snapshotrequest xmlns=\"") + kerrow::atom::syndication::SNAPSHOT_REQUEST_NAMESPACE +
                  "\"><videomoderequest><width>256</width><height/></videomoderequest></snapshotrequest>");
}

// Both extra namespaces are declared on the entry whether or not an element uses them, as the
// empty table's result shows.
std::string const atom_head = "<entry xmlns=\"http://www.w3.org/2005/Atom\" xmlns:plexo=\"" +
                              std::string(kerrow::atom::syndication::PLEXO_ATOM_NAMESPACE) + "\" xmlns:media=\"" +
                              kerrow::atom::syndication::MEDIA_NAMESPACE + "\">";

TEST(write_element_entry_from_properties, empty_table) {
    property_table properties;
    EXPECT_EQ(written([&](auto& out) { write_element_entry_from_properties(out, properties); }),
              atom_head +
                  "<author><name>Tollary</name></author><title>Untitled element</title><updated/><id/><summary/>"
                  "<link href=\"\" rel=\"self\" type=\"application/atom+xml;type=entry\"/></entry>");
    // Writing may change the table it is given: a title is there afterwards although none was put
    // in, while the absent keywords are looked up without adding a key. A caller that reuses the
    // table has to expect this.
    EXPECT_EQ(properties.count("keywords"), 0u);
    EXPECT_EQ(properties.count("title"), 1u);
}

TEST(write_element_entry_from_properties, keywords_channel_and_thumbnail) {
    struct row {
        char const* program;
        char const* channel;
    };
    // The program named "plexo_program" is treated like an empty one and gets no channel element;
    // another name is written as the channel.
    for (row const r : {row{"plexo_program", ""}, row{"B", "<plexo:channel>B</plexo:channel>"}, row{"", ""}}) {
        // Blanks at the ends and the doubled one in the middle must not lead to empty categories:
        // the text gives exactly "news" and "sport".
        property_table properties{{"keywords", " news  sport "}, {"plexo_program", r.program},
                                  {"morf_uri", "m"},           {"template_entry_uri", "t"},
                                  {"valid_element", "yes"},    {"thumbnail_uri", "th"}};
        std::string const text = written([&](auto& out) { write_element_entry_from_properties(out, properties); });
        // One search over a joined text also fixes the order: links, categories, channel,
        // validity, thumbnail. The self link is written with an empty address although the table
        // has no URI for it.
        EXPECT_NE(text.find("<link href=\"m\" rel=\"alternate\" type=\"application/vnd.morvane.payload+xml;type=element\"/>"
                            "<link href=\"\" rel=\"self\" type=\"application/atom+xml;type=entry\"/>"
                            "<link href=\"t\" rel=\"related\" type=\"application/atom+xml;type=entry\"/>"
                            "<category term=\"news\"/><category term=\"sport\"/>" +
                            std::string(r.channel) + "<plexo:valid_element>yes</plexo:valid_element>"
                            "<media:thumbnail url=\"th\"/></entry>"),
                  std::string::npos)
            << text;
    }
}

// Two number formats live side by side. Six significant digits round 86399.96 to 86400 but keep
// 3723.04, which has exactly six.
TEST(number_formats, entries_six_digits_asset_entries_seventeen) {
    struct row {
        double value;
        char const* text;
    };
    for (row const r : {row{12.5, "12.5"}, row{86400, "86400"}, row{86399.96, "86400"}, row{3723.04, "3723.04"},
                        row{0, "0"}})
        EXPECT_EQ(number_text(r.value), r.text) << r.value;
    pugi::xml_document doc;
    // pugixml writes a double with 17 significant digits, enough to read the same value back, so
    // 0.04 shows its binary rounding while 10.0 stays "10".
    doc.append_child("n").text().set(0.04);
    doc.append_child("m").text().set(10.0);
    std::ostringstream text;
    doc.print(text, "", pugi::format_raw | pugi::format_no_declaration);
    EXPECT_EQ(text.str(), "<n>0.040000000000000001</n><m>10</m>");
}

TEST(unique_namespace_prefix, counts_on) {
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_string("<a xmlns:paext='x' xmlns:paext0='y'/>"));
    EXPECT_EQ(unique_namespace_prefix(doc.first_child(), "plexo"), "plexo");
    // Digits are appended to the last candidate, not counted up in place: "paext" and "paext0" are
    // taken, so 0 and then 1 are added, giving "paext01".
    EXPECT_EQ(unique_namespace_prefix(doc.first_child(), "paext"), "paext01");
    doc.first_child().append_attribute("xmlns:paext01") = "z";
    // With "paext01" taken as well, the next digit goes behind it: "paext012".
    EXPECT_EQ(unique_namespace_prefix(doc.first_child(), "paext"), "paext012");
    // Loading replaces the document's former content, so just the one prefix is taken from here
    // on.
    ASSERT_TRUE(doc.load_string("<a xmlns:paext='x'/>"));
    EXPECT_EQ(unique_namespace_prefix(doc.first_child(), "paext"), "paext0");
    // The namespace "x" is already bound to "paext", so nothing is added and the wanted prefix "q"
    // is ignored.
    ensure_namespace_declared(doc.first_child(), "x", "q");
    // The namespace "w" is new but its wanted prefix belongs to "x", so it is declared under the
    // next free one, "paext0".
    ensure_namespace_declared(doc.first_child(), "w", "paext");
    std::ostringstream text;
    doc.print(text, "", pugi::format_raw | pugi::format_no_declaration);
    EXPECT_EQ(text.str(), "<a xmlns:paext=\"x\" xmlns:paext0=\"w\"/>");
}

// Each test gets its own document, so edits to the tree do not reach the next test. The element
// objects are made from the tree's nodes on demand.
struct element_fixture : ::testing::Test {
    trevo_test::test_document d{show_xml()};
    memory_logger log;
    std::shared_ptr<plugin::generic_element> element(std::string const& path) {
        return plugin::create_generic_element(d.at(path), log.logger);
    }
};

// An incomplete element is reported by a server_error with code 500, so the caught message is
// compared with the row's text and stays empty when nothing is thrown.
TEST_F(element_fixture, completion_check) {
    struct row {
        char const* path;
        char const* error; // empty: complete
    };
    row const rows[] = {
        {"/p/elements/1", ""},
        {"/p/elements/v", ""},
        {"/p/elements/c", ""},
        {"/p/elements/w", ""},
        {"/p/elements/g", ""},
        {"/p/elements/r", ""},
        {"/p/elements/nodata", "Element was incomplete. Did not find the data node. Note that old ZARN elements are "
                               "not supported by the REST interface."},
        {"/weather", "Element was incomplete. Weather elements are not supported by the REST interface."},
        {"/p/elements/rm", "Complete element not found, check the database connection"},
        // A loop of references says where it leads round.
        {"/p/elements/loop1", "The references from /p/elements/loop1 lead round a loop: /p/elements/loop2 refers "
                              "back to /p/elements/loop1."},
    };
    for (auto const& r : rows) {
        auto const e = element(r.path);
        ASSERT_TRUE(e) << r.path;
        std::string error;
        try {
            plugin::check_element_completion(*e);
        } catch (kerrow::http::server_error const& failure) {
            EXPECT_EQ(failure.code(), "500");
            error = failure.message();
        }
        EXPECT_EQ(error, r.error) << r.path;
        // The yes-or-no form has to agree with the throwing one on every row.
        EXPECT_EQ(plugin::is_element_complete(*e), error.empty());
    }
}

TEST_F(element_fixture, content_hash_and_master_template_path) {
    // The values are joined in the order of their field names without the names: "sub" holds "S"
    // and "title" holds "Hello & bye".
    EXPECT_EQ(generate_etag_hash(*element("/p/elements/1")), crc32_text("SHello & bye"));
    // A reference hashes as the element it leads to.
    EXPECT_EQ(generate_etag_hash(*element("/p/elements/r")), crc32_text("SHello & bye"));
    // "0" is the checksum of no values at all, whereas the empty text below means that there is no
    // hash for this element, as for a group or a reference that leads nowhere. The two must be
    // kept apart.
    EXPECT_EQ(generate_etag_hash(*element("/p/elements/nodata")), "0");
    for (char const* path : {"/p/elements/v", "/p/elements/g", "/weather", "/p/elements/rm", "/p/elements/loop1"})
        EXPECT_EQ(generate_etag_hash(*element(path)), "") << path;
    // The path is found through the reference, at the element it refers to.
    EXPECT_EQ(find_master_template_path(*element("/p/elements/r")), "/mt/m");
    EXPECT_EQ(find_master_template_path(*element("/s/elements/e")), "/s/mastertemplates/four");
    // With its child taken out the template entry is still there but names nothing, and the answer
    // is an empty path, not an error.
    d.at("/p/elements/1/master_template")->remove_child(d.at("/p/elements/1/master_template")->first_child());
    EXPECT_EQ(find_master_template_path(*element("/p/elements/1")), "");
}

// Field names matter, their order does not.
TEST_F(element_fixture, content_hash_follows_values_by_name) {
    auto const e = element("/p/elements/1");
    std::string const before = generate_etag_hash(*e);
    tollary::trevo::node data = d.at("/p/elements/1/data");
    // Inserting a node that is already in the tree moves it, so the last field becomes the first.
    // The hash sorts by name and does not notice.
    data->insert_before(data->last_child(), data->first_child());
    EXPECT_EQ(generate_etag_hash(*e), before);
    // Names count by the order they give: "zz" sorts after "title", so the joined text turns from
    // "SHello & bye" into "Hello & byeS".
    d.at("/p/elements/1/data/sub")->set_attribute("name", "zz");
    EXPECT_NE(generate_etag_hash(*e), before);
}

// The hash reads each value as the payload reader does: a field's text
// children joined (around other children), an xml value as its XML.
TEST_F(element_fixture, content_hash_is_of_the_values_as_read) {
    // The element is made before the edits, and the hash still follows them: it is worked out from
    // the tree at each call, not kept from creation.
    auto const e = element("/p/elements/1");
    tollary::trevo::node const title = d.at("/p/elements/1/data/title");
    // A null reference node means insertion at the end, so the title now holds text, an empty "b"
    // element and text. The two texts are joined as if the element were not there.
    title->insert_before(d.doc->create_element("b"), tollary::trevo::node());
    title->insert_before(d.doc->create_text_node(" again"), tollary::trevo::node());
    EXPECT_EQ(generate_etag_hash(*e), crc32_text("SHello & bye again"));
    tollary::trevo::node const sub = d.at("/p/elements/1/data/sub");
    // The old text has to go first, so that the xml element is the field's sole content.
    sub->remove_child(sub->first_child());
    tollary::trevo::node const xml = d.doc->create_element("xml");
    tollary::trevo::node const v = d.doc->create_element("v");
    v->set_attribute("a", "1");
    v->insert_before(d.doc->create_text_node("x"), tollary::trevo::node());
    xml->insert_before(v, tollary::trevo::node());
    sub->insert_before(xml, tollary::trevo::node());
    // The expected text is taken from the payload reader itself, so the test ties the hash to that
    // reader and not to one way of writing the XML.
    std::string const written = plugin::element_builder::entry_text_or_xml(sub);
    // Without this check a reader that returned nothing could agree with a hash that also saw
    // nothing.
    ASSERT_NE(written.find("<v"), std::string::npos) << written;
    EXPECT_EQ(generate_etag_hash(*e), crc32_text(written + "Hello & bye again"));
}

// Lets the payload test see that a refused payload is not announced and that an accepted one is
// announced once.
struct change_recorder : tollary::trevo::element_listener {
    std::vector<std::string> events;
    void element_created(std::string const& p) override { events.push_back("created " + p); }
    void element_modified(std::string const& p) override { events.push_back("modified " + p); }
    void element_deleted(std::string const& p) override { events.push_back("deleted " + p); }
};

TEST_F(element_fixture, posted_payloads) {
    auto const recorder = std::make_shared<change_recorder>();
    auto const registration = d.doc->element_changed_multicaster()->add_listener(recorder);
    auto const g = std::dynamic_pointer_cast<plugin::graphic_element>(element("/p/elements/1"));
    ASSERT_TRUE(g);
    std::string const ns = morflib::MORF_NAMESPACE;
    struct row {
        std::string payload;
        char const* error;
    };
    // The rows fail for different reasons: text that is no XML, a model URI without a template
    // path, and a valid template path that is not the element's own "/mt/m".
    row const rows[] = {
        {"<payload", "Invalid MORF, parse error"},
        {"<payload xmlns='" + ns + "' model='http://h/models/other/mt/m'/>", "invalid model uri specified"},
        {"<payload xmlns='" + ns + "' model='http://h/models/morf/mt/thumbed'/>",
         "model URI does not match the model URI of the element to update."},
    };
    // The data's text is taken before the refused payloads and compared after all of them, so a
    // change made ahead of a failing check would show.
    std::string const before = tollary::trevo::treeutil::get_text_content(d.at("/p/elements/1/data"));
    for (auto const& r : rows) {
        try {
            update_element_payload(*g, r.payload, d.doc, false);
            // Reached when no error was thrown; without it a payload accepted by mistake would
            // pass unseen.
            ADD_FAILURE() << r.payload;
        } catch (kerrow::http::client_error const& e) {
            EXPECT_EQ(e.code(), "400");
            EXPECT_EQ(e.message(), r.error);
        }
    }
    EXPECT_EQ(tollary::trevo::treeutil::get_text_content(d.at("/p/elements/1/data")), before);
    EXPECT_TRUE(recorder->events.empty());
    std::string const good = "<payload xmlns='" + ns +
                             "' model='http://h/models/morf/mt/m'><field name='title'><value>New</value></field>"
                             "</payload>";
    apply_payload_to_element(*g, good, d.doc, true);
    // Two places in the tree change, the title and the stored payload, but the listeners hear of
    // the element once.
    EXPECT_EQ(recorder->events, std::vector<std::string>{"modified /p/elements/1"});
    EXPECT_EQ(tollary::trevo::treeutil::get_text_content(d.at("/p/elements/1/data/title")), "New");
    // The payload is stored character for character as it was posted, including its quote style.
    EXPECT_EQ(tollary::trevo::treeutil::get_text_content(d.at("/p/elements/1/payload_xml")), good);
    registration->dispose();
}

} // namespace

namespace {

TEST_F(element_fixture, template_feeds_and_entries) {
    static_preview_configuration preview(log.logger,
                                       preview_settings{"", "", std::nullopt, "", "http://preview/i?r={request}&x={payload-xml}"});
    // A node without master templates: header and self link only.
    auto const req = std::make_shared<fake_request>("http://h/", "http://h/template_collection/p");
    auto const empty = std::make_shared<recording_reply>();
    // The feed below still names the general author, so the collection's own attribute is not used
    // for it.
    d.at("/p")->set_attribute("author", "Ann");
    boost::asio::io_context loop;
    // The answer is made by work on the loop, so the reply is looked at after run has returned,
    // which it does once no piece is left.
    answer_feed_in_pieces(loop, start_template_feed(req, d.at("/p")), empty, nullptr, entry_feed_pieces);
    loop.run();
    EXPECT_EQ(empty->type_text, "application/atom+xml;type=feed");
    EXPECT_EQ(empty->body_stream.str(),
              "<feed xmlns=\"http://www.w3.org/2005/Atom\" xml:base=\"http://h/\" xmlns:plexo=\"" +
                  std::string(kerrow::atom::syndication::PLEXO_ATOM_NAMESPACE) +
                  "\"><author><name>Tollary</name></author><updated>2026-01-02T03:04:05Z</updated><id>urn:p</id>"
                  "<title>Template feed for /template_collection/p</title>"
                  "<link href=\"http://h/template_collection/p\" rel=\"self\"/></feed>");
    EXPECT_EQ(xmllint_errors(empty->body_stream.str()), "");

    auto const feed = std::make_shared<recording_reply>();
    auto const show = std::make_shared<fake_request>("http://h/", "http://h/template_collection/s");
    // A fixed time, so that the feed reader's output below can be compared as a whole.
    d.at("/s/mastertemplates/four")->set_attribute("updated", "2026-01-02T03:04:05Z");
    answer_feed_in_pieces(loop, start_template_feed(preview, show, d.at("/s")), feed, nullptr, entry_feed_pieces);
    // After running out of work an io_context counts as stopped, and run would return at once.
    // Work queued before the restart is kept, so the order of these two calls after the feed's
    // start is fine.
    loop.restart();
    loop.run();
    std::string const text = feed->body_stream.str();
    EXPECT_NE(text.find("<title>four</title><author><name>Tollary</name></author>"), std::string::npos) << text;
    // The search ends inside the thumbnail's address, where the encoded snapshot request begins;
    // the check after it picks up at the closing quote and the width, so the encoded part in
    // between is left open.
    EXPECT_NE(text.find("<summary>Template four</summary><link href=\"http://h/template_collection/s/mastertemplates/"
                        "four\" rel=\"self\" type=\"application/atom+xml;type=entry\"/><link href=\"http://h/models/"
                        "morf/s/mastertemplates/four\" rel=\"alternate\" type=\"application/vnd.morvane.model+xml\"/>"
                        "<media:thumbnail url=\"http://preview/i?r=%3Csnapshotrequest"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("\" width=\"256\"/></entry>"), std::string::npos) << text;
    EXPECT_EQ(xmllint_errors(text), "");
    // The feed parser sets its bozo flag on a malformed feed, so 0 says that it read the feed
    // without complaint. The rest shows what a client gets from the entry: id, title, time and
    // both links.
    EXPECT_EQ(feedparser_reading(text),
              "bozo=0\nurn:four|four|2026-01-02T03:04:05Z|self=http://h/template_collection/s/mastertemplates/four;"
              "alternate=http://h/models/morf/s/mastertemplates/four\n");
    // The stored default author.
    EXPECT_EQ(d.at("/s/mastertemplates/four")->get_attribute("author"), "Tollary");

    auto const created = std::make_shared<recording_reply>();
    // This reply is complete when the call returns; unlike the feeds it needs no run of the loop.
    reply_created_template_entry(preview, created, kerrow::net::URI("http://h/"), kerrow::net::URI("http://h/t/four"),
                                 d.at("/s/mastertemplates/four"), "/s/mastertemplates/four");
    EXPECT_EQ(created->status_code, 201);
    EXPECT_EQ(created->location_text, "http://h/t/four");
}

// The active profile is stored as a path in the text of the collection's "active_profile" entry
// and looked up when asked for. Without that entry there is no active profile, as the first check
// shows.
TEST_F(element_fixture, profile_status_of_a_collection) {
    tollary::trevo::node const p = d.at("/p");
    auto const profile = tollary::trevo::treeutil::acquire_entry(d.doc.as_node(), "/profiles/one");
    profile->set_attribute("name", "one");
    EXPECT_FALSE(get_active_profile(p));
    tollary::trevo::treeutil::set_text_content(tollary::trevo::treeutil::acquire_entry(p, "active_profile"),
                                               "/profiles/one");
    // The very node made above is returned, not a copy or its path.
    EXPECT_EQ(get_active_profile(p), profile);
    p->set_attribute("loaded", "10");
    // The profile's path is joined to the base address with a single slash between them, and the
    // loaded status is the attribute's text.
    std::string const text = written([&](auto& out) { write_element_profile_status(out, kerrow::net::URI("http://h/"), p); });
    EXPECT_EQ(text, "<plexo:active_on_profile>http://h/profiles/one</plexo:active_on_profile>"
                    "<plexo:loaded_status>10</plexo:loaded_status>");
    // A path that leads to no node counts as no active profile and raises no error.
    tollary::trevo::treeutil::set_text_content(d.at("/p/active_profile"), "/profiles/none");
    EXPECT_FALSE(get_active_profile(p));
}

} // namespace
