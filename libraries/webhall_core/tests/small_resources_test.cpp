// The small resources over the engine's document, called as the session
// calls them: choice feeds, MOS redirects, inline images, actions and apps,
// the debug pages and running collections. Feeds are read by
// python3-feedparser and xmllint.

#include "kerrow/net/percent_encoding.hpp"
#include "webhall_core/action_resources.hpp"
#include "webhall_core/choice_resources.hpp"
#include "webhall_core/debug_resource.hpp"
#include "webhall_core/inline_image_resource.hpp"
#include "webhall_core/mos_resource.hpp"
#include "webhall_core/running_collection_resource.hpp"

#include "element_test_support.hpp"

#include "kerrow/core/base64.hpp"
#include "kerrow/http/errors.hpp"
#include "sequencer/testing/plugin_test_host.hpp"
#include "trevo/document_lock.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/text.hpp"
#include "trevo_http/trevohttp.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>

namespace {

using namespace tollary::plugin::webhall;
using namespace webhall_test;
namespace http = kerrow::http;
namespace tu = tollary::trevo::treeutil;

// Ends in a slash, so the tests append relative paths directly. The same address is handed to
// initialize_trevohttp in the fixture, and the links and redirects expected below start with it.
std::string const base = "http://h:1/";

// What a call came to, copied out of the reply so that the checks don't depend on the reply or the
// resource still existing. When found is false the call ended before a reply was made, so status
// stays 0 and the texts stay empty.
struct answer {
    bool found = true; // the lookup gave a resource
    int status = 0;
    std::string type, body, location;
    std::map<std::string, std::string> headers;
};

// A lookup and its resource as the session runs them, with the engine's
// loop run until a resource that kept the reply (work in pieces) lets it
// go; an exception is answered as the session answers it.
answer run_call(tollary::schedule::testing::plugin_test_host& host, http::lookup_base& lookup, std::string const& path,
                std::string const& uri, http::method m, std::string const& body) {
    auto req = std::make_shared<fake_request>(base, uri, m);
    auto rep = std::make_shared<recording_reply>();
    answer a;
    try {
        // The pointer form of the cast gives null for another kind of lookup, and the result is
        // used at once. Only lookups derived from blocking_lookup may be passed to run_call.
        auto const blocking = dynamic_cast<http::blocking_lookup*>(&lookup);
        auto const resource = blocking->lookup(path, req->query());
        // A lookup without a resource is told apart from a 404 answer: tests of this case look at
        // found, not at status.
        if (!resource) {
            a.found = false;
            return a;
        }
        // A resource that returns a handler wants the request body; it gets the whole body in one
        // piece and then the end. Without a handler the body is dropped, and the resource answers
        // through the reply it was given.
        if (auto handler = resource->reply(req, rep)) {
            handler->data(body);
            handler->end(req, rep);
        }
        // The handler's scope ended above, so a count over 1 means that something else still holds
        // the reply and may write to it. The fields are copied only after this wait; copied
        // earlier, a body written in pieces could be cut short.
        if (rep.use_count() > 1) {
            EXPECT_TRUE(host.settle_until([&] { return rep.use_count() == 1; })) << uri;
        }
        a.status = rep->status_code;
        a.type = rep->type_text;
        a.body = rep->body_stream.str();
    } catch (http::client_error const& e) {
        // This handler is tried before the general one below, so a client error keeps its own code
        // and message. The code is text, such as "404", and is turned into the number the tests
        // compare.
        a.status = std::stoi(e.code());
        a.body = e.message();
    } catch (std::exception const& e) {
        // Tests of failing resources look for this prefix, which tells an exception that left the
        // resource from an error it answered itself.
        a.status = 500;
        a.body = std::string("Exception caught: ") + e.what();
    }
    // Copied outside the try block, so that a location or header set before an exception is still
    // seen.
    a.location = rep->location_text;
    a.headers = rep->headers;
    return a;
}

// One tree serves all the fixture's tests, so a changed entry can alter several expected lists.
// Among the handlers, gpo1 has two lines; byplugin has another type but names the plugin gpi.qpx,
// and its "+1" counts as one line; web and nolines have no line count and add nothing to the feed.
std::string document_xml() {
    // Some names are stored in a written form: the running order "ro/1" as "ro%2F1" and the story
    // "s/t" as "s_SLASH_t". Of the images, "five" has one character beyond a group of four and
    // "broken" a real line break inside the raw string. The loose "second text" among the actions
    // is no element, so the actions feed has no entry for it.
    return R"(<entry><scheduler>)"
           R"(<handler name="gpo1" type="gpi"><out_lines>2</out_lines></handler>)"
           R"(<handler name="web" type="webhall"/>)"
           R"(<handler name="byplugin" type="relay"><plugin>gpi.qpx</plugin><out_lines>+1</out_lines></handler>)"
           R"(<handler name="nolines" type="gpi"/>)"
           R"(</scheduler>)"
           R"(<storage><ticker><default><buttons>)"
           R"(<entry name="g1"><entry name="b1"><ref actionid="Go"/></entry><entry name="b2"><entry name="deep"/></entry></entry>)"
           R"(<entry name="g2"><entry name="b3"/></entry>)"
           R"(</buttons></default></ticker>)"
           R"(<playlists><entry name="ncs"><playlist name="ro%2F1"><elements><entry name="s"><entry name="i" obj_id="o1"/>)"
           R"(<entry name="noobj"/></entry><entry name="s_SLASH_t"><entry name="i"/></entry></elements></playlist><playlist name="r&lt;o"><elements/></playlist>)"
           R"(</entry></playlists>)"
           R"(<playlist name="run"><elements><entry name="a" ext_id="X1" guid="U1"/><entry name="x&lt;y" ext_id="X2"/>)"
           R"(<group name="g1" ext_id="G1"/><group name="g2" ext_id="G2" __created_by_element_builder_lib__="yes"/>)"
           R"(</elements></playlist></storage>)"
           R"(<images><entry name="man">TWFu</entry><entry name="five">TWFuT</entry><entry name="pad">TWE=</entry>)"
           R"(<entry name="broken">TWFu
TWFu</entry><entry name="markup"><b/></entry><entry name="empty"/></images>)"
           R"(<config><actions><common><testplug name="go" description="Start"/><testplug name="second" actionid="A2"/>)"
           R"(<testplug name="third" caption="C3"/><testplug name="plain"/>second text</common><none/></actions>)"
           R"(<webhall><element_collection id="element_collection"/></webhall>)"
           R"(<profiles><prof><playlist_state><one_for_profile><current_playlist>/storage/run</current_playlist>)"
           R"(</one_for_profile></playlist_state></prof><other><playlist_state><one_for_profile>)"
           R"(<current_playlist>/storage/run</current_playlist></one_for_profile></playlist_state></other>)"
           R"(<idle><playlist_state><one_for_profile><current_playlist/></one_for_profile></playlist_state></idle>)"
           R"(<lost><playlist_state><one_for_profile><current_playlist>/nowhere</current_playlist></one_for_profile>)"
           R"(</playlist_state></lost></profiles>)"
           R"(<running_collection><profiles><other><external_id_attribute>guid</external_id_attribute></other>)"
           R"(</profiles></running_collection></config>)"
           R"(</entry>)";
}

