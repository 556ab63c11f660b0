// Elements as Atom entries, content documents and element resources.

#include "webhall_core/element_serialisation.hpp"

#include "webhall_core/element_helpers.hpp"
#include "webhall_core/read_only_element_resources.hpp"

#include "element_test_support.hpp"

#include "element_library/element_factory.hpp"
#include "element_library/graphic_element.hpp"
#include "element_library/ref_element.hpp"
#include "kerrow_atom/namespaces.hpp"
#include "trevo/treeutil/text.hpp"
#include "trevo/treeutil/xml.hpp"
#include "webhall_core/element_links.hpp"
#include "kerrow/http/errors.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace {

using namespace tollary::plugin::webhall;
using namespace webhall_test;
namespace plugin = tollary::plugin;

// googletest builds a new fixture for each test, so a test may change the document or the preview
// settings without touching the next one. The log must stay declared before the context and the
// preview, as both are initialised from its logger.
struct serialisation : ::testing::Test {
    trevo_test::test_document d{show_xml()};
    memory_logger log;
    kerrow::scoped_logger_context context{log.logger};
    std::shared_ptr<static_preview_configuration> preview = std::make_shared<static_preview_configuration>(
        log.logger, preview_settings{"", "", std::nullopt, "http://preview/snap?r={request}&p={payload-url}", ""});

    // Throws with the path when no element can be made there, so a mistyped path ends in a
    // readable failure and callers can use the result without a null check.
    std::shared_ptr<plugin::generic_element> element(std::string const& path) {
        auto e = plugin::create_generic_element(d.at(path), log.logger);
        if (!e) throw std::runtime_error("no element at " + path);
        return e;
    }
    // Renders one element as an Atom entry and returns the text. The result is empty when the
    // visitor writes nothing, and errors thrown by the visitor pass through to the caller.
    std::string entry(std::string const& path, bool read_only, bool inline_payload = true,
                      std::string const& base = "http://h/") {
        std::ostringstream text;
        {
            // Lives in its own block so that it is destroyed before the text is read; whatever it
            // still holds or has to close is then in the string.
            kerrow::xml::xml_ostream out(text);
            element(path)->accept(std::make_shared<serialize_to_element_collection_entry_visitor>(
                d.doc, *preview, out, kerrow::net::URI(base), inline_payload, read_only, nullptr));
        }
        return text.str();
    }
};

// The name is the key of the case in the golden file and has to be unique: two cases with one name
// would have their texts joined under it when the file is read.
struct golden_case {
    char const* name;
    char const* path;
    bool read_only;
};

// The order counts, because the feed and the expected reading are both built from it and compared
// in sequence. A new case needs its section in the golden file as well, or the golden test stops
// at it.
golden_case const golden_cases[] = {
    {"graphic_with_data", "/p/elements/1", false},
    {"graphic_read_only", "/p/elements/1", true},
    {"graphic_without_data", "/p/elements/nodata", false},
    {"graphic_with_payload_uri", "/p/elements/remote", false},
    {"graphic_with_unreadable_model", "/p/elements/unreadable", false},
    {"graphic_with_template_thumbnail", "/p/elements/thumbed", false},
    {"sarkel_four_layer", "/s/elements/e", false},
    {"plain_video", "/p/elements/v", false},
    {"video_asset_read_only", "/p/elements/va", true},
    {"video_asset_editable", "/p/elements/va", false},
    {"composite", "/p/elements/c", false},
    {"videowall", "/p/elements/w", false},
    {"group", "/p/elements/g", false},
    {"reference_to_graphic", "/p/elements/r", false},
    {"reference_to_reference", "/p/elements/rr", false},
    {"reference_to_missing_read_only", "/p/elements/rm", true},
    {"weather", "/weather", false},
};

// Points into the source tree, so an update run rewrites the file that is kept with the tests and
// not a copy in the build directory.
std::string const golden_file = TOLLARY_SOURCE_DIR "/libraries/webhall_core/tests/golden/entries.txt";

// Reads sections that start with "### " and a name. The lines of a section are joined without
// their line breaks, so an entry is expected to be written on one line; one with a break inside
// would never compare equal. Lines before the first heading are ignored.
std::map<std::string, std::string> read_goldens() {
    std::map<std::string, std::string> goldens;
    std::ifstream in(golden_file);
    std::string line, name;
    while (std::getline(in, line)) {
        if (line.rfind("### ", 0) == 0)
            name = line.substr(4);
        else if (!name.empty())
            goldens[name] += line;
    }
    return goldens;
}

