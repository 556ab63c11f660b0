// Playlist activation, playout entries and pending elements in a real
// engine with curl as the client.

#include "http_fixture.hpp"

#include "kerrow_atom/namespaces.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

namespace {

using webhall_test::response;

// The playlist idle has no active_profile and onA is active on A; the activation answers below
// depend on that difference. The exists attributes cover "no", "No", "yes" and none at all for the
// pending elements. Port 0 lets each engine listen on a free port, and the logic text becomes a
// child of the root.
std::string document(std::string const& logic) {
    return "<entry><scheduler><log_level>45</log_level><handler name=\"webhall\" type=\"webhall\"><port>0</port>"
           "</handler></scheduler><config><webhall><activation id=\"activation\"/>"
           "<playout_entry id=\"playout_entry\"/><pending_element id=\"pending_element\"/>"
           "<element_collection id=\"element_collection\"/></webhall>"
           "<profiles><profile name=\"A\"/><profile name=\"B\"/></profiles></config>" +
           logic +
           "<storage><playlists><playlist name=\"idle\"><elements>"
           "<entry name=\"blank\" updated=\"2026-01-01T00:00:00Z\"/>"
           "<entry name=\"e1\" description=\"first\" author=\"Ann\"/>"
           "<entry name=\"wait\" exists=\"no\"/><entry name=\"cap\" exists=\"No\"/><entry name=\"yes\" exists=\"yes\"/>"
           "<entry name=\"bare\"/><entry name=\"a&amp;b\"/>"
           "</elements></playlist>"
           "<playlist name=\"onA\"><active_profile>/config/profiles/A</active_profile><elements/></playlist>"
           "</playlists></storage><plain/></entry>";
}

// The vars lists name what each probe reports, in the order in which the expected "seen" texts
// give them.
std::string const with_logic = "<logic><playlist><varprobe name=\"activate\" vars=\"profile,playlist\"/>"
                               "<varprobe name=\"deactivate\" vars=\"playlist\"/></playlist></logic>";

char const activation_type[] = "application/vnd.morvane.playlistactivation+xml";

// The namespace is a parameter so that a test can bind the same prefix to another one. An empty
// profile_uri leaves an empty active_on_profile element, which asks for a deactivation.
std::string activation(std::string const& profile_uri, std::string const& ns = kerrow::atom::syndication::PLEXO_ATOM_NAMESPACE) {
    return "<playlistactivation xmlns:plexo=\"" + ns + "\"><plexo:active_on_profile>" + profile_uri +
           "</plexo:active_on_profile></playlistactivation>";
}

class activations : public webhall_test::webhall_fixture {
protected:
    explicit activations(std::string const& logic = with_logic)
        : webhall_fixture(document(logic), {"webhall", "varprobe"}) {}
    response put(std::string const& path, std::string const& type, std::string const& body) {
        return curl("PUT", path, {"Content-Type: " + type}, body, true);
    }
    // Waits (bounded) until the probe at the path has run.
    std::string seen(std::string const& path) {
        // Ends after 200 rounds even if the probe never runs; the result is then "", and the
        // caller's comparison fails instead of hanging.
        for (int i = 0; i < 200 && host.attribute(path, "seen").empty(); ++i)
            host.settle();
        return host.attribute(path, "seen");
    }
};

class without_logic : public activations {
protected:
    // With no logic element in the document, neither /logic/playlist/activate nor its counterpart
    // exists.
    without_logic() : activations("") {}
};

TEST_F(activations, status_document) {
    auto const idle = curl("GET", "/activation/storage/playlists/idle");
    EXPECT_EQ(idle.status, 200) << idle.body;
    EXPECT_EQ(idle.header("Content-Type"), activation_type);
    EXPECT_EQ(webhall_test::xmllint_errors(idle.body), "") << idle.body;
    // A playlist without an active profile leaves the element out instead of sending it empty.
    EXPECT_EQ(idle.body.find("active_on_profile"), std::string::npos) << idle.body;
    auto const active = curl("GET", "/activation/storage/playlists/onA");
    // The stored path /config/profiles/A goes out as a URL without "/config".
    EXPECT_NE(active.body.find("<plexo:active_on_profile>" + url + "/profiles/A</plexo:active_on_profile>"),
              std::string::npos)
        << active.body;
    // Three ways to miss: a trailing slash after a playlist, an element that is no playlist, and a
    // path that does not exist.
    for (char const* path : {"/activation/storage/playlists/idle/", "/activation/plain", "/activation/nothing"}) {
        auto const missing = curl("GET", path);
        EXPECT_EQ(missing.status, 404) << path;
        EXPECT_EQ(missing.body, "The requested url does not resolve into a valid activation resource") << path;
    }
}

TEST_F(activations, activation_schedules_the_standard_logic) {
    std::string const profile = url + "/profiles/A";
    // The answer is 202 because the logic runs afterwards. The probe does not set active_profile,
    // so idle still counts as deactivated in the table below.
    auto const scheduled = put("/activation/storage/playlists/idle", activation_type, activation(profile));
    EXPECT_EQ(scheduled.status, 202);
    EXPECT_EQ(scheduled.body, "Scheduled activation of playlist /storage/playlists/idle on profile " + profile);
    // The URL from the request reaches the logic as the tree path, with "/config" put back.
    EXPECT_EQ(seen("/logic/playlist/activate"),
              "{profile=/config/profiles/A,playlist=/storage/playlists/idle}");

    // Repeating the active profile is a harmless 200, while a different one is a 403: the playlist
    // has to be deactivated first. An unknown profile is a 400 that names the path it was mapped
    // to.
    struct row {
        std::string path;
        std::string body;
        int status;
        std::string text;
    } const rows[] = {
        {"onA", activation(profile), 200, "The playlist is already active in the suggested profile /config/profiles/A"},
        {"onA", activation(url + "/profiles/B"), 403, "The playlist is already active in profile /config/profiles/A"},
        {"idle", activation(url + "/profiles/C"), 400,
         "The suggested profile does not resolve to an existing profile. Profile node path: /config/profiles/C"},
        {"idle", activation(""), 200, "Playlist is already deactivated"},
        // Another namespace is no active_on_profile: a deactivation.
        {"idle", activation(profile, "urn:other"), 200, "Playlist is already deactivated"},
        {"idle", "<playlistactivation>", 400, "Invalid xml, parse error"},
    };
    for (auto const& r : rows) {
        SCOPED_TRACE(r.path + " " + r.body);
        auto const answer = put("/activation/storage/playlists/" + r.path, activation_type, r.body);
        EXPECT_EQ(answer.status, r.status);
        EXPECT_EQ(answer.body, r.text);
    }
    // The body is valid here, so the refusal comes from the content type alone.
    auto const wrong = put("/activation/storage/playlists/idle", "application/xml", activation(profile));
    EXPECT_EQ(wrong.status, 415);
    EXPECT_EQ(wrong.body, "We expected mime-type: \"application/vnd.morvane.playlistactivation+xml\"");

    // A document without active_on_profile deactivates. It uses onA because idle would answer that
    // it is already deactivated.
    auto const off = put("/activation/storage/playlists/onA", activation_type, "<playlistactivation/>");
    EXPECT_EQ(off.status, 202);
    EXPECT_EQ(off.body, "Scheduled deactivation of playlist /storage/playlists/onA");
    EXPECT_EQ(seen("/logic/playlist/deactivate"), "{playlist=/storage/playlists/onA}");
}

// Each request would be scheduled if the logic existed: idle is free to be activated and onA is
// active. The 500 therefore comes from the missing logic, and its text names the path looked for.
TEST_F(without_logic, missing_logic_is_500) {
    auto const on = put("/activation/storage/playlists/idle", activation_type, activation(url + "/profiles/A"));
    EXPECT_EQ(on.status, 500);
    EXPECT_EQ(on.body, "Missing standard logic /logic/playlist/activate");
    auto const off = put("/activation/storage/playlists/onA", activation_type, activation(""));
    EXPECT_EQ(off.status, 500);
    EXPECT_EQ(off.body, "Missing standard logic /logic/playlist/deactivate");
}

// -- playout entries and pending elements ------------------------------------

TEST_F(activations, playout_entries) {
    std::string const path = "/playout_entry/storage/playlists/idle/elements/blank";
    auto const first = curl("GET", path);
    EXPECT_EQ(first.status, 200) << first.body;
    EXPECT_EQ(webhall_test::xmllint_errors(first.body), "") << first.body;
    // The entry blank has neither description nor author, so title and author name fall back to
    // fixed texts.
    EXPECT_NE(first.body.find("<title>Untitled element</title>"), std::string::npos) << first.body;
    EXPECT_NE(first.body.find("<name>Tollary</name>"), std::string::npos) << first.body;
    EXPECT_NE(first.body.find("href=\"" + url + path + "\""), std::string::npos) << first.body;
    // A second read has to give the same tag and id, or clients could not recognise the entry
    // again.
    auto const second = curl("GET", path);
    EXPECT_EQ(second.header("ETag"), first.header("ETag"));
    // The tag is a quoted decimal number, with an optional minus in front and an optional
    // underscore behind.
    EXPECT_TRUE(std::regex_match(first.header("ETag"), std::regex("\"-?[0-9]+_?\""))) << first.header("ETag");
    std::smatch id;
    // Stops the test here when there is no id, since the next check uses the match.
    ASSERT_TRUE(std::regex_search(first.body, id, std::regex("<id>([^<]+)</id>")));
    EXPECT_NE(second.body.find(id.str()), std::string::npos);

    // The description serves as both summary and title.
    auto const named = curl("GET", "/playout_entry/storage/playlists/idle/elements/e1");
    EXPECT_NE(named.body.find("<summary>first</summary>"), std::string::npos) << named.body;
    EXPECT_NE(named.body.find("<name>Ann</name>"), std::string::npos) << named.body;
    EXPECT_NE(named.body.find("<title>first</title>"), std::string::npos) << named.body;

    // An empty path is a bad request; a path that resolves to nothing is not found.
    EXPECT_EQ(curl("GET", "/playout_entry/").status, 400);
    EXPECT_EQ(curl("GET", "/playout_entry/nothing").status, 404);

    // Behind a forwarded prefix the path is matched below it.
    auto const forwarded = curl("GET", path, {"X-Forwarded-Prefix: app"});
    EXPECT_EQ(forwarded.status, 200) << forwarded.body;
    // The header gives "app" without a slash, and the link still has "/app" between host and path.
    EXPECT_NE(forwarded.body.find("href=\"" + url + "/app" + path + "\""), std::string::npos) << forwarded.body;
}

TEST_F(activations, pending_elements) {
    std::string const base = "/pending_element/storage/playlists/idle/elements/";
    auto const waiting = curl("GET", base + "wait");
    // With exists="no" the element is still awaited: 204, no body, and the client asks again.
    EXPECT_EQ(waiting.status, 204);
    EXPECT_EQ(waiting.body, "");
    // "No" counts as ready because the comparison is case-sensitive, and so does an entry without
    // the attribute.
    for (char const* name : {"cap", "yes", "bare"}) {
        SCOPED_TRACE(name);
        auto const ready = curl("GET", base + name);
        EXPECT_EQ(ready.status, 303);
        // The redirect leads to the same tree path under the element_collection resource.
        std::string const location = url + "/element_collection/storage/playlists/idle/elements/" + name;
        EXPECT_EQ(ready.header("Location"), location);
        EXPECT_EQ(ready.body, "<html><head><title>Final element ready</title></head><body><a href=\"" + location +
                                  "\">New element location</a></body></html>");
    }
    // Entry names come from clients: escaped in the page.
    auto const odd = curl("GET", base + "a&b");
    EXPECT_EQ(odd.status, 303) << odd.head;
    EXPECT_NE(odd.body.find("elements/a&amp;b\">"), std::string::npos) << odd.body;
    // A name that is not in the playlist is a 404, which keeps it apart from the 204 of an element
    // still awaited.
    EXPECT_EQ(curl("GET", base + "none").status, 404);
}

} // namespace