// gtest builds a new fixture for each test, and with it a new engine and a new tree. Tests may
// therefore remove or rewrite nodes without restoring them.
class small_resources : public ::testing::Test {
protected:
    small_resources() {
        host.start();
        host.with_document([&](auto const& root) {
            // Done inside with_document because the configuration node is taken from the live
            // tree. A test that calls a lookup relies on this set-up having run in the
            // constructor.
            tollary::trevohttp::initialize_trevohttp(host.document(), tu::get_entry(root, "/config/webhall"),
                                                     kerrow::net::URI(base));
            return 0;
        });
    }

    // Lookups get a weak reference, while the engine belongs to the host member. They are locals
    // of the test bodies, so they are gone before the fixture destroys the host.
    tollary::schedule::weak_sequencer weak() const { return host.engine().get_weak_reference(); }

    // feedparser reads it without complaint: its lines after "bozo=0".
    std::string feed_lines(std::string const& xml) {
        // Two independent readers: xmllint has to report no error, and feedparser must not raise
        // its "bozo" flag for a malformed feed. Both checks are EXPECTs, so the reading is
        // returned even if one fails.
        EXPECT_EQ(xmllint_errors(xml), "") << xml;
        std::string const reading = feedparser_reading(xml);
        // rfind with position 0 can match only at the very start, so it works as a "starts with"
        // test. The same form is used for other texts in these tests.
        EXPECT_EQ(reading.rfind("bozo=0", 0), 0u) << reading << xml;
        return reading;
    }

    // The path is what the lookup is asked for, and the URI is the full request. They are given
    // separately because the query, and the links in a feed, come from the URI: "/gpo-actions" may
    // be asked for under "choices/gpo-actions?x=1".
    answer call(http::lookup_base& lookup, std::string const& path, std::string const& uri, http::method m = http::GET,
                std::string const& body = "") {
        return run_call(host, lookup, path, uri, m, body);
    }

    tollary::schedule::testing::plugin_test_host host{document_xml(), {"testplug"}};
    memory_logger log;
};

// -- choice feeds -------------------------------------------------------------

std::vector<std::string> titles(std::string const& xml) {
    // Collects the texts in document order, so a feed's own title comes first and its entries
    // follow. Escaped characters stay as written, and a title tag with attributes would not be
    // found.
    std::vector<std::string> out;
    // The 7 is the length of the opening tag: the text starts at at + 7 and its length is the end
    // tag's position less that start.
    for (std::size_t at = xml.find("<title>"); at != std::string::npos; at = xml.find("<title>", at + 1))
        out.push_back(xml.substr(at + 7, xml.find("</title>", at) - at - 7));
    return out;
}

TEST_F(small_resources, gpo_feed_lists_low_and_high_per_line_in_handler_order) {
    choice_collection_lookup lookup(log.logger, weak());
    auto const a = call(lookup, "/gpo-actions", base + "choices/gpo-actions?x=1");
    // An ASSERT, since the checks after it read the body and would only repeat the failure if
    // there were no feed.
    ASSERT_EQ(a.status, 200) << a.body;
    EXPECT_EQ(a.type, "application/atom+xml;type=feed");
    feed_lines(a.body);
    // Lines count from 0, so the two lines of gpo1 give 0 and 1, each first low and then high.
    // With byplugin's single line that makes six entries after the feed's title.
    EXPECT_EQ(titles(a.body), (std::vector<std::string>{"GPO Actions Feed", "gpo1 with action 0=L", "gpo1 with action 0=H",
                                                        "gpo1 with action 1=L", "gpo1 with action 1=H",
                                                        "byplugin with action 0=L", "byplugin with action 0=H"}));
    // Entry links start with the collection URI, the query left behind.
    EXPECT_NE(a.body.find("href=\"http://h:1/choices/gpo-actions/gpo1/1=H\""), std::string::npos) << a.body;
    // The self link, unlike the entry links, keeps the query, because it has to name the very
    // request that was made.
    EXPECT_NE(a.body.find("href=\"http://h:1/choices/gpo-actions?x=1\" rel=\"self\""), std::string::npos);
    // New ids on every request.
    auto const again = call(lookup, "/gpo-actions", base + "choices/gpo-actions?x=1");
    // Takes 50 characters from the first id tag on, without looking for the end tag; enough to
    // compare two feeds, but not an id to be used by itself.
    auto first_id = [](std::string const& x) { return x.substr(x.find("<id>"), 50); };
    EXPECT_NE(first_id(a.body), first_id(again.body));
}

