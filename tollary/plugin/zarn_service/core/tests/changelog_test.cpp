// Changelog entries, pages and the assembly of a feed from pages.

#include "zarn_feed/changelog.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace tollary::plugin::quenby;

std::string const atom = "http://www.w3.org/2005/Atom";
std::string const change_ns = "http://www.morvane.com/schema/quenby/changelogentry";

std::string entry_text(std::string const& id, std::string const& change_body) {
    return "<entry xmlns=\"" + atom + "\"><id>" + id + "</id><content type=\"application/xml\"><change xmlns=\"" +
           change_ns + "\">" + change_body + "</change></content></entry>";
}

std::string error_of(std::string const& text, bool page) {
    try {
        if (page)
            parse_changelog_feed_page(text);
        else
            parse_changelog_entry(text);
    } catch (changelog_parse_error const& e) {
        return e.what();
    }
    return "(no error)";
}

TEST(changelog_entry, reads_a_whole_change) {
    auto e = parse_changelog_entry(entry_text(
        "urn:c:1", "<id>17</id><operation>delete</operation><resource>element</resource>"
                   "<quenbydbid>42</quenbydbid><uri>http://q:8080/elements/42</uri>"));
    EXPECT_EQ(e->id, "urn:c:1");
    EXPECT_EQ(e->operation, operation_delete);
    EXPECT_EQ(e->resource, "element");
    EXPECT_EQ(e->quenbydbid, "42");
    EXPECT_EQ(e->change_id, "17");
    EXPECT_EQ(e->uri.host, "q");
    EXPECT_EQ(e->uri.port, 8080);
    EXPECT_EQ(e->uri.path, "/elements/42");
}

TEST(changelog_entry, table) {
    struct row {
        char const* what;
        std::string text;
        std::string id;
        std::int32_t operation;
        std::string resource;
    } const rows[] = {
        // Short documents are shown whole, longer ones by their first 200
        // characters; the length follows in both.
        {"content with only text", "<entry xmlns=\"" + atom + "\"><id>a</id><content>just text</content></entry>",
         "a", operation_none, ""},
        {"Insert with a capital letter", entry_text("a", "<operation>Insert</operation>"), "a", operation_none, ""},
        {"insert", entry_text("a", "<operation>insert</operation>"), "a", operation_insert, ""},
        {"update", entry_text("a", "<operation>update</operation>"), "a", operation_update, ""},
        {"an unknown operation after a known one leaves it",
         entry_text("a", "<operation>update</operation><operation>rename</operation>"), "a", operation_update, ""},
        {"the later element wins", entry_text("a", "<resource>one</resource><resource>two</resource>"), "a",
         operation_none, "two"},
        {"prefixes do not matter",
         "<a:entry xmlns:a=\"" + atom + "\"><a:id>p</a:id><a:content><c:change xmlns:c=\"" + change_ns +
             "\"><c:resource>r</c:resource></c:change></a:content></a:entry>",
         "p", operation_none, "r"},
        {"change elements in another namespace are ignored",
         entry_text("a", "<resource xmlns=\"urn:other\">x</resource>"), "a", operation_none, ""},
        {"change not first in content",
         "<entry xmlns=\"" + atom + "\"><id>a</id><content><x/><change xmlns=\"" + change_ns +
             "\"><resource>r</resource></change></content></entry>",
         "a", operation_none, ""},
        {"a CDATA text", entry_text("a", "<resource><![CDATA[c<d]]></resource>"), "a", operation_none, "c<d"},
        {"an id without text", "<entry xmlns=\"" + atom + "\"><id/></entry>", "", operation_none, ""},
        {"a root in another namespace", "<entry><id>a</id></entry>", "", operation_none, ""},
        {"a feed given to the entry parser", "<feed xmlns=\"" + atom + "\"><id>a</id></feed>", "", operation_none,
         ""},
    };
    for (auto const& r : rows) {
        auto e = parse_changelog_entry(r.text);
        EXPECT_EQ(e->id, r.id) << r.what;
        EXPECT_EQ(e->operation, r.operation) << r.what;
        EXPECT_EQ(e->resource, r.resource) << r.what;
    }
}

