// Settings and default templates over HTTP, the plug-in in the engine host
// with curl as the client; the preview server is tests/peers/preview_server.py.

#include "sequencer/testing/plugin_test_host.hpp"

#include "../../../../libraries/webhall_core/tests/element_test_support.hpp"
#include "../../../../libraries/webhall_core/tests/preview_peer.hpp"
#include "curl_client.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using tollary::schedule::testing::plugin_test_host;
using webhall_test::response;

// This one string serves both as the Content-Type of a direct PUT and as the type attribute of an
// Atom entry's content, so the two ways of sending a payload cannot drift apart.
char const payload_type[] = "application/vnd.morvane.payload+xml";

// Builds the engine's start document. Both arguments are pasted in as raw XML, `preview` after the
// webhall element inside config and `extra` after config, so they have to be well-formed and
// escaped already. Port 0 lets the system pick a free port, which the fixture reads back once the
// engine runs. The log level 45 is the value the settings feed is later expected to show.
std::string document(std::string const& preview, std::string const& extra = "") {
    return "<entry><scheduler><log_level>45</log_level><handler name=\"webhall\" type=\"webhall\"><port>0</port>"
           "</handler></scheduler><config><webhall><root id=\"\"/><settings id=\"settings\"/>"
           "<default-templates id=\"default-templates\"/><element_collection id=\"element_collection\"/><element_schedules id=\"element_schedules\"/></webhall>" +
           preview + "</config>" + extra + "</entry>";
}

std::string preview_payload(std::vector<std::pair<std::string, std::string>> const& fields) {
    std::string text = "<payload xmlns=\"http://www.morvane.com/schema/morf/payload\" model=\"m\">"
                       "<field name=\"preview-server\">";
    // The fields keep the order of the vector, and a name given twice would be written twice,
    // since nothing is merged here.
    for (auto const& [name, value] : fields)
        text += "<field name=\"" + name + "\"><value>" + value + "</value></field>";
    return text + "</field></payload>";
}

// GoogleTest builds a new fixture for each test, so each one starts its own engine from a new
// document. What one test PUTs is therefore not seen by the next.
class settings : public ::testing::Test {
protected:
    // The defaults let TEST_F construct the fixture without arguments, while derived fixtures pass
    // their own document parts.
    explicit settings(std::string const& preview = "<preview_server><host>http://127.0.0.1:1/none</host>"
                                                   "</preview_server>",
                      std::string const& extra = "")
        : host(document(preview, extra), {"webhall"}) {
        // The engine has to be started before the next line, because the document holds only port
        // 0 and the real port is known once the plug-in has opened it.
        host.start();
        url = "http://127.0.0.1:" + host.text("/scheduler/webhall/opened_port");
    }
    // The base URL ends without a "/", so `path` has to begin with one. The last argument is
    // derived from the body, which means a test cannot ask for a request with an explicitly empty
    // body through this helper.
    response curl(std::string const& method, std::string const& path, std::vector<std::string> const& headers = {},
                  std::string const& body = "") {
        return webhall_test::curl_request(host, url, method, path, headers, body, !body.empty());
    }
    // The type is sent exactly as given, parameters included, so a test can try accepted and
    // refused spellings of it.
    response put(std::string const& type, std::string const& body) {
        return curl("PUT", "/settings/preview-server", {"Content-Type: " + type}, body);
    }
    // The whole subtree as text, so that comparing two readings shows a change in any element
    // below it, not just in the ones a test thought of.
    std::string preview_xml() { return host.xml("/config/preview_server"); }

    plugin_test_host host;
    // Scheme, address and opened port, with no "/" at the end; the tests also use it to build the
    // absolute links they expect in answers.
    std::string url;
};