TEST_F(small_resources, gpo_entries_by_key) {
    choice_collection_lookup lookup(log.logger, weak());
    auto const a = call(lookup, "/gpo-actions/gpo1/1=H", base + "c/gpo-actions/gpo1/1=H");
    ASSERT_EQ(a.status, 200) << a.body;
    EXPECT_EQ(a.type, "application/atom+xml;type=entry");
    // A single entry is a document of its own, so it needs the XML declaration and the Atom
    // namespace that a feed's root would otherwise carry.
    EXPECT_EQ(a.body.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?><entry xmlns=\"http://www.w3.org/2005/Atom\">", 0), 0u)
        << a.body;
    // The content is itself a piece of XML sent as text. Its brackets and quotes have to be
    // escaped, or a reader would take the gpi element for part of the entry.
    EXPECT_NE(a.body.find("<summary>Set relay 1 of GPI handler instance gpo1: on (1=H)</summary>"), std::string::npos);
    EXPECT_NE(a.body.find("<content>&lt;gpi instance=&quot;gpo1&quot;&gt;1=H&lt;/gpi&gt;</content>"), std::string::npos)
        << a.body;
    EXPECT_EQ(xmllint_errors(a.body), "");

    // "+1" is read as the number 1 and passes the range check, but the title and the link keep the
    // spelling of the request.
    auto const plus = call(lookup, "/gpo-actions/gpo1/+1=H", base + "c/gpo-actions/gpo1/+1=H");
    EXPECT_EQ(plus.status, 200);
    EXPECT_NE(plus.body.find("<title>gpo1 with action +1=H</title>"), std::string::npos);
    EXPECT_NE(plus.body.find("gpo-actions/gpo1/+1=H\""), std::string::npos);

    for (std::string const key : {"/gpo1/2=H", "/gpo1/1=X", "/gpo1/-1=H", "/gpo1", "/gpo1/1=H/x", "/missing/0=L",
                                  "/gpo1/1", "/gpo1/a=H"}) {
        auto const none = call(lookup, "/gpo-actions" + key, base + "c/gpo-actions" + key);
        EXPECT_EQ(none.status, 404) << key;
        EXPECT_EQ(none.body, "Resource not found.") << key;
    }
    // A request URI ending in "/" names no item.
    EXPECT_EQ(call(lookup, "/gpo-actions/gpo1/1=H/", base + "c/gpo-actions/gpo1/1=H/").status, 404);
}

TEST_F(small_resources, a_signed_out_lines_is_no_number) {
    host.with_document([&](auto const& root) {
        // The count is held in the text node below out_lines, so the first child's value is
        // changed and not the element.
        tu::get_entry(root, "/scheduler/gpo1/out_lines")->first_child()->value("-1");
        return 0;
    });
    // Both calls read the count and fail in its conversion, which run_call reports as 500 and not
    // 404. The feed fails as a whole, although byplugin's count is still good.
    choice_collection_lookup lookup(log.logger, weak());
    auto const feed = call(lookup, "/gpo-actions", base + "c/gpo-actions");
    EXPECT_EQ(feed.status, 500);
    EXPECT_EQ(feed.body.rfind("Exception caught: bad lexical cast", 0), 0u) << feed.body;
    EXPECT_EQ(call(lookup, "/gpo-actions/gpo1/0=L", base + "c/gpo-actions/gpo1/0=L").status, 500);
}

TEST_F(small_resources, ticker_buttons_two_levels_down_with_stable_ids) {
    choice_collection_lookup lookup(log.logger, weak());
    // The trailing slash names the same list; the ids are compared further down with those of the
    // request without it.
    auto const a = call(lookup, "/ticker-actions/", base + "c/ticker-actions/");
    ASSERT_EQ(a.status, 200) << a.body;
    feed_lines(a.body);
    // b1 is titled by the actionid of its ref. b2 and b3 have none and fall back to their path
    // below the buttons. The groups g1 and g2 and the entry "deep", one level further down, are
    // not listed.
    EXPECT_EQ(titles(a.body), (std::vector<std::string>{"Ticker Actions Feed", "Go", "g1/b2", "g2/b3"}));
    EXPECT_NE(a.body.find("<content>/storage/ticker/default/buttons/g1/b2</content>"), std::string::npos);
    EXPECT_NE(a.body.find("href=\"http://h:1/c/ticker-actions/g1/b2\""), std::string::npos) << a.body;
    // Gathers each id up to its end tag, so that two feeds can be compared id by id and in order.
    auto ids = [](std::string const& x) {
        std::vector<std::string> out;
        for (std::size_t at = x.find("<id>"); at != std::string::npos; at = x.find("<id>", at + 1))
            out.push_back(x.substr(at, x.find("</id>", at) - at));
        return out;
    };
    // Unlike the GPO feed, the ticker feed has to repeat its ids from one request to the next.
    EXPECT_EQ(ids(call(lookup, "/ticker-actions", base + "c/ticker-actions").body), ids(a.body));
    // One id for the feed and one for each of the three buttons. Without this count two feeds
    // lacking ids would compare as equal.
    EXPECT_EQ(ids(a.body).size(), 4u);
    // document_xml() gives b1 no author, so it was a request above that wrote this attribute:
    // reading the ticker feed changes the tree.
    EXPECT_EQ(host.attribute("/storage/ticker/default/buttons/g1/b1", "author"), "Tollary");

    auto const one = call(lookup, "/ticker-actions/g1/b1", base + "c/ticker-actions/g1/b1");
    EXPECT_EQ(one.status, 200);
    EXPECT_NE(one.body.find("<summary>Ticker action: Go</summary>"), std::string::npos);
    // Only entries exactly two levels down are found: g1 is a group, "deep" lies one level too
    // low, "nothing" does not exist, and ".." is not followed.
    for (std::string const key : {"/g1", "/g1/b2/deep", "/g1/nothing", "/../g1/b1"})
        EXPECT_EQ(call(lookup, "/ticker-actions" + key, base + "c/ticker-actions" + key).status, 404) << key;
}