TEST(changelog_parse_error, messages) {
    std::string bad_uri = entry_text("a", "<uri>http://q:8x/e</uri>");
    std::string bad_next = "<feed xmlns=\"" + atom + "\"><link rel=\"next\" href=\"http://q:x/2\"/></feed>";
    std::string bad_monitor = "<feed xmlns=\"" + atom + "\"><link rel=\"monitor\" href=\"stomp://q:-1/\"/></feed>";
    std::string bad_in_page = "<feed xmlns=\"" + atom + "\">" + bad_uri + "</feed>";
    // A page of many entries behind its bad link: the line shows its head.
    std::string big_page = "<feed xmlns=\"" + atom + "\"><link rel=\"next\" href=\"http://q:x/2\"/>";
    for (int i = 0; i < 200; ++i) big_page += entry_text(std::to_string(i), "<title>t</title>");
    big_page += "</feed>";
    // 200 characters end inside the title's two-byte letters; none is cut.
    std::string const head = "<feed xmlns=\"" + atom + "\"><link rel=\"next\" href=\"http://q:x/2\"/><title>";
    std::string letters;
    for (int i = 0; i < 300; ++i) letters += "\xC3\xA9";
    std::string wide_page = head + letters + "</title></feed>";
    std::string wide_head = head;
    for (std::size_t i = head.size(); i < 200; ++i) wide_head += "\xC3\xA9";
    struct row {
        char const* what;
        std::string text;
        bool page;
        std::string message;
    } const rows[] = {
        {"a uri with a bad port", bad_uri, false,
         "Found invalid uri for entry: " + bad_uri.substr(0, 200) + "... (" + std::to_string(bad_uri.size()) +
             " bytes) (Invalid port number from http://q:8x/e.)"},
        {"a next link with a bad port", bad_next, true,
         "Found invalid uri for feed: " + bad_next + " (" + std::to_string(bad_next.size()) +
             " bytes) (Invalid port number from http://q:x/2.)"},
        {"a monitor link with a bad port", bad_monitor, true,
         "Found invalid uri for feed: " + bad_monitor + " (" + std::to_string(bad_monitor.size()) +
             " bytes) (Invalid port number from stomp://q:-1/.)"},
        {"an entry in a page with a bad uri", bad_in_page, true,
         "Found invalid uri for feed: " + bad_in_page.substr(0, 200) + "... (" + std::to_string(bad_in_page.size()) +
             " bytes) (Invalid port number from http://q:8x/e.)"},
        {"a long page with a bad port", big_page, true,
         "Found invalid uri for feed: " + big_page.substr(0, 200) + "... (" + std::to_string(big_page.size()) +
             " bytes) (Invalid port number from http://q:x/2.)"},
        {"a long page of two-byte letters", wide_page, true,
         "Found invalid uri for feed: " + wide_head + "... (" + std::to_string(wide_page.size()) +
             " bytes) (Invalid port number from http://q:x/2.)"},
        {"a page that is no XML", "<feed><entry></feed>", true,
         "Internal warnings of parsing changelog feed: Start-end tags mismatch near 15"},
        {"an entry that is no XML", "not xml", false,
         "Internal warnings of parsing changelog entry: No document element found near 7"},
        {"an empty page", "", true, "Internal warnings of parsing changelog feed: No document element found near 0"},
    };
    for (auto const& r : rows) EXPECT_EQ(error_of(r.text, r.page), r.message) << r.what;
}

TEST(changelog_feed_page, reads_links_and_entries_in_order) {
    auto page = parse_changelog_feed_page(
        "<feed xmlns=\"" + atom + "\"><id>f</id><link rel=\"self\" href=\"http://q/self\"/>"
        "<link rel=\"next\" href=\"http://q/changelog?page=2\"/>"
        "<link rel=\"monitor\" href=\"stomp://q:61613/?destination=/topic/c\"/>" +
        entry_text("3", "<quenbydbid>c</quenbydbid>") + entry_text("2", "") + entry_text("1", "") + "</feed>");
    EXPECT_EQ(page->next.string(), "http://q/changelog?page=2");
    EXPECT_EQ(page->monitor.string(), "stomp://q:61613/?destination=/topic/c");
    ASSERT_EQ(page->entries.size(), 3u);
    EXPECT_EQ(page->entries[0]->id, "3");
    EXPECT_EQ(page->entries[0]->quenbydbid, "c");
    EXPECT_EQ(page->entries[2]->id, "1");
}

