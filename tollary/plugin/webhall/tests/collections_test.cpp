// The editing interface in a real engine with curl as the client:
// posting to element collections and groups, entries, patches, the
// directory tree and show feeds; every feed read by python3-feedparser
// and xmllint.

#include "http_fixture.hpp"

#include "../../../../libraries/webhall_core/tests/element_test_support.hpp"

#include "morflib/namespaces.hpp"
#include "trevo/element_changed_multicaster.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/text.hpp"
#include "webhall_core/element_helpers.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <cctype>
#include <string>
#include <vector>

namespace {

using tollary::schedule::testing::plugin_test_host;
using webhall_test::response;
namespace tu = tollary::trevo::treeutil;

std::string const types_ns = "http://www.morvane.com/schema/plexo/types";

// The model goes into the document as the text of an entry, so its markup has to be escaped.
std::string model_escaped() { return webhall_test::escaped(webhall_test::model_xml()); }

// The settings text lands inside the handler entry, next to the port. The tree holds one case for
// each resource: the playlist p1 with a group in it, a plain group under /data/hier, a show whose
// directory entry is News.show, a directory folder that is not empty, and a directory reference
// that points at /config. No pending_element resource is mounted, which the MOS test relies on.
std::string document(std::string const& settings) {
    return "<entry><scheduler><log_level>45</log_level><handler name=\"webhall\" type=\"webhall\"><port>0</port>" +
           settings +
           "</handler></scheduler><config><webhall><root id=\"\"/>"
           "<element_collection id=\"element_collection\"/><element_resource id=\"element\"/>"
           "<hierarchy_collection id=\"hierarchy_collection\"/><ec_directory id=\"directory\"/><show id=\"show\"/>"
           "</webhall><secret name=\"keep\"/></config>"
           "<entry name=\"leaves\"><entry name=\"t1\"><entry name=\"plexo\"/></entry></entry>"
           "<entry name=\"news\"><entry name=\"lt\"><entry name=\"layers\"><selector><ref>/leaves/t1</ref></selector>"
           "</entry><entry name=\"model_xml\">" +
           model_escaped() +
           "</entry></entry></entry>"
           "<entry name=\"data\"><group name=\"hier\"><group name=\"alpha\" description=\"Alpha\"/></group></entry>"
           "<storage><playlists><playlist name=\"p1\"><elements><group name=\"folder\"/></elements></playlist>"
           "<playlist name=\"broken\"><elements/></playlist>"
           "</playlists><shows><entry name=\"guid-1\"><elements/><playlists/><mastertemplates/></entry></shows>"
           "</storage>"
           "<directory><shows><entry name=\"News.show\">/storage/shows/guid-1</entry></shows>"
           "<entry name=\"full\"><entry name=\"inner\"/></entry>"
           "<ref description=\"cfg\">/config</ref></directory></entry>";
}

using webhall_test::response;

// The title is inserted unescaped, so callers pass plain text. It comes back as
// "<value>g2</value>" in feeds, which is how tests recognise an element.
std::string payload(std::string const& title) {
    return std::string("<payload xmlns=\"") + morflib::MORF_NAMESPACE +
           "\" model=\"http://h/models/morf/news/lt\"><field name='title'><value>" + title +
           "</value></field></payload>";
}

// The category term "group" in the types namespace is what makes the entry a group. Title and
// author are the same for each call, so tests tell entries apart by id or by name.
std::string group_entry(std::string const& id) {
    return "<entry xmlns=\"http://www.w3.org/2005/Atom\"><id>" + id +
           "</id><title>G</title><updated>2026-01-01T00:00:00Z</updated><author><name>A</name></author>"
           "<category term=\"group\" scheme=\"" + types_ns + "\"/></entry>";
}

// The term is a parameter so that entries of other kinds can be posted and refused. The title
// matters here, since the directory names a folder after it.
std::string directory_entry(std::string const& id, std::string const& title, std::string const& term = "directory") {
    return "<entry xmlns=\"http://www.w3.org/2005/Atom\"><id>" + id + "</id><title>" + title +
           "</title><updated>2026-01-01T00:00:00Z</updated><author><name>Ann</name></author>"
           "<category term=\"" + term + "\" scheme=\"" + types_ns + "\"/></entry>";
}

char const payload_type[] = "application/vnd.morvane.payload+xml";

class collections : public webhall_test::webhall_fixture {
protected:
    explicit collections(std::string const& settings = "") : webhall_fixture(document(settings)) {}