// What feedparser should read: id, title, updated and links of the entry.
std::string expected_reading(std::string const& entry) {
    // Builds the line from the entry's own XML, apart from feedparser. For the clip's asset entry,
    // which has no links, it is "urn:clip|Clip|2026-01-01T00:00:00Z|".
    pugi::xml_document doc;
    // This word has no bar in it and does not begin a line of the reading, so an entry that does
    // not parse fails the comparison later.
    if (!doc.load_string(entry.c_str())) return "unparsable";
    pugi::xml_node const e = doc.document_element();
    std::string links;
    // Takes direct children named link without a prefix, in document order; links deeper inside
    // the content are not counted as the entry's own.
    for (pugi::xml_node link = e.child("link"); link; link = link.next_sibling("link")) {
        if (!links.empty()) links += ";";
        links += std::string(link.attribute("rel").value()) + "=" + link.attribute("href").value();
    }
    // pugixml gives an empty string for a child that is not there, so an absent title leaves an
    // empty field and the bars stay in place. The closing line break lets the caller split the
    // text with getline.
    return std::string(e.child_value("id")) + "|" + e.child_value("title") + "|" + e.child_value("updated") + "|" +
           links + "\n";
}

// Checks every case three ways: against its golden text, for well-formedness alone and inside one
// feed, and by what feedparser reads from that feed.
TEST_F(serialisation, golden_entries_in_feeds_that_clients_read) {
    // Any value switches to update mode, even an empty one. The golden comparison is then skipped
    // and the file rewritten, but the xmllint and feedparser checks still run.
    bool const update = std::getenv("WEBHALL_GOLDEN_UPDATE") != nullptr;
    auto const goldens = read_goldens();
    std::string written;
    std::string feed = "<feed xmlns=\"http://www.w3.org/2005/Atom\"><id>urn:feed</id><title>t</title>"
                       "<updated>2026-01-02T03:04:05Z</updated>";
    // The first line of a reading; feedparser sets bozo to 1 when a feed is not well-formed.
    std::string expected = "bozo=0\n";
    for (auto const& c : golden_cases) {
        std::string const text = entry(c.path, c.read_only);
        written += std::string("### ") + c.name + "\n" + text + "\n";
        if (!update) {
            auto const at = goldens.find(c.name);
            // Ends the test at the first case that has no section, since the next line reads
            // through the iterator.
            ASSERT_NE(at, goldens.end()) << c.name;
            EXPECT_EQ(text, at->second) << c.name;
        }
        // An empty text is no XML document and xmllint would report it, so a case that writes
        // nothing is checked as an empty element instead.
        EXPECT_EQ(xmllint_errors(text.empty() ? "<none/>" : text), "") << c.name;
        feed += text;
        // A case without output adds no entry to the feed and so must not add a line to what is
        // expected.
        if (!text.empty()) expected += expected_reading(text);
    }
    feed += "</feed>";
    // The file is written whole, so sections of cases no longer in the table disappear. The
    // unnamed stream closes at the end of the statement.
    if (update) std::ofstream(golden_file) << written;
    EXPECT_EQ(xmllint_errors(feed), "");
    // feedparser also lists the entries of member feeds inside content,
    // and gives their self links to the outer entry: ours come in order,
    // each starting with what it says itself.
    std::string const reading = feedparser_reading(feed);
    // Both texts are walked forward once. Each wanted line must be the beginning of some later
    // line of the reading; lines in between are skipped as member entries. After one line is not
    // found the reading is used up, so all that follow fail as well and the first failure is the
    // one to look at.
    std::istringstream wanted(expected), got(reading);
    std::string want, line;
    while (std::getline(wanted, want)) {
        bool found = false;
        while (!found && std::getline(got, line)) found = line.rfind(want, 0) == 0;
        EXPECT_TRUE(found) << want << "\nin\n" << reading;
    }
}