TEST_F(small_resources, choice_paths_that_name_no_list) {
    choice_collection_lookup lookup(log.logger, weak());
    // The three refusals have different texts. The line break at the end of the last two belongs
    // to the answer, while the text for an unknown GPO key has none.
    EXPECT_EQ(call(lookup, "", base + "c").body, "The requested path could not be found.");
    EXPECT_EQ(call(lookup, "/other", base + "c/other").body, "Resource not found.\n");
    host.with_document([&](auto const& root) {
        // Takes away the whole branch the buttons hang on. A missing branch is answered with 404,
        // not with an empty feed.
        auto const ticker = tu::get_entry(root, "/storage/ticker");
        ticker->parent()->remove_child(ticker);
        return 0;
    });
    auto const gone = call(lookup, "/ticker-actions", base + "c/ticker-actions");
    EXPECT_EQ(gone.status, 404);
    EXPECT_EQ(gone.body, "No Ticker action found.\n");
}

// -- MOS ------------------------------------------------------------------------

TEST_F(small_resources, mos_ids_redirect_or_explain) {
    mos_lookup lookup(log.logger, weak());
    // The first rows show the order of the checks: ncsID, then roID, then storyID, then itemID.
    // Story and item are needed as a pair: with neither the playlist itself is meant, with one the
    // other is asked for. An empty value counts as a missing one. An objID has to equal the item's
    // obj_id, so an item without that attribute is not found either.
    struct row {
        std::string query;
        int status;
        std::string text; // body, or the Location's end
    } const rows[] = {
        {"", 400, "Expected non empty ncsID"},
        {"roID=x", 400, "Expected non empty ncsID"},
        {"ncsID=ncs", 400, "Expected non empty roID"},
        {"ncsID=ncs&roID=ro/1&storyID=&itemID=i", 400, "Expected non empty storyID"},
        {"ncsID=ncs&roID=ro/1&itemID=i", 400, "Expected non empty storyID"},
        {"ncsID=ncs&roID=ro/1&storyID=s", 400, "Expected non empty itemID"},
        {"ncsID=ncs&roID=ro/1", 301, "/storage/playlists/ncs/ro%2F1"},
        {"ncsID=ncs&roID=ro%2F1", 301, "/storage/playlists/ncs/ro%2F1"},
        {"ncsID=ncs&roID=ro/1&storyID=s&itemID=i", 301, "/storage/playlists/ncs/ro%2F1/elements/s/i"},
        {"ncsID=ncs&roID=ro/1&storyID=s&itemID=i&objID=o1", 301, "/storage/playlists/ncs/ro%2F1/elements/s/i"},
        {"ncsID=ncs&roID=ro/1&storyID=s&itemID=i&objID=o2", 404, "Playlist or item not found."},
        {"ncsID=ncs&roID=ro/1&storyID=s&itemID=noobj&objID=o1", 404, "Playlist or item not found."},
        {"ncsID=ncs&roID=other", 404, "Playlist or item not found."},
        // Story and item ids are stored names, as the MOS gateway writes them: none climbs the tree.
        {"ncsID=ncs&roID=ro/1&storyID=s/t&itemID=i", 301, "/storage/playlists/ncs/ro%2F1/elements/s_SLASH_t/i"},
        {"ncsID=ncs&roID=ro/1&storyID=..&itemID=..", 404, "Playlist or item not found."},
        {"ncsID=ncs&roID=ro/1&storyID=s&itemID=.", 404, "Playlist or item not found."},
        {"ncsID=..&roID=ncs", 404, "Playlist or item not found."},
        {"ncsID=x/..&roID=ncs", 404, "Playlist or item not found."},
    };
    // The rows with dots would lead to real nodes if the dots were followed. For example "x/.."
    // and then "ncs" below /storage/playlists comes back to /storage/playlists/ncs, which exists.
    // The 404 thus shows that the ids are compared as plain names.
    for (auto const& r : rows) {
        auto const a = call(lookup, "/", base + "mos?" + r.query);
        EXPECT_EQ(a.status, r.status) << r.query << " " << a.body;
        // For a redirect, text is the path in the tree. "ro/1" and "ro%2F1" in the query are the
        // same id once decoded, so both rows expect the same stored name.
        if (r.status == 301) {
            // The stored names, each segment percent-encoded.
            EXPECT_EQ(a.location, base + "element_collection" + kerrow::pct_encode_path(r.text)) << r.query;
            // The address stands twice in the page, as the link and as its text. The expected page
            // is built from the location just checked, so header and page have to agree.
            EXPECT_EQ(a.body, "<html><a href=\"" + a.location + "\">This element has moved to: " + a.location +
                                  "</a></html>");
            EXPECT_EQ(a.type, "text/html");
        } else {
            EXPECT_EQ(a.body, r.text) << r.query;
        }
    }
}

TEST_F(small_resources, mos_redirect_page_escapes_names) {
    mos_lookup lookup(log.logger, weak());
    // The query's "r%3Co" decodes to "r<o", the name that the tree holds.
    auto const a = call(lookup, "", base + "mos?ncsID=ncs&roID=r%3Co");
    ASSERT_EQ(a.status, 301) << a.body;
    // Position 0 is the bracket of the html tag, so the next one, searched for from 1, has to open
    // the link.
    EXPECT_EQ(a.body.find('<', 1), a.body.find("<a "));
    EXPECT_NE(a.body.find("r%3Co"), std::string::npos) << a.body;
    EXPECT_EQ(a.body.find("r<o"), std::string::npos) << a.body;
}

// -- inline images -----------------------------------------------------------------

