// The service document reader and URI templates.

#include "zarn_feed/service_document.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace tollary::plugin::quenby;

std::string const declarations =
    R"( xmlns="http://www.w3.org/2007/app" xmlns:atom="http://www.w3.org/2005/Atom")"
    R"( xmlns:ext="http://www.morvane.com/schema/atom-ext")"
    R"( xmlns:q="http://www.morvane.com/schema/quenby/collectiontype")";

std::string service(std::string const& body) { return "<service" + declarations + ">" + body + "</service>"; }

std::string parse_error(std::string const& text) {
    try {
        parse_service_document(text);
    } catch (service_document_parse_error const& e) {
        return e.what();
    }
    return "(no error)";
}

TEST(service_document, reads_every_part_of_a_full_document) {
    auto doc = parse_service_document(service(
        R"(<workspace><atom:title>Q</atom:title><collection href="http://q:8080/changelog" q:type="changelog"/>)"
        R"(<collection href="http://q/other" q:type="other"/></workspace>)"
        R"(<ext:resolve id="id" template="http://q/elements/{id}" type="application/xml" trevo_path="/q" resource="element"/>)"
        R"(<ext:resolve id="objid" template="http://q/mos/{objid}" type="application/xml"/>)"
        R"(<ext:Url rel="changelist" template="http://q/list?days={days}" type="text/plain"/>)"));
    ASSERT_TRUE(doc->changelog_collection);
    EXPECT_EQ(doc->changelog_collection->host, "q");
    EXPECT_EQ(doc->changelog_collection->port, 8080);
    EXPECT_EQ(doc->changelog_collection->path, "/changelog");
    ASSERT_EQ(doc->resolve_entries.size(), 1u);
    auto const& entry = doc->resolve_entries[0];
    EXPECT_EQ(entry.name(), "id");
    EXPECT_EQ(entry.uri_template(), "http://q/elements/{id}");
    EXPECT_EQ(entry.type().type(), "application");
    EXPECT_EQ(entry.type().subtype(), "xml");
    EXPECT_EQ(entry.tree_path(), "/q");
    EXPECT_EQ(entry.resource(), "element");
    ASSERT_TRUE(doc->objid_link);
    EXPECT_EQ(doc->objid_link->name(), "objid");
    EXPECT_EQ(doc->objid_link->uri_template(), "http://q/mos/{objid}");
    ASSERT_TRUE(doc->changelist_link);
    EXPECT_EQ(doc->changelist_link->name(), "days");
    EXPECT_EQ(doc->changelist_link->type().subtype(), "plain");

    // The names the service uses are the same values.
    EXPECT_EQ(&doc->changelog_uri(), &doc->changelog_collection);
    EXPECT_EQ(&doc->mos_object_template(), &doc->objid_link);
    EXPECT_EQ(&doc->changelist_template(), &doc->changelist_link);
    EXPECT_EQ(entry.id(), "id");
    EXPECT_EQ(entry.template_text(), entry.uri_template());
    EXPECT_EQ(entry.trevo_path(), "/q");
}

TEST(service_document, failures_and_their_messages) {
    struct row {
        char const* what;
        std::string text;
        std::string message;
    } const rows[] = {
        {"empty text", "", "Failed to parse service document. Reason: No document element found"},
        {"not XML", "service document", "Failed to parse service document. Reason: No document element found"},
        {"cut short", "<service><workspace>",
         "Failed to parse service document. Reason: Start-end tags mismatch"},
        {"a bad port in a changelog href",
         service(R"(<workspace><collection href="http://q:80a/c" q:type="changelog"/></workspace>)"),
         "Failed to parse service document. Reason: Invalid port number from http://q:80a/c."},
        {"a bad type on a resolve entry with a tree path",
         service(R"(<ext:resolve id="id" template="t" type="no type" trevo_path="/q"/>)"), "Bad mime type: no type"},
        {"no type on the objid entry", service(R"(<ext:resolve id="objid" template="t"/>)"), "Bad mime type: "},
        {"a bad type on the changelist", service(R"(<ext:Url rel="changelist" template="t" type="x"/>)"),
         "Bad mime type: x"},
    };
    for (auto const& r : rows) EXPECT_EQ(parse_error(r.text), r.message) << r.what;
}

TEST(service_document, what_is_kept_and_what_is_skipped) {
    struct row {
        char const* what;
        std::string body;
        bool changelog;
        std::size_t resolve_entries;
        bool objid;
        bool changelist;
    } const rows[] = {
        {"no recognised children", "<atom:title>x</atom:title><other/>text", false, 0, false, false},
        {"AtomPub collection with another prefix",
         R"(<app:workspace xmlns:app="http://www.w3.org/2007/app"><app:collection href="http://q/c" q:type="changelog"/></app:workspace>)",
         true, 0, false, false},
        {"collection in another namespace",
         R"(<workspace><x:collection xmlns:x="urn:x" href="http://q/c" q:type="changelog"/></workspace>)", false, 0,
         false, false},
        {"type attribute without the collection-type namespace",
         R"(<workspace><collection href="http://q/c" type="changelog"/></workspace>)", false, 0, false, false},
        {"collection type in another letter case",
         R"(<workspace><collection href="http://q/c" q:type="Changelog"/></workspace>)", false, 0, false, false},
        {"collection type bound to another prefix",
         R"(<workspace><collection xmlns:t="http://www.morvane.com/schema/quenby/collectiontype" href="http://q/c" t:type="changelog"/></workspace>)",
         true, 0, false, false},
        {"a changelog collection not in a workspace", R"(<collection href="http://q/c" q:type="changelog"/>)", false,
         0, false, false},
        {"objid in another letter case", R"(<ext:resolve id="OBJID" template="t" type="a/b"/>)", false, 0, false,
         false},
        {"objid with a trailing blank", R"(<ext:resolve id="objid " template="t" type="a/b"/>)", false, 0, false,
         false},
        {"another id without a tree path, its bad type unread", R"(<ext:resolve id="x" template="t" type="bad"/>)",
         false, 0, false, false},
        {"resolve outside the extension namespace",
         R"(<resolve id="id" template="t" type="a/b" trevo_path="/q"/>)", false, 0, false, false},
        {"objid with a tree path is a resolve entry",
         R"(<ext:resolve id="objid" template="t" type="a/b" trevo_path="/o"/>)", false, 1, false, false},
        {"Url of another rel, its bad type unread", R"(<ext:Url rel="Changelist" template="t" type="bad"/>)", false,
         0, false, false},
        {"elements below an unknown one are not read",
         R"(<other><ext:resolve id="objid" template="t" type="a/b"/></other>)", false, 0, false, false},
        {"prefixes on resolve and Url",
         R"(<e:resolve xmlns:e="http://www.morvane.com/schema/atom-ext" id="objid" template="t" type="a/b"/>)"
         R"(<e:Url xmlns:e="http://www.morvane.com/schema/atom-ext" rel="changelist" template="t" type="a/b"/>)",
         false, 0, true, true},
    };
    for (auto const& r : rows) {
        auto doc = parse_service_document(service(r.body));
        EXPECT_EQ(doc->changelog_collection.has_value(), r.changelog) << r.what;
        EXPECT_EQ(doc->resolve_entries.size(), r.resolve_entries) << r.what;
        EXPECT_EQ(doc->objid_link.has_value(), r.objid) << r.what;
        EXPECT_EQ(doc->changelist_link.has_value(), r.changelist) << r.what;
    }
}

TEST(service_document, the_later_one_wins_and_resolve_entries_keep_their_order) {
    auto doc = parse_service_document(service(
        R"(<workspace><collection href="http://a/1" q:type="changelog"/></workspace>)"
        R"(<workspace><collection href="http://b/2" q:type="changelog"/></workspace>)"
        R"(<ext:resolve id="objid" template="first" type="a/b"/><ext:resolve id="objid" template="second" type="a/b"/>)"
        R"(<ext:Url rel="changelist" template="one" type="a/b"/><ext:Url rel="changelist" template="two" type="a/b"/>)"
        R"(<ext:resolve id="x" template="t1" type="a/b" trevo_path="/same"/>)"
        R"(<ext:resolve id="y" template="t2" type="a/b" trevo_path="/same" resource="r"/>)"
        R"(<ext:resolve id="z" template="t3" type="a/b" trevo_path=""/>)"));
    EXPECT_EQ(doc->changelog_collection->host, "b");
    EXPECT_EQ(doc->objid_link->uri_template(), "second");
    EXPECT_EQ(doc->changelist_link->uri_template(), "two");
    ASSERT_EQ(doc->resolve_entries.size(), 3u);
    EXPECT_EQ(doc->resolve_entries[0].name(), "x");
    EXPECT_EQ(doc->resolve_entries[0].resource(), "");
    EXPECT_EQ(doc->resolve_entries[1].name(), "y");
    EXPECT_EQ(doc->resolve_entries[1].resource(), "r");
    EXPECT_EQ(doc->resolve_entries[2].tree_path(), "");
}

TEST(service_document, a_changelog_collection_without_href_is_an_empty_uri) {
    auto doc = parse_service_document(service(R"(<workspace><collection q:type="changelog"/></workspace>)"));
    ASSERT_TRUE(doc->changelog_collection);
    EXPECT_TRUE(doc->changelog_collection->empty());
}

TEST(service_document, the_root_name_is_not_examined) {
    auto doc = parse_service_document(
        R"(<anything><ext:resolve xmlns:ext="http://www.morvane.com/schema/atom-ext" id="objid" template="t" type="a/b"/></anything>)");
    EXPECT_TRUE(doc->objid_link);
}

TEST(service_document, deep_nesting_and_many_entries) {
    std::string deep;
    for (int i = 0; i < 100000; ++i) deep += "<d>";
    for (int i = 0; i < 100000; ++i) deep += "</d>";
    auto doc = parse_service_document(service(deep + R"(<ext:resolve id="objid" template="t" type="a/b"/>)"));
    EXPECT_TRUE(doc->objid_link);

    std::string many;
    for (int i = 0; i < 20000; ++i)
        many += R"(<ext:resolve id="e)" + std::to_string(i) + R"(" template="http://q/{id}" type="a/b" trevo_path="/p"/>)";
    doc = parse_service_document(service(many));
    ASSERT_EQ(doc->resolve_entries.size(), 20000u);
    EXPECT_EQ(doc->resolve_entries.back().name(), "e19999");
}

TEST(fill_uri_template, table) {
    struct row {
        char const* what;
        std::string name;
        std::string uri_template;
        std::string value;
        std::string uri;
    } const rows[] = {
        {"the changelist", "days", "http://q:81/list?days={days}", "30", "http://q:81/list?days=30"},
        {"twice", "id", "http://q/{id}/x/{id}", "7", "http://q/7/x/7"},
        {"no placeholder", "id", "http://q/fixed", "7", "http://q/fixed"},
        {"another name stays", "id", "http://q/{other}/{id}", "7", "http://q/{other}/7"},
        {"blanks and reserved characters", "id", "http://q/e/{id}", "a b/c?d&{e}", "http://q/e/a%20b%2Fc%3Fd%26%7Be%7D"},
        {"empty value", "id", "http://q/e/{id}", "", "http://q/e/"},
        {"placeholders formed by a replacement", "id", "http://q/{{id}id}", "", "http://q/"},
        {"the value naming the placeholder", "id", "http://q/{id}", "{id}", "http://q/%7Bid%7D"},
    };
    for (auto const& r : rows) {
        service_link link(r.name, r.uri_template, "text/plain");
        EXPECT_EQ(link.fill_uri_template(r.value).string(), r.uri) << r.what;
        EXPECT_EQ(fill_uri_template(link, r.value).string(), r.uri) << r.what;
    }
}

TEST(fill_uri_template, a_bad_port_in_the_filled_text_reaches_the_caller) {
    service_link link("port", "http://q:{port}/x", "text/plain");
    EXPECT_THROW(link.fill_uri_template("8a"), kerrow::net::invalid_port_number_exception);
    EXPECT_EQ(link.fill_uri_template("81").port, 81);
}

TEST(fill_uri_template, many_placeholders) {
    std::string t = "http://q/";
    for (int i = 0; i < 100000; ++i) t += "{id}";
    service_link link("id", t, "text/plain");
    EXPECT_EQ(link.fill_uri_template("ab").path.size(), 1 + 200000u);
}

} // namespace