// Covers three elements that give no entry: a type with no entry form, a loop of references, and a
// reference whose target does not exist. The last two must also leave a line in the log.
TEST_F(serialisation, what_is_left_out_and_logged) {
    EXPECT_EQ(entry("/weather", false), "");
    // A feed's writer leaves a loop of references out, with a line.
    std::ostringstream looped;
    {
        kerrow::xml::xml_ostream out(looped);
        auto const writer = std::make_shared<serialize_to_element_collection_entry_visitor>(
            d.doc, *preview, out, kerrow::net::URI("http://h/"), true, false, nullptr);
        // Has to be set before the element accepts the writer. The loop then becomes a log line
        // and an empty answer; the entity tag of the same element, tested at the end, throws
        // instead.
        writer->leave_out_loops();
        element("/p/elements/loop1")->accept(writer);
    }
    EXPECT_EQ(looped.str(), "");
    EXPECT_NE(log.text().find("Left out of the answer: The references from /p/elements/loop1 lead round a loop: "
                              "/p/elements/loop2 refers back to /p/elements/loop1."),
              std::string::npos)
        << log.text();
    // Its target /p/elements/nothing does not exist. The referred element is still an object that
    // can be visited, not a null pointer; visiting it writes nothing and logs one line.
    auto const r = std::dynamic_pointer_cast<plugin::ref_element>(element("/p/elements/rm"));
    std::ostringstream text;
    {
        kerrow::xml::xml_ostream out(text);
        r->get_referred_element()->accept(std::make_shared<serialize_to_element_collection_entry_visitor>(
            d.doc, *preview, out, kerrow::net::URI("http://h/"), true, false, nullptr));
    }
    EXPECT_EQ(text.str(), "");
    EXPECT_NE(log.text().find("Attempt to serialize null_element to element_collection_entry"), std::string::npos);
}

TEST_F(serialisation, a_preview_error_stands_in_for_the_snapshot_thumbnail) {
    // The error and a usable template are set together, to show that the error wins. Its line
    // break splits the message into two detail elements.
    preview->set_settings(preview_settings{"", "", std::string("down\nfor now"), "x{request}{payload-url}", ""});
    std::string const text = entry("/p/elements/1", false);
    EXPECT_NE(text.find("<error xmlns=\"" + std::string(kerrow::atom::syndication::ERROR_NAMESPACE) +
                        "\"><description>Could not provide thumbnail URL for this element.</description>"
                        "<detail>down</detail><detail>for now</detail></error>"),
              std::string::npos)
        << text;
    // No template for payload URLs: no thumbnail.
    preview->set_settings(preview_settings{"9", "16", std::nullopt, "", ""});
    // With the error gone and the template empty the entry is still written, just without the
    // thumbnail.
    EXPECT_EQ(entry("/p/elements/1", false).find("media:thumbnail"), std::string::npos);
}

// Text that does not parse is reported as malformed. Text that parses but whose root is not an
// entry in the Atom namespace is reported as not an atom entry, and that includes an entry element
// without a namespace.
TEST_F(serialisation, an_asset_entry_that_is_no_entry_is_a_500) {
    struct row {
        std::string asset;
        char const* error;
    };
    row const rows[] = {
        {"<entry", "Invalid video node (malformed asset entry): /p/elements/va"},
        {"", ""}, // no asset entry: a plain video entry
        {"plain text", "Invalid video node (malformed asset entry): /p/elements/va"},
        {"<feed xmlns='http://www.w3.org/2005/Atom'/>", "Invalid video node (asset entry is not atom entry): /p/elements/va"},
        {"<entry/>", "Invalid video node (asset entry is not atom entry): /p/elements/va"},
    };
    for (auto const& r : rows) {
        // Replaces the text left by the row before, so rows do not build on each other. The
        // element is created anew for each call of entry().
        tollary::trevo::treeutil::set_text_content(d.at("/p/elements/va/asset_xml"), r.asset);
        for (bool read_only : {true, false}) {
            // Stays empty when nothing is thrown, which is what the row with no asset text
            // expects.
            std::string error;
            try {
                entry("/p/elements/va", read_only);
            } catch (kerrow::http::server_error const& e) {
                error = e.message();
            }
            EXPECT_EQ(error, r.error) << r.asset;
        }
    }
}