TEST_F(small_resources, inline_images_decode_whole_groups) {
    inline_image_lookup lookup(log.logger, weak());
    // Longer than one batch of the stream, with a remainder at the end.
    std::string long_bytes;
    // The cast wraps each value to one byte, and as 7 and 256 share no factor, every byte value
    // occurs. 5000 bytes are 1666 groups of three and two bytes more, so the encoding ends in a
    // padded group.
    for (int i = 0; i < 5000; ++i)
        long_bytes += static_cast<char>(i * 7);
    host.with_document([&](auto const& root) {
        // The appended "TW" is half a group after the padded end, and has to be dropped for the
        // answer to equal long_bytes. An empty node as the second argument of insert_before puts
        // the new child at the end, here and in the helpers below.
        tu::acquire_entry(root, "/images/long")->insert_before(
            host.document()->create_text_node(kerrow::b64encode(long_bytes) + "TW"), tollary::trevo::node());
        return 0;
    });
    struct row {
        char const* path;
        int status;
        std::string body;
    } const rows[] = {
        {"/images/man", 200, "Man"},
        {"/images/five", 200, "Man"},
        {"/images/pad", 200, "Ma"},
        {"/images/long", 200, long_bytes},
        {"/images/empty", 404, "Not found image binary node"},
        // The tree writes the line break as a character reference.
        {"/images/broken", 500, "Exception caught: Not valid base 64 data: TWFu&#10;"},
        {"/images/markup", 500, "Exception caught: Not valid base 64 data: <b/>"},
    };
    // "five" and "man" give the same bytes, since the fifth character never completes a group.
    // "pad" ends in a padded group and gives two bytes.
    for (auto const& r : rows) {
        auto const a = call(lookup, r.path, base + "img" + r.path);
        EXPECT_EQ(a.status, r.status) << r.path;
        if (r.status == 200) {
            EXPECT_EQ(a.body, r.body) << r.path;
            EXPECT_EQ(a.type, "image/jpeg");
        } else {
            // A refused image is compared only by the beginning of its message, so the text may go
            // on after the expected part.
            EXPECT_EQ(a.body.substr(0, r.body.size()), r.body) << r.path;
        }
    }
    // Without an element the lookup gives no resource at all, whereas the empty image element
    // above is answered with 404.
    EXPECT_FALSE(call(lookup, "/images/nothing", base + "img/images/nothing").found);
}

TEST(b64filter, batches_of_any_size_give_the_whole_decoding_or_the_refused_batch) {
    // 56 bytes of text make 76 characters, the last of them padding. Steps of 4 and 8 cut between
    // groups and the others inside them, so characters left over from one batch have to be carried
    // into the next.
    std::string const text = kerrow::b64encode("The quick brown fox jumps over the lazy dog, twice over.");
    for (std::size_t step = 1; step <= 9; ++step) {
        // Starts as false so that the check after the loop proves that the filter set it. The
        // filter reports through ok and error while it decodes, so both must outlive it; they are
        // declared before it for that reason.
        bool ok = false;
        std::string error, out;
        b64filter filter(ok, error);
        for (std::size_t at = 0; at < text.size(); at += step) {
            std::string const piece = text.substr(at, step);
            out += filter.decode(piece.data(), static_cast<std::streamsize>(piece.size()));
        }
        EXPECT_TRUE(ok);
        EXPECT_EQ(out, kerrow::b64decode(text)) << step;
    }
    bool ok = true;
    std::string error;
    b64filter filter(ok, error);
    // "TWFu" is decoded and the "T" is kept for the next call.
    EXPECT_EQ(filter.decode("TWFuT", 5), "Man");
    // The kept "T" and these three characters form the group "TW u", whose blank is no base 64
    // character. The error names the whole group, including the character from the call before.
    EXPECT_EQ(filter.decode("W u", 3), "");
    EXPECT_FALSE(ok);
    EXPECT_EQ(error, "TW u");
    // A refusal is final: even a complete and valid group gives nothing afterwards.
    EXPECT_EQ(filter.decode("TWFu", 4), "") << "nothing more is decoded";
}

// -- actions ------------------------------------------------------------------------

TEST_F(small_resources, actions_feed_entries_and_forms) {
    // The branch of the tree and the feed's title are given to the constructor, so one class
    // serves several lists; the lookup named empty below uses it on an entry without actions.
    actions_lookup lookup(log.logger, weak(), "/config/actions/common", "Common actions");
    auto const feed = call(lookup, "/", base + "actions/");
    ASSERT_EQ(feed.status, 200) << feed.body;
    feed_lines(feed.body);
    // The label order: description, actionid, caption, entry name.
    EXPECT_EQ(titles(feed.body), (std::vector<std::string>{"Common actions", "Start", "A2", "C3", "plain"}));
    // The alternate link leads to the same action as an XHTML page. The form in the entry posts to
    // the action's plain address, without that query.
    EXPECT_NE(feed.body.find("href=\"http://h:1/actions/go?type=xhtml\" rel=\"alternate\""), std::string::npos)
        << feed.body;
    EXPECT_NE(feed.body.find("<form action=\"http://h:1/actions/go\" method=\"post\"><p><button type=\"submit\" "
                             "name=\"go\">Start</button></p></form>"),
              std::string::npos)
        << feed.body;

    // Extra slashes around the name are ignored. Even for one action the type is that of a feed,
    // other than for a choice entry.
    auto const entry = call(lookup, "//go//", base + "actions/go");
    ASSERT_EQ(entry.status, 200) << entry.body;
    EXPECT_EQ(entry.type, "application/atom+xml;type=feed");
    EXPECT_EQ(xmllint_errors(entry.body), "");
    EXPECT_NE(entry.body.find("href=\"http://h:1/actions/go\" rel=\"self\""), std::string::npos) << entry.body;

    // The query chooses the form of the answer. The page's form posts back to the address it was
    // asked under, so here the query stays in it.
    auto const page = call(lookup, "/second", base + "actions/second?type=xhtml");
    ASSERT_EQ(page.status, 200);
    EXPECT_EQ(page.type, "application/xhtml+xml");
    EXPECT_EQ(xmllint_errors(page.body), "") << page.body;
    EXPECT_NE(page.body.find("<title>A2</title>"), std::string::npos) << page.body;
    EXPECT_NE(page.body.find("<form action=\"http://h:1/actions/second?type=xhtml\" method=\"post\"><p><button "
                             "type=\"submit\" name=\"second\">A2</button>"),
              std::string::npos)
        << page.body;
    // Only "xhtml" brings the page; a near value such as "html" falls back to the feed.
    EXPECT_EQ(call(lookup, "/second", base + "actions/second?type=html").type, "application/atom+xml;type=feed");
    EXPECT_EQ(call(lookup, "/a/b", base + "actions/a/b").status, 403);
    EXPECT_EQ(call(lookup, "/missing", base + "actions/missing").status, 404);

    // A list without actions is still a complete feed, with its own title as the only one.
    actions_lookup empty(log.logger, weak(), "/config/actions/none", "None");
    auto const nothing = call(empty, "", base + "none");
    EXPECT_EQ(titles(nothing.body), std::vector<std::string>{"None"});
    feed_lines(nothing.body);
}

