// Paths of the element-schedule resources and the schedule document as
// served (one profile-command, in the root's prefix).

#include "webhall_core/element_schedule_documents.hpp"

#include "element_test_support.hpp"

#include "kerrow/http/errors.hpp"
#include "sequencer/testing/plugin_test_host.hpp"
#include "trevo/document_lock.hpp"
#include "trevo/treeutil/paths.hpp"

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <sstream>

namespace {

using namespace tollary::plugin::webhall;
using namespace webhall_test;

TEST(element_schedule_documents, paths) {
    struct row {
        std::string path;
        bool ok;
        std::string profile, id;
        bool resource;
    } const rows[] = {
        {"/p/7", true, "p", "7", false},
        {"/p/7/resource", true, "p", "7", true},
        {"/p%20q/a-b", true, "p%20q", "a-b", false},
        {"/p/7/x", false, "", "", false},
        {"/p", false, "", "", false},
        {"", false, "", "", false},
        {"/p/7/resource/x", false, "", "", false},
        {"//7", false, "", "", false},
        {"/p/", false, "", "", false},
        {"/p//resource", false, "", "", false},
        {"p/7/", false, "", "", false},
    };
    for (auto const& r : rows) {
        SCOPED_TRACE(r.path);
        try {
            element_schedule_path const parsed = parse_element_schedule_path(r.path);
            EXPECT_TRUE(r.ok);
            EXPECT_EQ(parsed.profile, r.profile);
            EXPECT_EQ(parsed.id, r.id);
            EXPECT_EQ(parsed.resource, r.resource);
        } catch (kerrow::http::client_error const& e) {
            EXPECT_FALSE(r.ok);
            EXPECT_EQ(e.code(), "400");
            EXPECT_EQ(e.message(), "The URL is not recognized as an element-schedule resource.");
        }
    }
}

TEST(element_schedule_documents, one_profile_command_in_the_roots_prefix) {
    std::string const ns = "http://www.morvane.com/schema/element-schedule";
    std::string const uri = "http://h:1/base/profiles/p/take";
    struct row {
        std::string document;
        std::string expected_child; // the profile-command as written
        std::string kept;           // a text that must stay
    } const rows[] = {
        {"<es:element-schedule xmlns:es=\"" + ns + "\"><es:element src=\"/x\"/></es:element-schedule>",
         "<es:profile-command src=\"" + uri + "\" />", "<es:element src=\"/x\" />"},
        // An old one goes, whatever its prefix.
        {"<es:element-schedule xmlns:es=\"" + ns + "\" xmlns:o=\"" + ns +
             "\"><o:profile-command src=\"old\"/><es:element src=\"/x\"/></es:element-schedule>",
         "<es:profile-command src=\"" + uri + "\" />", "<es:element src=\"/x\" />"},
        {"<element-schedule xmlns=\"" + ns + "\"><profile-command src=\"old\"/><element/></element-schedule>",
         "<profile-command src=\"" + uri + "\" />", "<element />"},
        // Another namespace's profile-command stays.
        {"<element-schedule xmlns=\"" + ns + "\" xmlns:z=\"urn:z\"><z:profile-command src=\"keep\"/></element-schedule>",
         "<profile-command src=\"" + uri + "\" />", "<z:profile-command src=\"keep\" />"},
    };
    for (auto const& r : rows) {
        SCOPED_TRACE(r.document);
        std::string const text = with_profile_command(uri, r.document, false);
        EXPECT_EQ(text.rfind("<?xml version=\"1.0\"?>", 0), 0u) << text;
        EXPECT_NE(text.find("\n\t" + r.expected_child + "\n</"), std::string::npos) << text;
        EXPECT_NE(text.find(r.kept), std::string::npos) << text;
        EXPECT_EQ(text.find("\"old\""), std::string::npos) << text;
        std::size_t count = 0;
        for (auto at = text.find("profile-command src=\"" + uri); at != std::string::npos;
             at = text.find("profile-command src=\"" + uri, at + 1))
            ++count;
        EXPECT_EQ(count, 1u) << text;
        EXPECT_EQ(with_profile_command(uri, r.document, true).find("<?xml"), std::string::npos);
    }
    EXPECT_THROW(with_profile_command(uri, "<a", false), std::runtime_error);
    EXPECT_THROW(with_profile_command(uri, "", false), std::runtime_error);
}

TEST(element_schedule_documents, profile_command_uri) {
    tollary::schedule::testing::plugin_test_host host{show_xml()};
    host.start();
    tollary::trevo::document_lock lock(host.document());
    auto const p = tollary::trevo::treeutil::get_entry(host.document().as_node(), "/p");
    EXPECT_EQ(profile_command_uri(kerrow::net::URI("http://h:1/base/"), p, "take").string(),
              "http://h:1/base/profiles/p/take");
}

TEST(element_schedule_documents, entry_and_document) {
    tollary::schedule::testing::plugin_test_host host{show_xml()};
    host.start();
    tollary::trevo::document_lock lock(host.document());
    auto const p = tollary::trevo::treeutil::get_entry(host.document().as_node(), "/p");
    std::string const ns = "http://www.morvane.com/schema/element-schedule";
    schedule_info const info{"take",
                             "<es:element-schedule xmlns:es=\"" + ns +
                                 "\"><es:element src=\"/x\"/><es:profile-command src=\"old\"/></es:element-schedule>",
                             kerrow::from_iso8601("2026-03-04T05:06:07Z")};
    kerrow::net::URI const base("http://h:1/pre/");
    for (bool const in_feed : {false, true}) {
        SCOPED_TRACE(in_feed);
        std::ostringstream text;
        {
            kerrow::xml::xml_ostream out(text);
            write_element_schedule_entry(out, p, base, "abc", info, in_feed);
        }
        std::string const t = text.str();
        EXPECT_EQ(t.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>", 0) == 0, !in_feed) << t;
        EXPECT_EQ(t.find("<?xml", 1), std::string::npos) << t;
        pugi::xml_document doc;
        ASSERT_TRUE(doc.load_string(t.c_str())) << t;
        pugi::xml_node const entry = doc.document_element();
        EXPECT_STREQ(entry.child_value("title"), "p:abc");
        EXPECT_STREQ(entry.child_value("id"), "abc");
        EXPECT_STREQ(entry.child_value("summary"), "Summary");
        EXPECT_EQ(kerrow::from_iso8601(entry.child_value("updated")), info.scheduled_at);
        EXPECT_STREQ(entry.find_child_by_attribute("link", "rel", "self").attribute("href").value(),
                     "http://h:1/pre/element_schedules/p/abc");
        pugi::xml_node const media = entry.find_child_by_attribute("link", "rel", "edit-media");
        EXPECT_STREQ(media.attribute("href").value(), "http://h:1/pre/element_schedules/p/abc/resource");
        EXPECT_STREQ(media.attribute("type").value(), "application/vnd.morvane.element-schedule+xml");
        pugi::xml_node const content = entry.child("content");
        EXPECT_STREQ(content.attribute("type").value(), "application/vnd.morvane.element-schedule+xml");
        pugi::xml_node const schedule = content.child("es:element-schedule");
        ASSERT_TRUE(schedule) << t;
        EXPECT_STREQ(schedule.child("es:profile-command").attribute("src").value(), "http://h:1/pre/profiles/p/take");
        EXPECT_FALSE(schedule.child("es:profile-command").next_sibling("es:profile-command"));
    }
}

} // namespace