// Additions to an asset entry go by namespace, not by prefix. The asset has bound paext to
// urn:other, so the extension namespace gets the new prefix paext0; x is already bound to the
// right namespace and is reused.
TEST_F(serialisation, asset_entries_keep_their_own_prefixes) {
    tollary::trevo::treeutil::set_text_content(
        d.at("/p/elements/va/asset_xml"),
        "<a:entry xmlns:a='http://www.w3.org/2005/Atom' xmlns:paext='urn:other' xmlns:x='" +
            std::string(kerrow::atom::syndication::PLEXO_ATOM_NAMESPACE) +
            "'><x:channel>old</x:channel><paext:loop>mine</paext:loop></a:entry>");
    // The asset already has a channel element: its text is replaced where it is, from "old" to
    // "B", and no second one is added.
    d.at("/p/elements/va")->set_attribute("channel", "B");
    std::string const text = entry("/p/elements/va", true);
    // The marks are timecodes turned into seconds: 00:00:01:00 is 1, and 00:00:03:10 is 3 + 10/25
    // = 3.4, which prints with 17 significant digits as 3.3999999999999999. The foreign paext:loop
    // is left as it was.
    EXPECT_EQ(text,
              "<a:entry xmlns:a=\"http://www.w3.org/2005/Atom\" xmlns:paext=\"urn:other\" xmlns:x=\"" +
                  std::string(kerrow::atom::syndication::PLEXO_ATOM_NAMESPACE) + "\" xmlns:paext0=\"" +
                  kerrow::atom::syndication::ATOM_EXT_NAMESPACE +
                  "\"><x:channel>B</x:channel><paext:loop>mine</paext:loop><x:valid_element>yes</x:valid_element>"
                  "<paext0:loop>true</paext0:loop><paext0:mark-in>1</paext0:mark-in>"
                  "<paext0:mark-out>3.3999999999999999</paext0:mark-out><paext0:start>0</paext0:start>"
                  "<paext0:duration>0.00</paext0:duration></a:entry>");
}

// The same video gives start 0 and duration 0.00 when asked for directly. Through the reference it
// starts at 4, from the reference's timecode 00:00:04:00, and the duration is empty because the
// reference has none.
TEST_F(serialisation, a_video_through_a_reference_takes_its_duration_and_start) {
    auto const ref = tollary::trevo::treeutil::xml_to_element(
        d.doc, R"(<ref name="rv" timecode="00:00:04:00" atomid="urn:rv" updated="2026-01-02T03:04:05Z">/p/elements/va</ref>)");
    // The new node must be in the tree before entry() is called, as that looks the element up by
    // its path.
    d.at("/p/elements")->insert_before(ref, tollary::trevo::node::null);
    std::string const text = entry("/p/elements/rv", true);
    EXPECT_NE(text.find("<paext:start>4</paext:start><paext:duration></paext:duration></entry>"), std::string::npos) << text;
}

std::string body_of(recording_reply const& rep) { return rep.body_stream.str(); }

// The status is the one sent or the one thrown. An empty type means that no content type was set,
// as with every row that ends in an exception.
struct resource_case {
    char const* path;
    bool element_data;
    int status;
    char const* type;
};

// A resource either answers through the reply or throws an error that carries the status; the rows
// cover both and compare them in one way.
TEST_F(serialisation, element_resources) {
    resource_case const rows[] = {
        {"/p/elements/1", true, 200, "application/vnd.morvane.payload+xml;type=element"},
        {"/p/elements/1", false, 200, "application/vnd.morvane.payload+xml"},
        {"/p/elements/r", false, 200, "application/vnd.morvane.payload+xml"},
        {"/p/elements/remote", true, 301, "text/html"},
        {"/p/elements/c", false, 200, "application/atom+xml;type=feed"},
        {"/p/elements/w", false, 200, "application/atom+xml;type=feed"},
        {"/p/elements/va", false, 200, "application/atom+xml;type=feed"},
        {"/p/elements/v", false, 404, ""},
        {"/p/elements/g", false, 404, ""},
        {"/p/elements/rm", false, 404, ""},
        {"/weather", false, 404, ""},
        {"/p/elements/unreadable", false, 404, ""},
        {"/p/elements/nodata", true, 500, ""},
    };
    for (auto const& r : rows) {
        // New for each row, so a status or type from an earlier row cannot pass for this one's.
        auto const rep = std::make_shared<recording_reply>();
        int status = 0;
        try {
            element(r.path)->accept(std::make_shared<serialize_to_element_resource_visitor>(
                d.doc, rep, *preview, kerrow::net::URI("http://h/"), r.element_data));
            status = rep->status_code;
        } catch (kerrow::http::client_error const& e) {
            // The code is text in the exception. The 500 for the element without data comes
            // through this catch too, so the number has to be read from the exception and not
            // assumed from its type.
            status = std::stoi(e.code());
            if (status == 404) EXPECT_EQ(e.message(), "");
            if (status == 500)
                EXPECT_EQ(e.message(), "Element was incomplete. Did not find the data node. Note that old ZARN "
                                       "elements are not supported by the REST interface.");
            // A resource must find its errors before it sends a status; once an answer has begun,
            // the caller could not turn it into an error.
            EXPECT_EQ(rep->status_code, 0) << "nothing started";
        }
        EXPECT_EQ(status, r.status) << r.path;
        EXPECT_EQ(rep->type_text, r.type) << r.path;
        // Matches both payload types, with and without type=element. The redirect is left out by
        // its status.
        if (status == 200 && std::string(r.type).find("payload") != std::string::npos) {
            EXPECT_EQ(body_of(*rep).rfind("<?xml version='1.0' encoding='UTF-8'?><payload ", 0), 0u) << body_of(*rep);
            EXPECT_EQ(xmllint_errors(body_of(*rep)), "");
        }
        if (status == 200 && std::string(r.type).find("feed") != std::string::npos) {
            EXPECT_EQ(body_of(*rep).rfind("<feed ", 0), 0u) << body_of(*rep);
            EXPECT_EQ(xmllint_errors(body_of(*rep)), "") << body_of(*rep);
            // xmllint shows that the feed is well-formed, this that a feed client accepts it as
            // well.
            std::string const reading = feedparser_reading(body_of(*rep));
            EXPECT_EQ(reading.rfind("bozo=0\n", 0), 0u) << reading;
        }
    }
}