TEST_F(small_resources, action_posts_run_the_action) {
    actions_lookup lookup(log.logger, weak(), "/config/actions/common", "Common actions");
    struct row {
        char const* path;
        int status;
        char const* body;
    } const rows[] = {
        {"/", 400, "An action name must be specified."},
        {"/a/b", 403, "Expecting action name, found a path."},
        {"/missing", 404, "Action not found."},
        {"/go", 204, ""},
    };
    // The body sent plays no part. The root is refused here because a POST has to name one action,
    // while a GET of the root gives the feed.
    for (auto const& r : rows) {
        auto const a = call(lookup, r.path, base + "actions" + r.path, http::POST, "ignored");
        EXPECT_EQ(a.status, r.status) << r.path;
        EXPECT_EQ(a.body, r.body) << r.path;
    }
    // The 204 is sent before the action has run: its run attribute is still empty here and becomes
    // "1" only once the engine's loop has turned. Moving run_for above this check would hide that
    // order.
    EXPECT_EQ(host.attribute("/config/actions/common/go", "run"), "");
    host.run_for(1);
    EXPECT_EQ(host.attribute("/config/actions/common/go", "run"), "1");
    // The neighbouring action stays untouched, so the post reached just the one that was named.
    EXPECT_EQ(host.attribute("/config/actions/common/plain", "run"), "");
}

// -- apps ------------------------------------------------------------------------------

TEST_F(small_resources, app_feed_lists_folders_with_an_appid) {
    // The process id keeps test runs at the same time apart. The folder is cleared first, as an
    // earlier process with the same id may have left files behind.
    auto const apps = std::filesystem::temp_directory_path() / ("webhall_apps_" + std::to_string(::getpid()));
    std::filesystem::remove_all(apps);
    // The folder is made first, since ofstream creates none. The stream is a temporary and closes
    // at the end of the statement, so the text is on disk before the feed reads it.
    auto write = [&](std::string const& file, std::string const& text) {
        std::filesystem::create_directories((apps / file).parent_path());
        std::ofstream(apps / file) << text;
    };
    // No entrypoint is given here, so the link ends in index.html, while the next app names
    // start.html. The blanks around the summary and the label are there to be trimmed, and the
    // line without a colon is to be skipped.
    write("one/one-webapp.info", "appid: com.one\ntitle: One\nsummary:  first app \n"
                                 "uiapi: playout ;label=  Play out  \nuiapi:b;label=B\nignored line\n");
    write("two/two-webapp.info", "appid: two\nentrypoint: start.html\ntitle: Two\n");
    // The next three files add no app, each for its own reason: the appid is in a file of another
    // name, the info file has no appid, and the last file lies beside the folders instead of in
    // one.
    write("three/readme.txt", "appid: no\n");
    write("four/four-webapp.info", "title: no id\n");
    write("loose-webapp.info", "appid: loose\n");

    tollary::trevo::node app;
    host.with_document([&](auto const& root) {
        app = tu::acquire_entry(root, "/config/webhall/app");
        return 0;
    });
    auto feed = [&] {
        std::ostringstream text;
        // The feed writer is called directly and not through a lookup, so the test takes the
        // document's lock itself and holds it while the app node is in use.
        tollary::trevo::document_lock lock(host.document());
        kerrow::xml::xml_ostream out(text);
        write_webapp_feed(log.logger, out, kerrow::net::URI(base + "webapps"), kerrow::net::URI(base), app, apps);
        return text.str();
    };
    std::string const a = feed();
    feed_lines(a);
    EXPECT_NE(a.find("<link href=\"http://h:1/app/one/index.html\" rel=\"hosts\" type=\"text/html\"/>"), std::string::npos)
        << a;
    EXPECT_NE(a.find("http://h:1/app/two/start.html"), std::string::npos);
    EXPECT_EQ(a.find("loose"), std::string::npos);
    EXPECT_EQ(a.find("no id"), std::string::npos);
    EXPECT_EQ(a.find("readme"), std::string::npos);
    EXPECT_NE(a.find("<category term=\"com.one\" scheme=\"http://www.morvane.com/schema/plexo/appid\"/>"),
              std::string::npos)
        << a;
    // The name keeps the blank before ";label=", the label none.
    EXPECT_NE(a.find("<category term=\"playout \" scheme=\"http://www.morvane.com/schema/plexo/uiapi\" label=\"Play out\"/>"),
              std::string::npos)
        << a;
    EXPECT_NE(a.find("<summary>first app</summary>"), std::string::npos);
    auto ids = [](std::string const& x) {
        // Starts at the first entry and so passes over the feed's own id. A second feed from the
        // same files has to give this entry a new one.
        std::size_t const at = x.find("<id>", x.find("<entry"));
        return x.substr(at, x.find("</id>", at) - at);
    };
    EXPECT_NE(ids(a), ids(feed()));

    std::filesystem::remove_all(apps);
    // With the folder gone the feed is still written, only without entries, and the log says why.
    std::string const none = feed();
    EXPECT_EQ(none.find("<entry"), std::string::npos);
    EXPECT_NE(log.text().find("doesn't exists. No QOR hosted application found."), std::string::npos);
    // A file that can't be opened gives an info with an empty appid and a line in the log, not an
    // exception.
    EXPECT_TRUE(read_webapp_info(log.logger, apps / "gone").appid.empty());
    EXPECT_NE(log.text().find("Error opening file "), std::string::npos);
}