// Reads the settings as a feed and one by one, then checks which of them can be addressed and
// written.
TEST_F(settings, feed_and_entries) {
    // The collection answers the same with and without the final "/".
    for (char const* path : {"/settings", "/settings/"}) {
        SCOPED_TRACE(path);
        auto const feed = curl("GET", path);
        // An ASSERT leaves the whole test, not just this round of the loop: without a good feed
        // the searches in its body would only add noise.
        ASSERT_EQ(feed.status, 200) << feed.head << feed.body;
        EXPECT_EQ(feed.header("Content-Type"), "application/atom+xml;type=feed");
        EXPECT_EQ(webhall_test::xmllint_errors(feed.body), "") << feed.body;
        // Searching backwards from position 0 can match only at the start, so this means "begins
        // with". The feed opens with an XML declaration, whereas the single entry further down
        // begins directly with its entry element.
        EXPECT_EQ(feed.body.rfind("<?xml", 0), 0u);
        auto const log_level = feed.body.find("<title>log-level</title>");
        auto const preview = feed.body.find("<title>preview-server</title>");
        ASSERT_NE(log_level, std::string::npos) << feed.body;
        // The order of the entries is part of what is checked: the log level comes before the
        // preview server.
        EXPECT_LT(log_level, preview);
        EXPECT_NE(feed.body.find("<title>Tollary Settings Feed</title>"), std::string::npos);
        // 45 is the log_level that document() wrote, so the feed shows the engine's current value.
        EXPECT_NE(feed.body.find("<value>45</value>"), std::string::npos) << feed.body;
        // A second opinion from a feed reader: feedparser sets bozo to 0 when it met no error in
        // the feed, which goes beyond the XML being well-formed.
        std::string const reading = webhall_test::feedparser_reading(feed.body);
        EXPECT_EQ(reading.rfind("bozo=0", 0), 0u) << reading;
    }
    // A setting can be picked by query as well as by path; the query form gives a lone entry with
    // its own media type, not a feed with one entry in it.
    auto const one = curl("GET", "/settings?setting=preview-server");
    EXPECT_EQ(one.status, 200);
    EXPECT_EQ(one.header("Content-Type"), "application/atom+xml;type=entry");
    EXPECT_EQ(one.body.rfind("<entry", 0), 0u) << one.body;
    EXPECT_NE(one.body.find("<category term=\"preview server\""), std::string::npos) << one.body;
    EXPECT_NE(one.body.find("rel=\"edit-media\" type=\"application/vnd.morvane.payload+xml\""), std::string::npos);
    // The model link is absolute and carries the port that was really opened, so it can be
    // followed as it stands.
    EXPECT_NE(one.body.find("model=\"" + url + "/models/settings/preview-server\""), std::string::npos) << one.body;
    EXPECT_NE(one.body.find("<field name=\"host\"><value>http://127.0.0.1:1/none</value></field>"),
              std::string::npos)
        << one.body;
    // The start document sets no thumbnail width, so 256 is a default filled in when the setting
    // is read.
    EXPECT_NE(one.body.find("<field name=\"thumbnail-width\"><value>256</value></field>"), std::string::npos)
        << one.body;
    // The log level can be read but not written: the PUT uses a content type the preview server
    // accepts and still gets 405, whereas an unknown name gets 404.
    EXPECT_EQ(curl("GET", "/settings/log-level").status, 200);
    EXPECT_EQ(curl("GET", "/settings/nothing").status, 404);
    EXPECT_EQ(curl("PUT", "/settings/log-level", {"Content-Type: application/vnd.morvane.payload+xml"}, "<x/>").status,
              405);
}

// Each row is wrong in one way, and after each the preview server's subtree has to be exactly what
// it was at the start.
TEST_F(settings, refusals_leave_the_tree_alone) {
    // Taken once before the first row, so a change made by one row would also show in the rows
    // after it.
    std::string const before = preview_xml();
    // The templates are written with "&amp;" because they are pasted into XML. An inline template
    // needs {payload-xml} and a URL template needs {payload-url}; the rows below leave one out at
    // a time.
    std::string const inline_ok = "http://p/i?r={request}&amp;x={payload-xml}";
    std::string const url_ok = "http://p/u?r={request}&amp;u={payload-url}";
    // The message is a part of the expected body, not all of it. The rows pin down the rules: a
    // host and a template exclude each other, one template alone is not enough, and a template
    // without its payload placeholder is invalid. The last row has an accepted Content-Type header
    // and fails only on the type of the content inside the entry.
    struct row {
        std::string type;
        std::string body;
        int status;
        std::string message;
    } const rows[] = {
        {"text/plain", "x", 415,
         "Expected content-type: application/atom+xml;type=entry or content-type: "
         "application/vnd.morvane.payload+xml"},
        {payload_type, "<payload", 400, "Invalid MORF, parse error."},
        {payload_type, preview_payload({{"host", "http://h/"}, {"uri-template-for-payload-url", url_ok}}), 400,
         "Either host or uri templates are required."},
        {payload_type, preview_payload({{"uri-template-for-payload-url", url_ok}}), 400,
         "URI template for both payload url and inline payload are required"},
        {payload_type,
         preview_payload({{"uri-template-for-payload-url", url_ok},
                          {"uri-template-for-inline-payload", "http://p/i?r={request}"}}),
         400, "URI template for inline payload is not valid"},
        {payload_type,
         preview_payload({{"uri-template-for-payload-url", "http://p/u?r={request}"},
                          {"uri-template-for-inline-payload", inline_ok}}),
         400, "URI template for URL payload is not valid"},
        {payload_type, preview_payload({{"host", "http://h/"}, {"thumbnail-width", "wide"}}), 400,
         "Type mismatch while reading payload/preview-server/thumbnail-width/value"},
        {payload_type, preview_payload({{"host", "no uri"}}), 400, "Type mismatch while reading"},
        {"application/atom+xml;type=entry",
         "<entry xmlns=\"http://www.w3.org/2005/Atom\"><content type=\"text/plain\">x</content></entry>", 400,
         "Expected content with type morf"},
    };
    for (auto const& r : rows) {
        SCOPED_TRACE(r.body);
        auto const answer = put(r.type, r.body);
        EXPECT_EQ(answer.status, r.status) << answer.head << answer.body;
        EXPECT_NE(answer.body.find(r.message), std::string::npos) << answer.body;
        // Checked after each row and not once at the end, so that the trace names the body that
        // changed something.
        EXPECT_EQ(preview_xml(), before);
    }
}