// Looks closer at three answers from the table above: the feed of a composite, the feed of a
// videowall and the redirect to a payload elsewhere.
TEST_F(serialisation, composite_and_videowall_feeds) {
    auto const rep = std::make_shared<recording_reply>();
    element("/p/elements/c")->accept(std::make_shared<serialize_to_element_resource_visitor>(
        d.doc, rep, *preview, kerrow::net::URI("http://h/"), false));
    std::string const feed = body_of(*rep);
    EXPECT_NE(feed.find("<title>Element feed for /element_collection/p/elements/c</title>"), std::string::npos);
    EXPECT_NE(feed.find("<link href=\"http://h/element_collection/p/elements/c/\" rel=\"self\""), std::string::npos);
    EXPECT_NE(feed.find("<paext:loop>true</paext:loop>"), std::string::npos);
    EXPECT_EQ(feed.find("rel=\"edit\""), std::string::npos) << "members are read-only";
    // From the first member's timecode 00:00:02:00.
    EXPECT_NE(feed.find("<paext:start>2</paext:start>"), std::string::npos);
    EXPECT_NE(feed.find("<id>urn:clip</id>"), std::string::npos) << "a video member is its asset entry";
    // The whole reading, so there are two members in document order and no links, as read-only
    // entries have no edit link. The video shows the id and date of its asset entry, not its own
    // urn:cv and later date.
    EXPECT_EQ(feedparser_reading(feed),
              "bozo=0\nurn:ca|Untitled element|2026-01-02T03:04:05Z|\nurn:clip|Clip|2026-01-01T00:00:00Z|\n");

    auto const wall = std::make_shared<recording_reply>();
    element("/p/elements/w")->accept(std::make_shared<serialize_to_element_resource_visitor>(
        d.doc, wall, *preview, kerrow::net::URI("http://h/"), false));
    std::string const wall_feed = body_of(*wall);
    EXPECT_NE(wall_feed.find("<title>w</title>"), std::string::npos);
    // The wall has no loop attribute and is written as false, where the composite above has
    // loop="yes" and gives true.
    EXPECT_NE(wall_feed.find("<paext:loop>false</paext:loop><paext:videowall>true</paext:videowall>"),
              std::string::npos);

    auto const moved = std::make_shared<recording_reply>();
    element("/p/elements/remote")->accept(std::make_shared<serialize_to_element_resource_visitor>(
        d.doc, moved, *preview, kerrow::net::URI("http://h/"), true));
    // The payload_uri attribute is percent-encoded in the show and decoded for the location. In
    // the HTML body the ampersand is escaped once more, so the two texts differ.
    EXPECT_EQ(moved->location_text, "http://data/p?a=1&b=2");
    EXPECT_EQ(body_of(*moved), "<html><body>Resource has moved to <a href=\"http://data/p?a=1&amp;b=2\">"
                               "http://data/p?a=1&amp;b=2</a>.</body></html>");
}