TEST(split_first, head_and_tail) {
    // The cut is made at the first separator, so later ones stay in the tail. Without a separator
    // the whole text is the head and the tail is empty.
    EXPECT_EQ(split_first("a:b:c", ":"), (std::pair<std::string, std::string>{"a", "b:c"}));
    EXPECT_EQ(split_first("abc", ":"), (std::pair<std::string, std::string>{"abc", ""}));
    EXPECT_EQ(last_path_component("/x/y/app"), "app");
}

// -- running collections -------------------------------------------------------------

TEST_F(small_resources, running_collection_redirects_by_external_id) {
    running_collection_lookup lookup(log.logger, weak());
    std::string const run = "/storage/run/elements/";
    // "idle" has an empty current_playlist and "lost" one that leads nowhere; both get the same
    // text as a profile that isn't given. For "other" the configuration names guid as the id
    // attribute, so the first entry is found there by U1 and no longer by X1.
    struct row {
        std::string query;
        int status;
        std::string text; // the Location's end, or the body
    } const rows[] = {
        {"", 404, "Not found running playlist in the profile: "},
        {"profile=idle&externalId=X1", 404, "Not found running playlist in the profile: idle"},
        {"profile=lost&externalId=X1", 404, "Not found running playlist in the profile: lost"},
        {"profile=prof&externalId=X1", 301, "element_collection" + run + "a"},
        {"profile=prof&externalId=X1&lookupPrimary=TRUE", 301, "element_collection" + run + "a"},
        {"profile=prof&externalId=Z", 404, "Not found element with id: Z in the running playlist of the profile: prof"},
        {"profile=prof&externalId=X1&lookupPrimary=true", 404,
         "Not found element with id: X1 in the running playlist of the profile: prof"},
        {"profile=prof&externalId=G1&lookupPrimary=true", 301, "playout_entry" + run + "g1"},
        // A playlist's collection holds no groups, so a group is never found
        // at its path: always a playout entry, made by the builder or not.
        {"profile=prof&externalId=G2&lookupPrimary=true", 301, "playout_entry" + run + "g2"},
        {"profile=prof&externalId=G1", 404, "Not found element with id: G1 in the running playlist of the profile: prof"},
        {"profile=other&externalId=U1", 301, "element_collection" + run + "a"},
        {"profile=other&externalId=X1", 404, "Not found element with id: X1 in the running playlist of the profile: other"},
    };
    // lookupPrimary changes what is searched: with "true" only the groups are found, without it
    // only the entries. The value is compared exactly, so "TRUE" acts as if it were absent.
    for (auto const& r : rows) {
        auto const a = call(lookup, "/anything", base + "running?" + r.query);
        EXPECT_EQ(a.status, r.status) << r.query << " " << a.body;
        if (r.status == 301) {
            EXPECT_EQ(a.location, base + r.text) << r.query;
            EXPECT_EQ(a.type, "text/html");
            EXPECT_EQ(a.body, "<html><a href=\"" + a.location + "\">This element has moved to: " + a.location +
                                  "</a></html>");
        } else {
            EXPECT_EQ(a.body, r.text) << r.query;
        }
    }
    // X2 belongs to the entry "x<y", whose name may reach the page only in its encoded form.
    auto const odd = call(lookup, "", base + "running?profile=prof&externalId=X2");
    EXPECT_EQ(odd.status, 301);
    EXPECT_EQ(odd.body.find("x<y"), std::string::npos) << odd.body;
    EXPECT_NE(odd.body.find("x%3Cy"), std::string::npos) << odd.body;
}