// Follows one change from the PUT into the tree, on to the preview server and back out through a
// GET, then replaces and clears it on the same engine. The steps build on each other and cannot be
// reordered.
TEST_F(settings, a_valid_put_rewrites_the_preview_server_and_the_stub_is_asked) {
    // The stub has to outlive the requests below, since the engine contacts it while answering
    // them.
    webhall_test::preview_peer peer;
    auto const answer = put(payload_type, preview_payload({{"host", peer.url()}, {"name", "stub"},
                                                           {"thumbnail-height", "72"}}));
    ASSERT_EQ(answer.status, 200) << answer.head << answer.body;
    EXPECT_EQ(host.text("/config/preview_server/host"), peer.url());
    // Names change on the way in: the payload's thumbnail-height is stored as thumbnail_height
    // under a settings element.
    EXPECT_EQ(host.text("/config/preview_server/settings/thumbnail_height"), "72");
    // The width was not sent and is not stored, so a default shown to clients does not end up in
    // the document.
    EXPECT_FALSE(host.exists("/config/preview_server/settings/thumbnail_width"));
    EXPECT_NE(answer.body.find("<field name=\"name\"><value>stub</value></field>"), std::string::npos) << answer.body;
    // The next preview-dependent request asks the new host, once.
    EXPECT_EQ(peer.count(), 0);
    // Only the stub's count matters here, so the answers are ignored. It takes two requests to
    // show that the stub is asked once; after a single one, asking on every request would look the
    // same.
    curl("GET", "/element_collection/nowhere");
    curl("GET", "/element_collection/nowhere");
    EXPECT_EQ(peer.count(), 1);
    auto const again = curl("GET", "/settings/preview-server");
    EXPECT_NE(again.body.find("<field name=\"host\"><value>" + peer.url() + "</value></field>"), std::string::npos);
    // The PUT sent a host and no templates, yet the setting now shows a payload URL template on
    // the local address, so reading it back gives more than what was sent.
    EXPECT_NE(again.body.find("<field name=\"uri-template-for-payload-url\"><value>http://127.0.0.1:"),
              std::string::npos)
        << again.body;

    // The same through an Atom entry whose content is the payload.
    std::string const entry = "<entry xmlns=\"http://www.w3.org/2005/Atom\"><content type=\"" +
                              std::string(payload_type) + "\">" + preview_payload({{"host", "http://other:8/x"}}) +
                              "</content></entry>";
    // The media type is accepted here without its type=entry parameter.
    auto const by_entry = put("application/atom+xml", entry);
    EXPECT_EQ(by_entry.status, 200) << by_entry.body;
    EXPECT_EQ(host.text("/config/preview_server/host"), "http://other:8/x");
    // The name "stub" came from the first PUT and was not sent again: a PUT replaces the setting
    // and does not merge into it.
    EXPECT_FALSE(host.exists("/config/preview_server/name"));

    // An empty payload resets the configuration.
    auto const reset = put(payload_type, preview_payload({}));
    // A payload with no fields at all is accepted, unlike one with a single template, which is
    // refused as incomplete.
    EXPECT_EQ(reset.status, 200) << reset.body;
    EXPECT_EQ(host.text("/config/preview_server/host"), "");
}