// The template is the bare name "lower" and not a path from the root, so it is passed on as it
// stands and the base URI is not put before it.
TEST_F(serialisation, a_relative_master_template_gives_a_bare_model_path) {
    auto const simple = tollary::trevo::treeutil::xml_to_element(
        d.doc, R"(<element name="x" template="lower"><entry name="data"><entry name="title">t</entry></entry></element>)");
    // Added at the root, which is what makes the path /x find it.
    d.root->insert_before(simple, tollary::trevo::node::null);
    auto const g = std::dynamic_pointer_cast<plugin::graphic_element>(element("/x"));
    ASSERT_TRUE(g);
    EXPECT_EQ(model_url_for_element(*g, kerrow::net::URI("http://h/")).string(), "lower");
    std::ostringstream text;
    kerrow::http::mime_type type;
    write_payload_content(*g, text, kerrow::net::URI("http://h/"), false, type, true);
    EXPECT_NE(text.str().find("model=\"lower\""), std::string::npos) << text.str();
}

struct read_only : serialisation {
    std::shared_ptr<fake_request> request(std::string const& base) {
        return std::make_shared<fake_request>(base, base + "element_collection/p/elements/1");
    }
};

// An entry holds URLs built on the base URI, so its tag differs between two bases. The element's
// tag is made without a base and is the same for both.
TEST_F(read_only, entity_tags_and_refused_changes) {
    auto const entry_resource =
        std::make_shared<read_only_element_collection_entry_resource>(element("/p/elements/1"), preview, d.doc);
    auto const element_resource =
        std::make_shared<read_only_element_resource>(element("/p/elements/1"), preview, d.doc);
    auto const a = request("http://h/");
    auto const b = request("http://proxy/prefix/");
    EXPECT_EQ(element_resource->etag(a), element_resource->etag(b));
    EXPECT_NE(entry_resource->etag(a), entry_resource->etag(b));
    // The entry tag hashes the editable entry, not what GET sends.
    EXPECT_EQ(entry_resource->etag(a), crc32_text(entry("/p/elements/1", false, true, "http://h/")));

    auto const got = std::make_shared<recording_reply>();
    entry_resource->reply(a, got);
    EXPECT_EQ(got->status_code, 200);
    // What GET sends is the read-only form, while the tag checked above comes from the editable
    // one; a client cannot work out the tag from the body.
    EXPECT_EQ(body_of(*got), entry("/p/elements/1", true, true, "http://h/"));
    // The element tag is that of the body under no base URI.
    auto const payload = std::make_shared<recording_reply>();
    // The empty base reproduces the body that the tag is made from.
    element_resource->reply(std::make_shared<fake_request>("", "/element_collection/p/elements/1"), payload);
    EXPECT_EQ(payload->status_code, 200);
    EXPECT_EQ(element_resource->etag(a), crc32_text(body_of(*payload)));
    std::string const before = element_resource->etag(a);
    EXPECT_EQ(element_resource->etag(a), before);
    // The resource was created before this change and still gives a new tag, so it must read the
    // document on each call and not keep an earlier tag.
    tollary::trevo::treeutil::set_text_content(d.at("/p/elements/1/data/title"), "changed");
    EXPECT_NE(element_resource->etag(a), before);

    for (auto const& resource : std::vector<std::shared_ptr<kerrow::http::terminal_resource>>{entry_resource,
                                                                                               element_resource}) {
        auto const refused = std::make_shared<recording_reply>();
        auto const put = std::make_shared<fake_request>("http://h/", "http://h/x", kerrow::http::PUT);
        // The allowed methods are a set of bits. The reply is tested as well, because a resource
        // must refuse with 405 itself even if its caller did not look at them.
        EXPECT_FALSE(resource->allowed() & kerrow::http::PUT);
        resource->reply(put, refused);
        EXPECT_EQ(refused->status_code, 405);
    }
}

// The two ways to a tag treat a loop differently: the resource throws with the path of the loop,
// the free function returns an empty string.
TEST_F(read_only, a_reference_cycle_is_incomplete) {
    auto const cycle = std::make_shared<read_only_element_resource>(element("/p/elements/loop1"), preview, d.doc);
    try {
        cycle->etag(request("http://h/"));
        // Reached when nothing was thrown; it ends the test there.
        FAIL();
    } catch (kerrow::http::server_error const& e) {
        EXPECT_EQ(e.message(), "The references from /p/elements/loop1 lead round a loop: /p/elements/loop2 refers "
                               "back to /p/elements/loop1.");
    }
    EXPECT_EQ(generate_etag_hash(*element("/p/elements/loop1")), "");
}

} // namespace