TEST(changelog_feed_page, table) {
    struct row {
        char const* what;
        std::string text;
        std::string next;
        std::string monitor;
        std::size_t entries;
    } const rows[] = {
        {"an entry given to the page parser", entry_text("a", ""), "", "", 0},
        {"a link without href", "<feed xmlns=\"" + atom + "\"><link rel=\"next\"/></feed>", "", "", 0},
        {"the later link wins",
         "<feed xmlns=\"" + atom + "\"><link rel=\"next\" href=\"http://a/\"/><link rel=\"next\" href=\"http://b/\"/></feed>",
         "http://b/", "", 0},
        {"rel compared exactly", "<feed xmlns=\"" + atom + "\"><link rel=\"Next\" href=\"http://a/\"/></feed>", "", "",
         0},
        {"entries of another namespace", "<feed xmlns=\"" + atom + "\"><entry xmlns=\"urn:x\"/></feed>", "", "", 0},
        {"a feed without namespace", "<feed><entry/></feed>", "", "", 0},
    };
    for (auto const& r : rows) {
        auto page = parse_changelog_feed_page(r.text);
        EXPECT_EQ(page->next.string(), r.next) << r.what;
        EXPECT_EQ(page->monitor.string(), r.monitor) << r.what;
        EXPECT_EQ(page->entries.size(), r.entries) << r.what;
    }
}

TEST(changelog_feed_page, deep_nesting_and_many_entries) {
    std::string deep;
    for (int i = 0; i < 100000; ++i) deep += "<d>";
    for (int i = 0; i < 100000; ++i) deep += "</d>";
    auto page = parse_changelog_feed_page("<feed xmlns=\"" + atom + "\">" + deep + entry_text("x", "") + "</feed>");
    ASSERT_EQ(page->entries.size(), 1u);

    std::string many = "<feed xmlns=\"" + atom + "\">";
    for (int i = 0; i < 20000; ++i) many += entry_text(std::to_string(i), "<operation>update</operation>");
    many += "</feed>";
    ASSERT_GT(many.size(), 3u * 1024 * 1024);
    page = parse_changelog_feed_page(many);
    ASSERT_EQ(page->entries.size(), 20000u);
    EXPECT_EQ(page->entries.back()->id, "19999");
}

changelog_feed_page_ptr page_of(std::initializer_list<char const*> ids, std::string const& monitor = "") {
    auto p = std::make_shared<changelog_feed_page>();
    for (auto id : ids) {
        auto e = std::make_shared<changelog_entry>();
        e->id = id;
        p->entries.push_back(e);
    }
    if (!monitor.empty()) p->monitor = kerrow::net::uri::parse(monitor);
    return p;
}

std::string ids_of(changelog_feed const& f) {
    std::string s;
    for (auto const& e : f.entries) s += (s.empty() ? "" : ",") + e->id;
    return s;
}

TEST(changelog_feed, assembly_table) {
    struct row {
        char const* what;
        std::vector<changelog_feed_page_ptr> pages;
        std::string last_known_id;
        std::string ids;
        std::string latest_id;
    } const rows[] = {
        {"no page", {}, "x", "", ""},
        {"two pages, the last id third on page 2", {page_of({"9", "8", "7"}), page_of({"6", "5", "4", "3"})}, "4",
         "9,8,7,6,5", "9"},
        {"the last id on page 1", {page_of({"9", "8", "7"})}, "8", "9", "9"},
        {"the last id first: nothing new", {page_of({"9", "8"})}, "9", "", "9"},
        {"the last id nowhere", {page_of({"9"}), page_of({"8"})}, "1", "9,8", "9"},
        {"only the last page is cut", {page_of({"9", "4"}), page_of({"8", "4"})}, "4", "9,4,8", "9"},
        {"an empty first page", {page_of({}), page_of({"8"})}, "", "8", ""},
        {"an empty id matches only an empty id", {page_of({"9", "", "7"})}, "", "9", "9"},
        {"the id compared exactly", {page_of({"9", "8 ", "8"})}, "8", "9,8 ", "9"},
    };
    for (auto const& r : rows) {
        changelog_feed f(r.pages, r.last_known_id);
        EXPECT_EQ(ids_of(f), r.ids) << r.what;
        EXPECT_EQ(f.latest_id, r.latest_id) << r.what;
    }
}

TEST(changelog_feed, the_monitor_is_the_first_pages) {
    changelog_feed f({page_of({"2"}, "stomp://a:1/?destination=d"), page_of({"1"}, "stomp://b:2/")}, "");
    EXPECT_EQ(f.monitor.string(), "stomp://a:1/?destination=d");
}

} // namespace