// The collection is mounted but the document holds no schedules, so this covers how paths are
// recognized and what an empty feed looks like.
TEST_F(settings, element_schedules_without_schedules) {
    // A path of two parts, as in p/1, has the right shape and fails on the lookup with 404. One
    // part (p) or three (p/7/x) is refused with 400 as no schedule path.
    struct row {
        std::string method, path;
        int status;
        std::string text;
    } const rows[] = {
        {"DELETE", "/element_schedules/p/1", 404, "Could not find a profile from the requested URL."},
        {"GET", "/element_schedules/p/7/x", 400, "The URL is not recognized as an element-schedule resource."},
        {"GET", "/element_schedules/p", 400, "The URL is not recognized as an element-schedule resource."},
    };
    for (auto const& r : rows) {
        SCOPED_TRACE(r.path);
        auto const got = curl(r.method, r.path);
        EXPECT_EQ(got.status, r.status) << got.body;
        EXPECT_NE(got.body.find(r.text), std::string::npos) << got.body;
    }
    // Having no schedules is not an error: the feed comes with 200, its own author and self link,
    // and no entry.
    auto const feed = curl("GET", "/element_schedules/");
    EXPECT_EQ(feed.status, 200) << feed.body;
    EXPECT_NE(feed.body.find("<author><name>Tollary</name></author>"), std::string::npos) << feed.body;
    EXPECT_EQ(feed.body.find("<entry"), std::string::npos) << feed.body;
    EXPECT_NE(feed.body.find("rel=\"self\""), std::string::npos) << feed.body;
    auto const again = curl("GET", "/element_schedules/");
    // Cuts out the first id with its opening tag but without the closing one: from "<id>a</id>" it
    // returns "<id>a". That is enough for a comparison, and a body without an id gives an empty
    // string.
    auto const id = [](std::string const& b) {
        auto const at = b.find("<id>");
        return at == std::string::npos ? std::string() : b.substr(at, b.find("</id>", at) - at);
    };
    // Has to be checked first, since two feeds that both lack an id would also compare as equal.
    // Atom ids are meant to be permanent, so a second reading has to give the same one.
    EXPECT_FALSE(id(feed.body).empty());
    EXPECT_EQ(id(again.body), id(feed.body));
}

// Adds a small template tree to the document: one template at the top level and one inside a
// folder.
class default_templates : public settings {
protected:
    // The fragment is pasted beside config, which puts the templates at /system/default-templates,
    // the tree path that the error messages name.
    default_templates()
        : settings("", "<system><default-templates><mastertemplates><entry name=\"lower\"/>"
                       "<entry name=\"sub\"><entry name=\"deep\"/></entry></mastertemplates>"
                       "</default-templates></system>") {}
};

// Covers the feed, a template inside a folder, and the two different texts a 404 can have.
TEST_F(default_templates, feed_and_entries) {
    auto const feed = curl("GET", "/default-templates");
    ASSERT_EQ(feed.status, 200) << feed.head << feed.body;
    EXPECT_EQ(webhall_test::xmllint_errors(feed.body), "") << feed.body;
    EXPECT_NE(feed.body.find("mastertemplates/lower"), std::string::npos) << feed.body;
    // The mount point is the feed with or without its "/"; below it a
    // trailing "/" names nothing.
    EXPECT_EQ(curl("GET", "/default-templates/").status, 200);
    auto const slash = curl("GET", "/default-templates/mastertemplates/lower/");
    EXPECT_EQ(slash.status, 404);
    // This text differs from that of a missing template below, which names the tree path it looked
    // for.
    EXPECT_NE(slash.body.find("Resource not found."), std::string::npos) << slash.body;
    auto const entry = curl("GET", "/default-templates/mastertemplates/sub/deep");
    EXPECT_EQ(entry.status, 200) << entry.body;
    // Location holds the full address of the template, folder included, on the port that was
    // opened.
    EXPECT_EQ(entry.header("Location"), url + "/default-templates/mastertemplates/sub/deep");
    EXPECT_EQ(webhall_test::xmllint_errors(entry.body), "") << entry.body;
    auto const missing = curl("GET", "/default-templates/mastertemplates/none");
    EXPECT_EQ(missing.status, 404);
    // The mount point is translated to its place in the tree:
    // /default-templates/mastertemplates/none is reported with /system in front.
    EXPECT_NE(missing.body.find("Requested path (/system/default-templates/mastertemplates/none) not found."),
              std::string::npos)
        << missing.body;
}

// Gives the base no template tree, so that the collection's own root is missing too.
class no_default_templates : public settings {
protected:
    no_default_templates() : settings("") {}
};

TEST_F(no_default_templates, every_path_names_its_tree_path) {
    // The bare mount point gets 404 here as well, where the element schedules answer with an empty
    // feed. For "/mastertemplates/x" the message has to name
    // /system/default-templates/mastertemplates/x.
    for (std::string const path : {"", "/mastertemplates/x"}) {
        auto const answer = curl("GET", "/default-templates" + path);
        EXPECT_EQ(answer.status, 404);
        EXPECT_NE(answer.body.find("Requested path (/system/default-templates" + path + ") not found."),
                  std::string::npos)
            << answer.body;
    }
}

} // namespace