// A wide running playlist keeps an index of its external ids: each answer
// is the walk's (the first element in document order with the id), also
// after another client changed the playlist between two requests.
TEST_F(small_resources, running_collection_of_a_wide_playlist_follows_changes) {
    running_collection_lookup lookup(log.logger, weak());
    // Looks the elements node up again for each change and runs the change on the live document,
    // as another client would between two requests.
    auto const with = [&](std::function<void(tollary::trevo::node const&)> const& change) {
        host.with_document([&](auto const& root) {
            change(tu::get_entry(root, "/storage/wide/elements"));
            return 0;
        });
    };
    // Both attributes are set before the entry is inserted, so it enters the playlist complete. It
    // goes to the end of its parent.
    auto const element = [&](tollary::trevo::node const& parent, std::string const& name, std::string const& id) {
        tollary::trevo::node const e = host.document()->create_element("entry");
        e->set_attribute("name", name);
        e->set_attribute("ext_id", id);
        parent->insert_before(e, tollary::trevo::node());
        return e;
    };
    // The playlist gets its elements entry before it is put into the tree. The new profile "wide"
    // then names it as its current playlist, which is how the lookup reaches it.
    host.with_document([&](auto const& root) {
        tollary::trevo::node const wide = host.document()->create_element("playlist");
        wide->set_attribute("name", "wide");
        tu::acquire_entry(wide, "elements");
        tu::get_entry(root, "/storage")->insert_before(wide, tollary::trevo::node());
        tu::set_text_content(tu::acquire_entry(root, "/config/profiles/wide/playlist_state/one_for_profile/current_playlist"),
                             "/storage/wide");
        return 0;
    });
    with([&](tollary::trevo::node const& elements) {
        // Gives e0 to e2999 the ids W0 to W2999. The group comes after them, and its "twin"
        // repeats the id W10 of e10: as long as e10 exists, it is first in document order and has
        // to win.
        for (int k = 0; k < 3000; ++k) element(elements, "e" + std::to_string(k), "W" + std::to_string(k));
        tollary::trevo::node const g = host.document()->create_element("group");
        g->set_attribute("name", "g");
        element(g, "inner", "IN");
        element(g, "twin", "W10");
        elements->insert_before(g, tollary::trevo::node());
    });
    // The element's path below the playlist's elements, "" for a 404.
    auto const found = [&](std::string const& id) -> std::string {
        auto const a = call(lookup, "", base + "running?profile=wide&externalId=" + id);
        if (a.status == 404) return "";
        EXPECT_EQ(a.status, 301) << a.body;
        // The prefix is cut off to leave a short path to compare. A redirect to some other place
        // is returned whole, so that a failed check shows where it led.
        std::string const prefix = base + "element_collection/storage/wide/elements/";
        return a.location.compare(0, prefix.size(), prefix) == 0 ? a.location.substr(prefix.size()) : a.location;
    };
    // The steps build on one another and must keep their order: removing e10 uncovers the twin,
    // and the last step moves the e5 that had its id changed two steps before.
    struct step {
        char const* what;
        // Each lambda has a type of its own; std::function lets them share one table.
        std::function<void(tollary::trevo::node const&)> change;
        std::vector<std::pair<char const*, char const*>> ids; // id, path ("" none)
    } const steps[] = {
        {"as made", [](auto const&) {}, {{"W5", "e5"}, {"IN", "g/inner"}, {"W10", "e10"}, {"W2999", "e2999"}, {"NEW", ""}}},
        {"an element added", [&](auto const& elements) { element(elements, "new", "NEW"); }, {{"NEW", "new"}}},
        {"an element removed", [&](auto const& elements) { elements->remove_child(tollary::trevo::node(elements->child("e10"))); },
         {{"W10", "g/twin"}}},
        {"an id changed to one found later",
         [&](auto const& elements) { elements->child("e5")->set_attribute("ext_id", "IN"); },
         {{"IN", "e5"}, {"W5", ""}}},
        {"an element moved first", [&](auto const& elements) {
             // The twin leaves the group and becomes the playlist's first child, so the same id is
             // now answered with "twin" instead of "g/twin".
             elements->insert_before(tollary::trevo::node(tollary::trevo::node(elements->child("g"))->child("twin")),
                                     elements->first_child());
         },
         {{"W10", "twin"}, {"IN", "e5"}}},
        {"an element moved into the group", [&](auto const& elements) {
             // e5 goes behind "inner" in the group, and both carry the id IN, so "inner" is first
             // again. W6 shows that the neighbours of the moved entry are still found.
             tollary::trevo::node(elements->child("g"))->insert_before(tollary::trevo::node(elements->child("e5")),
                                                                       tollary::trevo::node());
         },
         {{"IN", "g/inner"}, {"W6", "e6"}}},
    };
    for (auto const& s : steps) {
        // One lookup serves all the steps, so whatever it keeps from earlier requests must not
        // outlive a change. The first step changes nothing and gives the answers to start from.
        with(s.change);
        for (auto const& [id, path] : s.ids) EXPECT_EQ(found(id), path) << s.what << " " << id;
    }
}

// -- debug -----------------------------------------------------------------------------------

TEST_F(small_resources, debug_pages) {
    debug_lookup lookup(log.logger, weak());
    // The page has to come with and without the slash, as either may be left after the resource's
    // own address.
    for (std::string const root : {"", "/"}) {
        auto const a = call(lookup, root, base + "debug" + root);
        EXPECT_EQ(a.status, 200);
        EXPECT_NE(a.body.find("<title>Dr. Inspector.</title>"), std::string::npos);
        // Nothing it would have to load from the server.
        for (char const* loads : {" src=", "<link", "@import", "url("})
            EXPECT_EQ(a.body.find(loads), std::string::npos) << loads;
    }
    // The node's path is sent as one segment with its slash encoded; the heading shows it decoded.
    auto const node = call(lookup, "/images%2Fman", base + "debug/images%2Fman");
    EXPECT_EQ(node.body, "<html><body><h1>/images/man</h1>No playlist entry found.</body></html>");
    // No node has this name, so there is no resource: the page's scripts are not served from here.
    EXPECT_FALSE(call(lookup, "/jquery.js", base + "debug/jquery.js").found);
    host.with_document([&](auto const& root) {
        // The entry is made under a plain name and then renamed, so that a path with a bracket
        // leads to a real node and its heading has to be escaped.
        tu::acquire_entry(root, "/odd")->set_attribute("name", "a<b");
        return 0;
    });
    EXPECT_EQ(call(lookup, "/a<b", base + "debug/a<b").body,
              "<html><body><h1>/a&lt;b</h1>No playlist entry found.</body></html>");
}

// A progress that stands still, so the expected text can be exact. A null error set stands for no
// errors.
struct fixed_progress : tollary::cuecard::observable_progress {
    fixed_progress() : observable_progress("clip") {}
    tollary::cuecard::status get_status() const override { return {3, false}; }
    int max() const override { return 5; }
    tollary::cuecard::error_set const* get_errors() const override { return nullptr; }
};

TEST(debug_progress, list_items) {
    std::ostringstream none, one;
    // A null set is allowed and gives a sentence instead of an empty list.
    write_progress_list(none, nullptr);
    EXPECT_EQ(none.str(), "No resources found.");
    auto set = std::make_shared<tollary::cuecard::observable_progress_set>();
    set->add_observable_progress(std::make_shared<fixed_progress>());
    // The item is made of the progress's name, the count from get_status and the value of max:
    // "clip", 3 and 5.
    write_progress_list(one, set);
    EXPECT_EQ(one.str(), "<ul><li>clip (3/5)</li></ul>");
}

} // namespace