    // feedparser reads it without complaint and xmllint finds it well formed.
    void expect_readable_feed(std::string const& xml) {
        EXPECT_EQ(webhall_test::xmllint_errors(xml), "") << xml;
        std::string const reading = webhall_test::feedparser_reading(xml);
        // A search with rfind from position 0 matches at the start of the text alone. Feedparser's
        // bozo flag is 0 when it met no malformed input.
        EXPECT_EQ(reading.rfind("bozo=0", 0), 0u) << reading << xml;
    }

};

std::string const playlist = "/element_collection/storage/playlists/p1";

TEST_F(collections, payload_posts_are_named_and_located) {
    auto const first = post(playlist, payload_type, payload("one"));
    EXPECT_EQ(first.status, 201) << first.head << first.body;
    // Numbering starts at 1000; the group already in the playlist does not shift it.
    EXPECT_EQ(first.header("Location"), url + "/element_collection/storage/playlists/p1/elements/1000");
    EXPECT_EQ(first.header("Content-Type"), "application/atom+xml;type=entry");
    EXPECT_EQ(webhall_test::xmllint_errors(first.body), "") << first.body;
    EXPECT_EQ(post(playlist, std::string(payload_type) + ";type=element", payload("two")).status, 201);
    EXPECT_EQ(post(playlist, payload_type, payload("three")).status, 201);
    // New elements go to the end, so the tree order is the order of posting.
    EXPECT_EQ(names("/storage/playlists/p1/elements"), (std::vector<std::string>{"folder", "1000", "1001", "1002"}));
    EXPECT_EQ(recorder->events.front(), "created /storage/playlists/p1/elements/1000");

    // A gap is filled.
    EXPECT_EQ(curl("DELETE", playlist + "/elements/1001").status, 204);
    // The number chosen is the lowest free one: with 1000 and 1002 taken and 1001 just deleted,
    // the next post becomes 1001 and not 1003.
    EXPECT_EQ(post(playlist, payload_type, payload("again")).header("Location"),
              url + "/element_collection/storage/playlists/p1/elements/1001");

    // The rows build on each other. 1000 to 1002 are taken, so "..", which cannot be a name,
    // becomes 1003. The slug "1000" is in use and gets the next free number, 1004. A slash is
    // replaced, so that a slug stays one name and does not become a path.
    struct row {
        char const* slug;
        char const* name;
    } const slugs[] = {{"news", "news"}, {"a/b", "a_SLASH_b"}, {"..", "1003"}, {"1000", "1004"}};
    for (auto const& r : slugs) {
        SCOPED_TRACE(r.slug);
        auto const named = post(playlist, payload_type, payload("s"), {std::string("Slug: ") + r.slug});
        EXPECT_EQ(named.status, 201) << named.body;
        EXPECT_EQ(named.header("Location"), url + "/element_collection/storage/playlists/p1/elements/" + r.name);
    }
}

// The rows cover a wrong content type, an empty body, unparsable content, and content that parses
// but is not allowed here. The same group entry is accepted by the hierarchy collection in a later
// test, so the 403 belongs to this collection.
TEST_F(collections, refused_posts_add_nothing) {
    struct row {
        char const* type;
        std::string body;
        int status;
        char const* message;
    } const rows[] = {
        {"application/vnd.morvane.payload+xml;type=profile", payload("x"), 415, ""},
        {payload_type, "", 400, "Missing content."},
        {payload_type, "<payload", 400, "Unable to parse payload. (XML syntax error)"},
        {"application/atom+xml;type=entry", group_entry("urn:g"), 403, "Creating group element is disallowed!"},
        {"application/vnd.morvane.mositem+xml", "<item><itemID>5</itemID><mosID>m</mosID></item>", 400,
         "Invalid MOS item!"},
        {"application/vnd.morvane.mositem+xml", "not xml", 400, "Invalid MOS item!"},
        {"application/vnd.morvane.nle+xml", "<x/>", 400, "Unsupported page type."},
        {"text/plain", "x", 415, ""},
    };
    for (auto const& r : rows) {
        SCOPED_TRACE(r.type + std::string(" ") + r.body);
        auto const answer = post(playlist, r.type, r.body);
        EXPECT_EQ(answer.status, r.status) << answer.head;
        EXPECT_EQ(answer.body, r.message);
    }
    // The tree and the event list are both checked, because an element added and taken away again
    // would leave a trace in the events alone.
    EXPECT_EQ(names("/storage/playlists/p1/elements"), std::vector<std::string>{"folder"});
    EXPECT_TRUE(recorder->events.empty());
}

TEST_F(collections, groups_take_group_entries_with_uuid_names) {
    auto const created =
        post("/hierarchy_collection/storage/playlists/p1/elements/folder/", "application/atom+xml;type=entry",
             group_entry("urn:g"));
    EXPECT_EQ(created.status, 201) << created.body;
    std::string const prefix = url + "/hierarchy_collection/storage/playlists/p1/elements/folder/";
    std::string const location = created.header("Location");
    // The name is cut off behind this prefix, so a Location of another form ends the test here.
    ASSERT_EQ(location.rfind(prefix, 0), 0u) << location;
    std::string const name = location.substr(prefix.size());
    ASSERT_EQ(name.size(), 36u) << name;
    // A UUID in text form has 36 characters, with dashes at 8, 13, 18 and 23 and hexadecimal
    // digits elsewhere.
    for (std::size_t i = 0; i < name.size(); ++i)
        EXPECT_TRUE((i == 8 || i == 13 || i == 18 || i == 23) ? name[i] == '-' : std::isxdigit(name[i]) != 0) << name;

    // A feed of entries becomes a composite group. This engine has no
    // composite handler, so the collection's filter does not show it: it
    // is stored and answered all the same.
    auto const from_feed = post(playlist, "application/atom+xml;type=feed",
                                "<feed xmlns=\"http://www.w3.org/2005/Atom\"><id>urn:f</id><title>F</title>"
                                "<updated>2026-01-01T00:00:00Z</updated>" + group_entry("urn:in") + "</feed>");
    EXPECT_EQ(from_feed.status, 201) << from_feed.body;
    // The group with the UUID name lies inside folder, so 1000 is still free in the playlist
    // itself.
    EXPECT_EQ(from_feed.header("Location"), url + "/element_collection/storage/playlists/p1/elements/1000");
    EXPECT_EQ(webhall_test::xmllint_errors(from_feed.body), "");
    EXPECT_EQ(post(playlist, "application/atom+xml;type=feed", "<feed").status, 400);

    // Entries of a group by name.
    std::string const entry = "/hierarchy_collection/storage/playlists/p1/elements/folder";
    auto const shown = curl("GET", entry);
    EXPECT_EQ(shown.status, 200) << shown.body;
    EXPECT_EQ(webhall_test::xmllint_errors(shown.body), "");
    EXPECT_EQ(curl("GET", entry, {"If-None-Match: " + shown.header("ETag")}).status, 304);
    // The type is checked before the body: "<x/>" is no entry either, but the answer speaks of the
    // content type.
    EXPECT_EQ(curl("PUT", entry, {"Content-Type: application/atom+xml;type=feed"}, "<x/>").body,
              "Invalid content type. Expected application/atom+xml, found application/atom+xml;type=feed.");
    // Drops the events of the posts above, so that the next comparison sees the deletion alone.
    recorder->events.clear();
    EXPECT_EQ(curl("DELETE", entry).status, 204);
    // Deleting a group that still holds an entry gives one event, for the group itself.
    EXPECT_EQ(recorder->events, std::vector<std::string>{"deleted /storage/playlists/p1/elements/folder"});
    EXPECT_EQ(curl("GET", entry).status, 404);
}

// An entry of a plain group by its name, without "/elements/": read
// with its tag, replaced and deleted, for a group of the document and for
// one just posted (at the Location the POST answered).
TEST_F(collections, plain_group_entries_by_name) {
    std::string const collection = "/hierarchy_collection/data/hier/";
    auto const posted = post(collection, "application/atom+xml;type=entry", group_entry("urn:team"), {"Slug: team"});
    ASSERT_EQ(posted.status, 201) << posted.body;
    EXPECT_EQ(posted.header("Location"), url + collection + "team");
    // One entry comes from the document and one from the POST above. Both go through the whole
    // sequence, and each round ends with the entry deleted, which is why the group is empty after
    // the loop.
    for (std::string const name : {"alpha", "team"}) {
        std::string const entry = collection + name;
        auto const shown = curl("GET", entry);
        ASSERT_EQ(shown.status, 200) << entry << shown.body;
        EXPECT_EQ(webhall_test::xmllint_errors(shown.body), "");
        // Without a tag the conditional request below would prove nothing, so the test stops here.
        ASSERT_FALSE(shown.header("ETag").empty()) << shown.head;
        EXPECT_EQ(curl("GET", entry, {"If-None-Match: " + shown.header("ETag")}).status, 304);
        auto const put = curl("PUT", entry, {"Content-Type: application/atom+xml;type=entry"},
                              group_entry("urn:" + name), true);
        EXPECT_EQ(put.status, 200) << entry << put.body;
        // The entry put has the title "G", yet the element is still found under its old name: a
        // PUT replaces the content and does not rename.
        EXPECT_EQ(curl("GET", entry).status, 200) << entry;
        recorder->events.clear();
        EXPECT_EQ(curl("DELETE", entry).status, 204);
        EXPECT_EQ(recorder->events, std::vector<std::string>{"deleted /data/hier/" + name});
        EXPECT_EQ(curl("GET", entry).status, 404);
        // A second deletion finds nothing and says so, instead of repeating the 204.
        EXPECT_EQ(curl("DELETE", entry).status, 404);
    }
    EXPECT_EQ(names("/data/hier"), std::vector<std::string>{});

    // A name with a blank: the Location and the feed's links carry it
    // percent-encoded, and following them finds the entry.
    auto const spaced = post(collection, "application/atom+xml;type=entry", group_entry("urn:spaced"), {"Slug: my team"});
    ASSERT_EQ(spaced.status, 201) << spaced.body;
    EXPECT_EQ(spaced.header("Location"), url + collection + "my%20team");
    EXPECT_EQ(curl("GET", collection + "my%20team").status, 200);
    auto const feed = curl("GET", collection);
    // The closing quote in the search text makes sure that the link ends with the name. The next
    // check rules out a raw blank in any link.
    EXPECT_NE(feed.body.find("/my%20team\""), std::string::npos) << feed.body;
    EXPECT_EQ(feed.body.find("/my team"), std::string::npos) << feed.body;
    expect_readable_feed(feed.body);
    EXPECT_EQ(curl("DELETE", collection + "my%20team").status, 204);
}

// The objID matches nothing in the document, so the item is accepted with 202 and not 201. An
// element is created right away under the itemID, with the description as title and summary.
TEST_F(collections, mos_item_with_unknown_target_is_pending) {
    auto const pending = post(playlist, "application/vnd.morvane.mositem+xml",
                              "<mos><item><itemID>7</itemID><mosID>m</mosID><objID>obj</objID>"
                              "<description>Late story</description></item></mos>");
    EXPECT_EQ(pending.status, 202) << pending.head << pending.body;
    EXPECT_NE(pending.body.find("<title>Late story</title>"), std::string::npos) << pending.body;
    EXPECT_NE(pending.body.find("<summary>Late story</summary>"), std::string::npos) << pending.body;
    EXPECT_EQ(webhall_test::xmllint_errors(pending.body), "");
    EXPECT_EQ(pending.header("Location"), "") << "no pending_element resource is mounted";
    EXPECT_EQ(names("/storage/playlists/p1/elements"), (std::vector<std::string>{"folder", "7"}));
    // The pending element is announced like a finished one.
    EXPECT_EQ(recorder->events, std::vector<std::string>{"created /storage/playlists/p1/elements/7"});

    // An item id names one entry, never a path.
    for (char const* id : {"a/b", ".."}) {
        auto const named = post(playlist, "application/vnd.morvane.mositem+xml",
                                std::string("<item><itemID>") + id + "</itemID><mosID>m</mosID><objID>o</objID></item>");
        EXPECT_EQ(named.status, 202) << named.body;
    }
    // The ids follow the rules for slugs: the slash is replaced, and ".." falls back to a number.
    // That number is 1000, since the element named 7 does not count towards the numbering.
    EXPECT_EQ(names("/storage/playlists/p1/elements"), (std::vector<std::string>{"folder", "7", "a_SLASH_b", "1000"}));
}

TEST_F(collections, entries_have_tags_and_go_once) {
    ASSERT_EQ(post(playlist, payload_type, payload("one")).status, 201);
    std::string const entry = playlist + "/elements/1000";
    // Two reads without a change in between have to agree on the tag; otherwise If-None-Match
    // could not give a 304.
    auto const a = curl("GET", entry);
    auto const b = curl("GET", entry);
    EXPECT_EQ(a.status, 200);
    EXPECT_FALSE(a.header("ETag").empty()) << a.head;
    EXPECT_EQ(a.header("ETag"), b.header("ETag"));
    EXPECT_EQ(webhall_test::xmllint_errors(a.body), "") << a.body;
    EXPECT_EQ(curl("GET", entry, {"If-None-Match: " + a.header("ETag")}).status, 304);
    // The element's own representation through the collection.
    auto const data = curl("GET", entry + "/");
    // With a trailing slash the same path answers with the element's data instead of its Atom
    // entry.
    EXPECT_EQ(data.status, 200) << data.body;
    EXPECT_EQ(curl("GET", "/element/storage/playlists/p1/elements/1000").status, 200);
    // The element resource serves elements; a playlist is none, although the path exists.
    EXPECT_EQ(curl("GET", "/element/storage/playlists/p1").status, 404);
    // A wrong type is a 415. With the right type the body is read, and "<x/>" is no Atom entry,
    // hence the 400 on the next line.
    EXPECT_EQ(curl("PUT", entry, {"Content-Type: application/xml"}, "<x/>").status, 415);
    EXPECT_EQ(curl("PUT", entry, {"Content-Type: application/atom+xml"}, "<x/>").status, 400);

    recorder->events.clear();
    EXPECT_EQ(curl("DELETE", entry).status, 204);
    EXPECT_EQ(recorder->events, std::vector<std::string>{"deleted /storage/playlists/p1/elements/1000"});
    auto const again = curl("DELETE", entry);
    // The second deletion names the tree path, not the URL.
    EXPECT_EQ(again.status, 404);
    EXPECT_EQ(again.body, "Requested path (/storage/playlists/p1/elements/1000) not found.\n");
    EXPECT_EQ(curl("GET", playlist + "/elements/folder").status, 404) << "a group is no runnable element";
    // Nor does a DELETE of it, in either form, answer a removal it did not make.
    for (char const* form : {"", "/"}) EXPECT_EQ(curl("DELETE", playlist + "/elements/folder" + form).status, 404) << form;
    // The group has survived both refused deletions.
    EXPECT_EQ(names("/storage/playlists/p1/elements"), std::vector<std::string>{"folder"});
}

// A proxy's proto that is no scheme is ignored: the request and its links
// stay as they were.
TEST_F(collections, a_forwarded_proto_that_is_no_scheme_changes_nothing) {
    // The answer without any proxy header is the yardstick for the loop.
    auto const plain = curl("GET", playlist);
    ASSERT_EQ(plain.status, 200) << plain.body;
    for (char const* proto : {"X-Forwarded-Proto: http://", "Forwarded: proto=\"a b\""}) {
        auto const forwarded = curl("GET", playlist, {proto});
        EXPECT_EQ(forwarded.status, 200) << proto << forwarded.body;
        // Comparing whole bodies covers every link in the feed at once.
        EXPECT_EQ(forwarded.body, plain.body) << proto;
    }
    // With https the links no longer start with the server's http address, so that address must
    // not occur at all.
    EXPECT_EQ(curl("GET", playlist, {"X-Forwarded-Proto: https"}).body.find(url), std::string::npos)
        << "a real scheme still counts";
}

TEST_F(collections, collection_feed_and_form) {
    for (char const* t : {"g1", "g2", "g3"})
        ASSERT_EQ(post(playlist, payload_type, payload(t)).status, 201);
    auto const feed = curl("GET", playlist);
    EXPECT_EQ(feed.status, 200);
    EXPECT_EQ(feed.header("Content-Type"), "application/atom+xml;type=feed");
    expect_readable_feed(feed.body);
    // The title contains the path requested, not the tree path.
    EXPECT_NE(feed.body.find("<title>Element feed for /element_collection/storage/playlists/p1</title>"),
              std::string::npos)
        << feed.body;
    auto const slashed = curl("GET", playlist + "/");
    EXPECT_EQ(slashed.status, 200);
    EXPECT_EQ(slashed.header("Content-Type"), "application/atom+xml;type=feed");

    // Counts start tags. The blank in "<entry " requires a tag with attributes, and stepping on by
    // one from each hit keeps the search moving.
    auto count_entries = [](std::string const& body) {
        std::size_t n = 0;
        for (std::size_t at = body.find("<entry "); at != std::string::npos; at = body.find("<entry ", at + 1))
            ++n;
        return n;
    };
    EXPECT_EQ(count_entries(feed.body), 3u);
    // A category parameter without a value is still a filter and matches nothing; it does not mean
    // that all entries are shown.
    EXPECT_EQ(count_entries(curl("GET", playlist + "?category=").body), 0u);
    EXPECT_EQ(count_entries(curl("GET", playlist + "?category=news").body), 0u);
    // Changes the element in the running engine, the way another client would. The two blanks
    // between the keywords check that the list is split into words and not compared as one text.
    host.with_document([&](auto const&) {
        tu::get_entry(host.document().as_node(), "/storage/playlists/p1/elements/1001")
            ->set_attribute("keywords", "sport  news");
        return 0;
    });
    std::string const news = curl("GET", playlist + "?category=news").body;
    // 1001 is the second post, so the one entry left has to hold g2.
    EXPECT_EQ(count_entries(news), 1u);
    EXPECT_NE(news.find("<value>g2</value>"), std::string::npos) << news;

    // The link in the page repeats the query: the ampersand is escaped for XML, and the
    // percent-encoded quote and angle bracket stay encoded, so they cannot end the attribute.
    auto const form = curl("GET", playlist + "?form=yes&x=%22%3C");
    EXPECT_EQ(form.status, 200);
    EXPECT_EQ(form.header("Content-Type"), "application/xhtml+xml");
    EXPECT_NE(form.body.find("<title>Tollary Demo</title>"), std::string::npos);
    EXPECT_NE(form.body.find("<link href=\"" + url + playlist + "?form=yes&amp;x=%22%3C\""), std::string::npos)
        << form.body;
    // The value is compared case-sensitively; "YES" gives the ordinary feed.
    EXPECT_EQ(curl("GET", playlist + "?form=YES").header("Content-Type"), "application/atom+xml;type=feed");
    EXPECT_EQ(curl("GET", "/element_collection/storage/nothing").status, 404);
}

class limited_collections : public collections {
protected:
    // The setting reaches the handler entry through the document text, so the engine reads it at
    // start-up like a real configuration.
    limited_collections() : collections("<maximum_inline_content>2</maximum_inline_content>") {}
};

TEST_F(limited_collections, a_limit_of_two_inlines_two) {
    for (char const* t : {"g1", "g2", "g3"})
        ASSERT_EQ(post(playlist, payload_type, payload(t)).status, 201);
    std::string const feed = curl("GET", playlist).body;
    expect_readable_feed(feed);
    // The limit counts elements in feed order: of three posts the first two carry their payload,
    // and the third does not. The feed has to stay readable with both kinds of entry in it.
    EXPECT_NE(feed.find("<value>g1</value>"), std::string::npos) << feed;
    EXPECT_NE(feed.find("<value>g2</value>"), std::string::npos);
    EXPECT_EQ(feed.find("<value>g3</value>"), std::string::npos);
}

// The destination is inserted as markup, for example "<top/>" or "<bottom/>", while the id is the
// URL of the entry to move.
std::string reorder(std::string const& id, std::string const& where) {
    return "<reorder xmlns=\"http://www.morvane.com/schema/2018/atom-patch\"><entries><url>" + id +
           "</url></entries><destination>" + where + "</destination></reorder>";
}

TEST_F(collections, patches_reorder_and_insert) {
    for (char const* t : {"g1", "g2"})
        ASSERT_EQ(post(playlist, payload_type, payload(t)).status, 201);
    std::string const group = "/hierarchy_collection/storage/playlists/p1/";
    std::string const reorder_type = "Content-Type: application/vnd.morvane.atom-reorder+xml";
    // The host h is not the address of this server, and the element is found all the same: the
    // path decides.
    std::string const first = "http://h/element_collection/storage/playlists/p1/elements/1001";
    recorder->events.clear();
    auto const moved = curl("PATCH", group, {reorder_type}, reorder(first, "<top/>"));
    EXPECT_EQ(moved.status, 204) << moved.body;
    // The starting order is folder, 1000, 1001. Moving 1001 to the top puts it before the group as
    // well.
    EXPECT_EQ(names("/storage/playlists/p1/elements"), (std::vector<std::string>{"1001", "folder", "1000"}));
    // The preference stands second in the list and has blanks around its equals sign; it has to be
    // recognised nevertheless.
    auto const shown = curl("PATCH", group, {reorder_type, "Prefer: respond-async, return = representation"},
                            reorder(first, "<bottom/>"));
    EXPECT_EQ(shown.status, 200) << shown.body;
    EXPECT_EQ(shown.header("Location"), url + group);
    expect_readable_feed(shown.body);
    EXPECT_EQ(shown.body, curl("GET", group).body) << "the answer is the group's feed as a GET gives it";
    EXPECT_EQ(names("/storage/playlists/p1/elements"), (std::vector<std::string>{"folder", "1000", "1001"}));
    // 1001 is already last, so the move is no change. The answer is then 204, although a
    // representation was asked for.
    EXPECT_EQ(curl("PATCH", group, {reorder_type, "Prefer: return=representation"}, reorder(first, "<bottom/>")).status,
              204)
        << "nothing changed";
    auto const twice = curl("PATCH", group, {reorder_type},
                            "<reorder xmlns=\"http://www.morvane.com/schema/2018/atom-patch\"><entries><url>" +
                                first + "</url><url>" + first +
                                "</url></entries><destination><top/></destination></reorder>");
    EXPECT_EQ(twice.status, 400);
    // The message repeats the URL as the client sent it.
    EXPECT_EQ(twice.body, "Duplicated source entries is not allowed. Please check duplicated url of " + first);
    auto const unreadable = curl("PATCH", group, {reorder_type}, "<reorder");
    EXPECT_EQ(unreadable.status, 400);
    EXPECT_FALSE(unreadable.body.empty());
    // Neither the moves nor the refused requests were recorded: a reorder does not look like a
    // deletion followed by a creation.
    EXPECT_TRUE(recorder->events.empty());

    auto const inserted = curl("PATCH", group, {"Content-Type: application/vnd.morvane.atom-insert+xml"},
                               "<insert xmlns=\"http://www.morvane.com/schema/2018/atom-patch\"><entries>" +
                                   group_entry("urn:new") + "</entries><destination><top/></destination></insert>");
    EXPECT_EQ(inserted.status, 201) << inserted.body;
    // The three elements from before plus the inserted group, which the next check finds at the
    // top.
    EXPECT_EQ(names("/storage/playlists/p1/elements").size(), 4u);
    EXPECT_EQ(names("/storage/playlists/p1/elements").front().size(), 36u) << "a group gets a UUID name";
    auto const other = curl("PATCH", group, {"Content-Type: application/json"}, "{}");
    EXPECT_EQ(other.status, 415);
    EXPECT_EQ(other.body, "We expected mime-type: \"application/vnd.morvane.atom-reorder+xml\" or "
                          "\"application/vnd.morvane.atom-insert+xml\".");

    auto const feed = curl("GET", group);
    EXPECT_EQ(feed.status, 200);
    // Only the start of the header is compared, so further types may follow.
    EXPECT_EQ(feed.header("Accept-Patch").rfind("application/vnd.morvane.atom-reorder+xml;src-ident=any", 0), 0u);
    expect_readable_feed(feed.body);
    EXPECT_EQ(curl("GET", group, {"If-None-Match: " + feed.header("ETag")}).status, 304);
    // The tag is the CRC of the text sent (written in pieces, checksummed
    // in pieces); a stale one is a full answer, or a refused change.
    EXPECT_EQ(feed.header("ETag"), "\"" + tollary::plugin::webhall::crc32_text(feed.body) + "_\"");
    // "1_" has the form of a tag but belongs to no state of this feed.
    auto const stale = curl("GET", group, {"If-None-Match: \"1_\""});
    EXPECT_EQ(stale.status, 200);
    EXPECT_EQ(stale.body, feed.body);
    // 1001 is last at this point, so carrying out the move would show in the next check. The same
    // request with the current tag then goes through.
    EXPECT_EQ(curl("PATCH", group, {reorder_type, "If-Match: \"1_\""}, reorder(first, "<top/>")).status, 412);
    EXPECT_EQ(names("/storage/playlists/p1/elements").back(), "1001") << "refused: nothing moved";
    EXPECT_EQ(curl("PATCH", group, {reorder_type, "If-Match: " + feed.header("ETag")}, reorder(first, "<top/>")).status,
              204);
    EXPECT_EQ(names("/storage/playlists/p1/elements").front(), "1001");
    auto const options = curl("OPTIONS", group);
    // OPTIONS describes the resource and not its content: it lists the patch types but has no tag.
    EXPECT_TRUE(options.header("ETag").empty());
    EXPECT_EQ(options.status, 200);
    EXPECT_FALSE(options.header("Accept-Patch").empty());
    EXPECT_NE(options.header("allow").find("PATCH"), std::string::npos) << options.head;
}

TEST_F(collections, directory_folders_and_playlists) {
    auto const root = curl("GET", "/directory/");
    EXPECT_EQ(root.status, 200) << root.body;
    expect_readable_feed(root.body);

    // The folder takes its name from the title; no Slug is sent.
    auto const folder = post("/directory/", "application/atom+xml;type=entry", directory_entry("urn:f1", "Folder"));
    EXPECT_EQ(folder.status, 201) << folder.body;
    EXPECT_EQ(folder.header("Location"), url + "/directory/Folder");
    EXPECT_EQ(webhall_test::xmllint_errors(folder.body), "");
    // The id decides whether an entry exists already: "urn:f1" under the new title "Other" is
    // still refused.
    auto const again = post("/directory/", "application/atom+xml;type=entry", directory_entry("urn:f1", "Other"));
    EXPECT_EQ(again.status, 400);
    EXPECT_EQ(again.body, "Entry already exists, please use PUT to update it.");

    // The rows differ in what is wrong: no body, a known kind that cannot be created here, an
    // unknown kind, an entry without its required parts, and a title that would lead out of the
    // directory.
    struct row {
        std::string body;
        int status;
        std::string message;
    } const refused[] = {
        {"", 400, "Missing content."},
        {directory_entry("urn:x", "X", "elements"), 501, "Not implemented."},
        {directory_entry("urn:y", "Y", "other"), 400, "Unknown entry type. Please categorize the entry."},
        {"<entry xmlns=\"http://www.w3.org/2005/Atom\"><title>T</title></entry>", 400,
         "Failed to parse XML:\n"},
        {directory_entry("urn:z", "..", "directory"), 400, "The title \"..\" cannot name a directory."},
    };
    for (auto const& r : refused) {
        SCOPED_TRACE(r.body);
        auto const answer = post("/directory/", "application/atom+xml;type=entry", r.body);
        EXPECT_EQ(answer.status, r.status);
        // Compares the beginning alone, since the parser adds its own details after "Failed to
        // parse XML:".
        EXPECT_EQ(answer.body.substr(0, r.message.size()), r.message);
    }

    std::string const playlist_type = "application/vnd.morvane.payload+xml;type=playlist";
    // For a playlist the name comes from the Slug header, so its absence is an error and no
    // default is used.
    auto const no_slug = post("/directory/Folder/", playlist_type, "x");
    EXPECT_EQ(no_slug.status, 400);
    EXPECT_EQ(no_slug.body, "Missing Slug header");
    auto const made = post("/directory/Folder/", playlist_type, "x", {"Slug: Late news"});
    EXPECT_EQ(made.status, 201) << made.body;
    // The new entry is a reference named "ref"; the slug becomes its title. The playlist itself is
    // stored under /storage/playlists.
    EXPECT_EQ(made.header("Location"), url + "/directory/Folder/ref");
    EXPECT_NE(made.body.find("<title>Late news</title>"), std::string::npos) << made.body;
    // p1, broken and the one just made.
    EXPECT_EQ(names("/storage/playlists").size(), 3u);
    auto const feed = curl("GET", "/directory/Folder/");
    expect_readable_feed(feed.body);
    EXPECT_NE(webhall_test::feedparser_reading(feed.body).find("|Late news|"), std::string::npos) << feed.body;
    EXPECT_EQ(post("/directory/", "text/plain", "x").status, 415);

    // Deleting the reference removes its playlist.
    EXPECT_EQ(curl("DELETE", "/directory/Folder").status, 412);
    // The folder was refused with 412 while it held this reference. Once the reference is gone,
    // together with its playlist, the same request succeeds below.
    EXPECT_EQ(curl("DELETE", "/directory/Folder/ref").status, 204);
    EXPECT_EQ(names("/storage/playlists"), (std::vector<std::string>{"p1", "broken"}));
    EXPECT_EQ(curl("DELETE", "/directory/Folder").status, 204);
    // This folder comes from the document and is not empty either; its child has to be there
    // afterwards.
    EXPECT_EQ(curl("DELETE", "/directory/full").status, 412);
    EXPECT_EQ(names("/directory/full"), std::vector<std::string>{"inner"});
}

TEST_F(collections, directory_deletes_stay_in_the_directory) {
    // The whole document as text, so that any change made by the refused requests shows.
    std::string const before = host.xml("/");
    auto const config = curl("DELETE", "/directory/scheduler/..");
    EXPECT_EQ(config.status, 403) << config.body;
    EXPECT_EQ(curl("DELETE", "/directory/config/keep").status, 403);
    // This reference points at /config. Deleting a reference also deletes its target, so the
    // request is refused and the reference stays as well.
    auto const ref = curl("DELETE", "/directory/ref");
    EXPECT_EQ(ref.status, 403) << ref.body;
    EXPECT_EQ(host.xml("/"), before);
    // The fallback still reads any path, and playlists in the store go.
    EXPECT_EQ(curl("GET", "/directory/storage/playlists/p1").status, 200);
    EXPECT_EQ(curl("GET", "/directory/storage/playlists/p1/").status, 404);
    // A playlist may be deleted through its storage path, without a reference in the directory.
    EXPECT_EQ(curl("DELETE", "/directory/storage/playlists/p1").status, 204);
    EXPECT_EQ(names("/storage/playlists"), std::vector<std::string>{"broken"});
}

// The fallback reads any tree path as a directory; posting or putting
// through it must not plant entries in the configuration or the engine's
// settings.
TEST_F(collections, directory_writes_stay_in_the_directory) {
    // The configuration, the engine's own settings and an ordinary part of the tree: all three can
    // be read through the fallback, and none may be written.
    std::vector<std::string> const paths = {"/directory/config/webhall/", "/directory/scheduler/", "/directory/leaves/t1/"};
    // Reading gives the entries their ids and times once, so it comes first.
    for (auto const& path : paths)
        EXPECT_EQ(curl("GET", path).status, 200) << path;
    // Taken after the reads, because the ids they add would otherwise look like a change made by
    // the writes.
    std::string const before = host.xml("/");
    for (auto const& path : paths) {
        // Each path is tried with the three ways to write: a new playlist, a new folder and a
        // replacement.
        auto const playlist = post(path, "application/vnd.morvane.payload+xml;type=playlist", "x", {"Slug: p"});
        EXPECT_EQ(playlist.status, 403) << path << playlist.body;
        auto const folder = post(path, "application/atom+xml;type=entry", directory_entry("urn:x", "X"));
        EXPECT_EQ(folder.status, 403) << path << folder.body;
        EXPECT_EQ(curl("PUT", path, {"Content-Type: application/atom+xml;type=entry"}, directory_entry("urn:x", "X"),
                       true)
                      .status,
                  403)
            << path;
    }
    EXPECT_EQ(host.xml("/"), before);
    // The directory tree itself still takes both.
    EXPECT_EQ(post("/directory/", "application/vnd.morvane.payload+xml;type=playlist", "x", {"Slug: p"}).status, 201);
    // An existing folder below the directory root accepts entries too, so the refusals above
    // depend on the place and not on the kind of request.
    EXPECT_EQ(post("/directory/full/", "application/atom+xml;type=entry", directory_entry("urn:y", "Y")).status, 201);
}

TEST_F(collections, show_feed) {
    auto const directory = curl("GET", "/directory/shows/");
    expect_readable_feed(directory.body);
    auto const first = curl("GET", "/show/guid-1");
    EXPECT_EQ(first.status, 200) << first.body;
    expect_readable_feed(first.body);
    // "News" comes from the directory entry News.show, whose text is the path of this show; the
    // ending ".show" is dropped.
    for (char const* title : {"<title>News elements</title>", "<title>News playlists</title>",
                              "<title>News templates</title>"})
        EXPECT_NE(first.body.find(title), std::string::npos) << first.body;
    // Collects the ids in document order. The opening tag stays part of each text, which does no
    // harm, as the lists are compared with each other and counted.
    auto ids = [](std::string const& body) {
        std::vector<std::string> out;
        for (std::size_t at = body.find("<id>"); at != std::string::npos; at = body.find("<id>", at + 1))
            out.push_back(body.substr(at, body.find("</id>", at) - at));
        return out;
    };
    auto const second = curl("GET", "/show/guid-1/");
    EXPECT_EQ(second.status, 200);
    EXPECT_EQ(ids(second.body), ids(first.body)) << "ids are kept";
    // One id for the feed itself and one for each of the three entries.
    EXPECT_EQ(ids(first.body).size(), 4u);
    auto const two = curl("GET", "/show/x/guid-1");
    // The path after /show/ is taken as a whole; a valid GUID in its last part is not enough.
    EXPECT_EQ(two.status, 404);
    EXPECT_EQ(two.body, "Requested path (/x/guid-1) not found.\n");
    EXPECT_EQ(curl("GET", "/show/nothing").status, 404);
}

// Among many shows the feed is the first directory entry's whose text ends
// with the GUID, also after another client changed the directory between
// two requests: a show added, one removed, a text changed, one moved
// before another of the same end, the whole folder replaced.
TEST_F(collections, show_feeds_among_many_shows_follow_the_directory) {
    // Looks the folder up anew for each change, because the last step replaces it and a node kept
    // from before would no longer be in the document.
    auto const with = [&](std::function<void(tollary::trevo::node const&)> const& change) {
        host.with_document([&](auto const&) {
            change(tu::get_entry(host.document().as_node(), "/directory/shows"));
            return 0;
        });
    };
    // Inserting before an empty node appends, so entries made this way stand behind the existing
    // ones. The parent is a parameter, so a folder that is not yet in the document can be filled
    // as well.
    auto const entry = [&](tollary::trevo::node const& shows, std::string const& name, std::string const& text) {
        tollary::trevo::node const e = host.document()->create_element("entry");
        e->set_attribute("name", name);
        tu::set_text_content(e, text);
        shows->insert_before(e, tollary::trevo::node());
        return e;
    };
    // Gives some shows a place in storage. The name other-g77 ends with g77, which makes the order
    // of the directory entries decide later. gnew is stored as well but has no directory entry
    // yet.
    host.with_document([&](auto const& root) {
        for (char const* g : {"g5", "g7", "g77", "gnew", "other-g77"})
            tu::acquire_entry(root, std::string("/storage/shows/") + g + "/elements");
        return 0;
    });
    // The entries S0.show to S2999.show refer to g0 to g2999 in rising order, so the first match
    // for an ending is the one with the lowest number.
    with([&](tollary::trevo::node const& shows) {
        for (int k = 0; k < 3000; ++k) entry(shows, "S" + std::to_string(k) + ".show", "/storage/shows/g" + std::to_string(k));
    });
    // The show whose feed it is, by its elements' entry ("" for a 404).
    auto const shown = [&](std::string const& guid) -> std::string {
        auto const r = curl("GET", "/show/" + guid);
        if (r.status == 404) return "";
        EXPECT_EQ(r.status, 200) << r.body;
        // The show's name stands in the title "<name> elements". The search finds the end of that
        // title, goes back to the nearest "<title>" and skips its seven characters.
        std::size_t const at = r.body.find(" elements</title>");
        // Returns the body with a prefix that equals no expected name, so the failure message
        // shows what was sent.
        if (at == std::string::npos) return "(no elements) " + r.body;
        std::size_t const from = r.body.rfind("<title>", at) + 7;
        return r.body.substr(from, at - from);
    };
    // The steps are cumulative: each changes the folder as the previous one left it. In the first,
    // "7" leads to S7, because g7 is the first text with that ending, ahead of g17 and g77, while
    // gnew is a 404 for lack of a directory entry.
    struct step {
        char const* what;
        std::function<void(tollary::trevo::node const&)> change;
        std::vector<std::pair<char const*, char const*>> shows; // GUID, show ("" none)
    } const steps[] = {
        {"as made", [](auto const&) {}, {{"g5", "S5"}, {"g77", "S77"}, {"7", "S7"}, {"gnew", ""}, {"none", ""}}},
        {"a show added", [&](auto const& shows) { entry(shows, "New.show", "/storage/shows/gnew"); },
         {{"gnew", "New"}, {"g5", "S5"}}},
        {"a show removed", [&](auto const& shows) { shows->remove_child(tollary::trevo::node(shows->child("S5.show"))); },
         {{"g5", ""}, {"gnew", "New"}}},
        {"a text changed",
         [&](auto const& shows) { tu::set_text_content(tollary::trevo::node(shows->child("S9.show")), "/storage/shows/g5"); },
         {{"g5", "S9"}, {"g9", ""}}},
        {"a show of the same end moved first",
         [&](auto const& shows) {
             // Appended first and then moved to the front. Its text also ends with g77, so from
             // now on it comes before S77 and wins for that GUID.
             tollary::trevo::node const other = entry(shows, "Other.show", "/storage/shows/other-g77");
             shows->insert_before(other, shows->first_child());
         },
         {{"g77", "Other"}, {"other-g77", "Other"}}},
        {"the folder replaced",
         [&](auto const& shows) {
             // The new folder is filled before it takes the old one's place. The GUIDs g5 and gnew
             // lose their entries with the old folder, although their storage still exists.
             tollary::trevo::node const fresh = host.document()->create_element("shows");
             entry(fresh, "Only.show", "/storage/shows/g77");
             shows->parent()->replace_child(shows, fresh);
         },
         {{"g77", "Only"}, {"gnew", ""}, {"g5", ""}}},
    };
    // The requests follow directly after the change, so an answer based on the earlier state of
    // the folder would fail the comparison.
    for (auto const& s : steps) {
        with(s.change);
        for (auto const& [guid, show] : s.shows) EXPECT_EQ(shown(guid), show) << s.what << " " << guid;
    }
}

} // namespace
