// Profiles and outputs over HTTP in a real engine with curl as the client:
// commands (logic below /logic/playlist, element runs, cursors), the
// payloads, the feed read by python3-feedparser, and the output payloads.

#include "sequencer/testing/plugin_test_host.hpp"

#include "curl_client.hpp"

#include "trevo/treeutil/paths.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <filesystem>
#include <future>
#include <functional>
#include <string>
#include <vector>

namespace {

using tollary::schedule::testing::plugin_test_host;
namespace tu = tollary::trevo::treeutil;
namespace trevo = tollary::trevo;

std::string const probe_vars = R"( vars="playlist,profile,path,__protocol_transport_label__")";

std::string document() {
    return R"(<entry><scheduler><log_level>45</log_level>
<handler name="webhall" type="webhall"><port>0</port></handler>
<handler name="plexo1" type="plexo" status="good" connected="yes"><renderer><entry name="hostA"/><entry name="hostB"/></renderer></handler>
<handler name="vs" type="video"><hostname>vs1</hostname></handler>
<handler name="bare" type="plexo"/>
<handler name="other" type="null"/>
<entry name="nohandler" type="plexo"/>
</scheduler>
<config><webhall><root id=""/><element_collection id="element_collection"/><profile_collection id="profiles"/><output id="output"/><element_schedules id="element_schedules"/></webhall>
<profiles><entry name="studio1">
  <program><video><entry name="c">A</entry></video><plexo><entry name="c">B</entry></plexo></program>
  <preview><plexo><entry name="c">A</entry></plexo></preview>
  <execution_groups>
    <entry name="A"><entry name="o1"><plexo>plexo1</plexo><alternative_concept>news</alternative_concept></entry>
      <entry name="o2"><video>vs</video><plexo>bare</plexo><alternative_variant>v2</alternative_variant></entry>
      <entry name="o3"><other>x</other></entry><entry name="o4"><video>vs</video></entry>
      <entry name="stop"/><entry name="late"><plexo>plexo1</plexo></entry></entry>
    <entry name="B"/>
  </execution_groups>
  <playlist_state><one_for_profile><current_playlist>/storage/playlists/p</current_playlist></one_for_profile></playlist_state>
  <cursors><element><last_taken_in_profile>old</last_taken_in_profile></element><gui><current/><entry name="current_for_host"/></gui></cursors>
</entry><entry name="studio2"/></profiles></config>
<logic><playlist>
  <varprobe name="initialize")" + probe_vars + R"(/><varprobe name="activate")" + probe_vars + R"(/>
  <varprobe name="initialize_element")" + probe_vars + R"(/>
  <varprobe name="initialize_and_set_scenes_to_renderer")" + probe_vars + R"(/>
  <varprobe name="plexo_cleanup")" + probe_vars + R"(/><varprobe name="deactivate")" + probe_vars + R"(/>
</playlist></logic>
<storage><playlists><playlist name="p"><active_profile>/config/profiles/studio2</active_profile><elements>
  <varprobe name="7" vars="command,profile"/><varprobe name="8" vars="command"/><varprobe name="9" channel="A"/>
</elements></playlist>
<playlist name="q" loaded="yes" available="no"><active_profile>/config/profiles/studio1</active_profile><elements/></playlist>
</playlists></storage></entry>)";
}

using webhall_test::response;

class profiles : public ::testing::Test {
protected:
    profiles() : host(document(), {"webhall", "varprobe"}) {
        host.start();
        url = "http://127.0.0.1:" + host.text("/scheduler/webhall/opened_port");
    }

    // `type` "" sends no Content-Type; POST sends the body.
    response curl(std::string const& method, std::string const& path, std::string const& body = "",
                  std::string const& type = "-", std::vector<std::string> headers = {}) {
        // "Content-Type:" alone makes curl send none.
        if (method == "POST")
            headers.push_back("Content-Type:" + (type == "-" ? std::string(" text/plain") : type.empty() ? "" : " " + type));
        return webhall_test::curl_request(host, url, method, path, headers, body, method == "POST");
    }

    response command(std::string const& name, std::string const& body, std::string const& type = "-") {
        return curl("POST", "/profiles/studio1/" + name, body, type);
    }

    std::string seen(std::string const& path) {
        host.run_for(1);
        return host.attribute(path, "seen");
    }

    plugin_test_host host;
    std::string url;
};

std::string const playlist_uri = "/element_collection/storage/playlists/p";

TEST_F(profiles, initialize_schedules_initialize_then_activate) {
    auto const r = command("initialize", url + playlist_uri);
    EXPECT_EQ(r.status, 200) << r.head << r.body;
    EXPECT_EQ(r.body, "Scheduled initialization and activation of /storage/playlists/p.");
    EXPECT_EQ(r.header("Content-Type"), "text/plain");
    std::string const vars = "{playlist=/storage/playlists/p,profile=/config/profiles/studio1,path=,__protocol_transport_label__=HTTP}";
    EXPECT_EQ(seen("/logic/playlist/initialize"), vars);
    EXPECT_EQ(host.attribute("/logic/playlist/activate", "seen"), vars);
    EXPECT_LE(host.attribute("/logic/playlist/initialize", "when"), host.attribute("/logic/playlist/activate", "when"));

    // An element of it: initialize_element with profile and path.
    auto const element = command("initialize", url + playlist_uri + "/elements/8");
    EXPECT_EQ(element.status, 200) << element.body;
    EXPECT_EQ(element.body, "Scheduled initialization and activation of element 8: /storage/playlists/p/elements/8.");
    EXPECT_EQ(seen("/logic/playlist/initialize_element"),
              "{playlist=,profile=/config/profiles/studio1,path=/storage/playlists/p/elements/8,__protocol_transport_label__=HTTP}");
    auto const unknown = command("initialize", url + playlist_uri + "/elements/99");
    EXPECT_EQ(unknown.status, 400);
    EXPECT_EQ(unknown.body.rfind("Supplied element is invalid. Reason: ", 0), 0u) << unknown.body;

    // Without activate nothing is scheduled.
    host.with_document([&](auto const& root) {
        auto const activate = tu::get_entry(root, "/logic/playlist/activate");
        activate->parent()->remove_child(activate);
        tu::get_entry(root, "/logic/playlist/initialize")->set_attribute("seen", "");
        return 0;
    });
    auto const missing = command("initialize", url + playlist_uri);
    EXPECT_EQ(missing.status, 500);
    EXPECT_EQ(missing.body,
              "The server could not schedule the necessary logic needed to initialize the playlist /storage/playlists/p.");
    EXPECT_EQ(seen("/logic/playlist/initialize"), "");
}

// In a wide playlist the element is found through the playlist's index by
// entry name, readied in pieces first: the answers are those of a walk,
// also after another client added, renamed, moved and removed elements.
TEST_F(profiles, initialize_finds_an_element_of_a_wide_playlist_as_it_is_then) {
    host.with_document([&](auto const& root) {
        trevo::node const elements = tu::get_entry(root, "/storage/playlists/p/elements");
        for (int k = 0; k < 3000; ++k) {
            trevo::node const e = host.document()->create_element("element");
            e->set_attribute("name", "w" + std::to_string(k));
            elements->insert_before(e, trevo::node());
        }
        trevo::node const g = host.document()->create_element("group");
        g->set_attribute("name", "g");
        trevo::node const inner = host.document()->create_element("element");
        inner->set_attribute("name", "inner");
        g->insert_before(inner, trevo::node());
        elements->insert_before(g, trevo::node());
        return 0;
    });
    auto const initialized = [&](std::string const& name) {
        auto const r = command("initialize", url + playlist_uri + "/elements/" + name);
        if (r.status != 200) return std::to_string(r.status);
        std::string const prefix = "Scheduled initialization and activation of element " + name + ": ";
        return r.body.rfind(prefix, 0) == 0 ? r.body.substr(prefix.size()) : r.body;
    };
    std::string const p = "/storage/playlists/p/elements/";
    auto const change = [&](std::function<void(trevo::node const&)> const& f) {
        host.with_document([&](auto const& root) {
            f(tu::get_entry(root, "/storage/playlists/p/elements"));
            return 0;
        });
    };
    EXPECT_EQ(initialized("w5"), p + "w5.");
    EXPECT_EQ(initialized("inner"), p + "g/inner.");
    EXPECT_EQ(initialized("none"), "400");
    change([](auto const& elements) { elements->child("w5")->set_attribute("name", "renamed"); });
    EXPECT_EQ(initialized("w5"), "400");
    EXPECT_EQ(initialized("renamed"), p + "renamed.");
    change([](auto const& elements) {
        elements->insert_before(trevo::node(trevo::node(elements->child("g"))->child("inner")), elements->first_child());
    });
    EXPECT_EQ(initialized("inner"), p + "inner.");
    change([](auto const& elements) { elements->remove_child(trevo::node(elements->child("inner"))); });
    EXPECT_EQ(initialized("inner"), "400");
}

TEST_F(profiles, cleanup_and_set_renderer_take_collections_only) {
    auto const r = command("cleanup", url + playlist_uri);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "Scheduled cleanup and deactivation of /storage/playlists/p.");
    EXPECT_NE(seen("/logic/playlist/plexo_cleanup"), "");
    EXPECT_NE(host.attribute("/logic/playlist/deactivate", "seen"), "");
    auto const bad = command("cleanup", url + playlist_uri + "/elements/7");
    EXPECT_EQ(bad.status, 400);
    EXPECT_NE(bad.body.find("Supplied element collection is invalid."), std::string::npos) << bad.body;
    auto const set = command("initialize_and_set_renderer", url + playlist_uri);
    EXPECT_EQ(set.body, "Scheduled initialize_and_set_renderer and activation for /storage/playlists/p.");
    EXPECT_NE(seen("/logic/playlist/initialize_and_set_scenes_to_renderer"), "");
}

TEST_F(profiles, take_runs_the_element_and_moves_cursors_with_text) {
    auto const collection = command("take", url + playlist_uri);
    EXPECT_EQ(collection.status, 400);
    EXPECT_NE(collection.body.find("Supplied element is invalid.\r\n"), std::string::npos);
    EXPECT_EQ(host.attribute("/storage/playlists/p/elements/7", "run"), "");

    // No Content-Type counts as text.
    auto const r = command("take", url + playlist_uri + "/elements/7", "");
    EXPECT_EQ(r.status, 200) << r.head << r.body;
    EXPECT_EQ(r.body, "Scheduled take on /storage/playlists/p/elements/7.\r\n");
    EXPECT_EQ(seen("/storage/playlists/p/elements/7"), "{command=take,profile=/config/profiles/studio1}");
    EXPECT_EQ(host.attribute("/storage/playlists/p/elements/7", "run"), "1");
    std::string const profile = "/config/profiles/studio1/";
    EXPECT_EQ(host.text(profile + "cursors/element/last_taken_in_profile"), "/storage/playlists/p/elements/7");
    EXPECT_EQ(host.xml(profile + "cursors/gui"), "<gui><current/><entry name=\"current_for_host\"/></gui>");
    EXPECT_FALSE(host.exists(profile + "cursorstate"));
}

std::string const schedule_type = "application/vnd.morvane.element-schedule+xml";
std::string schedule(std::string const& path) {
    return "<es:element-schedule xmlns:es=\"http://www.morvane.com/schema/element-schedule\"><es:element src=\"/element_collection" +
           path + "\"/><es:timecode num=\"25\" den=\"1\">10:00:00:00</es:timecode></es:element-schedule>";
}

TEST_F(profiles, bad_bodies_and_paths_are_refused) {
    struct row {
        char const* name;
        std::string path, body, type;
        int status;
        std::string text;
    } const rows[] = {
        {"atom", "/profiles/studio1/take", url + playlist_uri, "application/atom+xml;type=entry", 415,
         "Supported Content-Types are \"text/plain\" and \"application/vnd.morvane.element-schedule+xml\".\n"
         "Got \"Content-Type: application/atom+xml;type=entry\"."},
        {"unknown collection", "/profiles/studio1/take", url + "/element_collection/nowhere", "-", 400, "Invalid URL path"},
        {"no uri", "/profiles/studio1/take", "", "-", 400, "Invalid URL path"},
        {"schedule without timecode form", "/profiles/studio1/initialize", schedule("/storage/playlists/p/elements/7"),
         schedule_type, 400, "The command initialize cannot be run at a timecode."},
        {"unparsable schedule", "/profiles/studio1/take", "<es:x", schedule_type, 400, "Invalid XML document: <es:x"},
        {"schedule of no element", "/profiles/studio1/take", schedule("/storage/nothing/elements/1"), schedule_type, 400,
         ""},
        {"renderer without timecode settings", "/profiles/studio1/take", schedule("/storage/playlists/p/elements/9"),
         schedule_type, 400,
         "The plexo handler in this profile does not support timecode playout. Reason: No \"timecode_index\" "
         "configuration in plexo1."},
        {"no such command", "/profiles/studio1/launch", "x", "-", 404, ""},
        {"no such profile", "/profiles/nosuch/take", "x", "-", 404, ""},
    };
    for (auto const& r : rows) {
        SCOPED_TRACE(r.name);
        auto const got = curl("POST", r.path, r.body, r.type);
        EXPECT_EQ(got.status, r.status) << got.head << got.body;
        if (!r.text.empty()) {
            EXPECT_NE(got.body.find(r.text), std::string::npos) << got.body;
        }
    }
    EXPECT_EQ(host.attribute("/logic/playlist/initialize", "seen"), "");
    host.run_for(1);
    EXPECT_EQ(host.attribute("/storage/playlists/p/elements/7", "run"), "");

    // Renderers set up for timecode playout: the profile's element schedule
    // manager takes the element and hands out its playout id.
    for (std::string const name : {"plexo1", "bare"}) {
        host.with_document([&](auto const& root) {
            tu::get_entry(root, "/scheduler/" + name)->set_attribute("method", "scene_AB_mode");
            return 0;
        });
        host.insert("/scheduler/" + name, "<timecode_index>1</timecode_index>");
        host.insert("/scheduler/" + name, "<frame_accurate_prepare_time>2</frame_accurate_prepare_time>");
    }
    auto const scheduled =
        curl("POST", "/profiles/studio1/take", schedule("/storage/playlists/p/elements/9"), schedule_type);
    EXPECT_EQ(scheduled.status, 200) << scheduled.body;
    EXPECT_EQ(scheduled.body, "Scheduled take on /storage/playlists/p/elements/9 at \"10:00:00:00\".\r\n");
    std::string const location = scheduled.header("Location");
    std::string const prefix = url + "/element_schedules/studio1/";
    ASSERT_EQ(location.rfind(prefix, 0), 0u) << location;
    EXPECT_EQ(location.size(), prefix.size() + 36 + std::string("/resource").size()) << location;
    EXPECT_EQ(location.substr(location.size() - 9), "/resource") << location;
    auto const again = curl("POST", "/profiles/studio1/take", schedule("/storage/playlists/p/elements/9"), schedule_type);
    EXPECT_EQ(again.status, 200) << again.body;
    EXPECT_NE(again.header("Location"), location);

    // No render engine answers the offset request here: it fails, the
    // element item goes and its row with it, which the resources report.
    std::string const entry_path = location.substr(url.size(), location.size() - url.size() - 9);
    std::string const id = entry_path.substr(entry_path.rfind('/') + 1);
    host.settle();
    auto const document = curl("GET", entry_path + "/resource");
    EXPECT_EQ(document.status, 404) << document.body;
    EXPECT_NE(document.body.find("Cannot find the scheduled element of : " + id), std::string::npos) << document.body;
    auto const one = curl("GET", entry_path);
    EXPECT_EQ(one.status, 404) << one.body;
    auto const feed = curl("GET", "/element_schedules/");
    EXPECT_EQ(feed.status, 200) << feed.body;
    EXPECT_EQ(feed.body.find("<entry"), std::string::npos) << feed.body;
    auto const gone = curl("DELETE", entry_path + "/resource");
    EXPECT_EQ(gone.status, 404) << gone.body;
    // The entity tag, taken before DELETE runs, meets the unknown id first.
    EXPECT_NE(gone.body.find("Cannot find the scheduled element of : " + id), std::string::npos) << gone.body;
    EXPECT_EQ(curl("DELETE", "/element_schedules/studio1/x").status, 404);
    EXPECT_EQ(curl("GET", "/element_schedules/nosuch/x").status, 404);
}

TEST_F(profiles, payload_roles_outputs_and_alternatives) {
    auto const r = curl("GET", "/profiles/studio1/");
    EXPECT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.header("Content-Type"), "application/vnd.morvane.payload+xml;type=profile");
    std::string const t = "<payload xmlns=\"http://www.morvane.com/schema/plexo/types\"";
    auto field = [](std::string const& n, std::string const& v) {
        return "<field name=\"" + n + "\"><value>" + v + "</value></field>";
    };
    std::string const expected =
        t + " model=\"" + url + "/models/profile\">" + field("name", "studio1") + "<field name=\"channels\"><list>" + t +
        ">" + field("name", "A") + field("video-role", "program") + field("plexo-role", "preview") +
        "<field name=\"outputs\"><list>" + t + ">" + field("output", url + "/output/plexo1") +
        field("alternative-concept", "news") + "</payload>" + t + ">" + field("output", url + "/output/bare") +
        field("alternative-variant", "v2") + "</payload>" + t + ">" + field("output", url + "/output/vs") +
        "</payload></list></field></payload>" + t + ">" + field("name", "B") + field("video-role", "normal") +
        field("plexo-role", "program") + "<field name=\"outputs\"><list></list></field></payload></list></field></payload>";
    EXPECT_EQ(r.body, expected);
    EXPECT_EQ(webhall_test::xmllint_errors(r.body), "");
}

TEST_F(profiles, playlist_info_and_commands_by_body) {
    auto const other = curl("GET", "/profiles/studio1/?playlist=" + url + playlist_uri);
    EXPECT_EQ(other.status, 200);
    EXPECT_EQ(other.body.find("<field"), std::string::npos) << other.body;
    auto const mine = curl("GET", "/profiles/studio1/?playlist=" + url + "/element_collection/storage/playlists/q");
    EXPECT_NE(mine.body.find("<field name=\"loaded-status\"><value>yes</value></field>"
                             "<field name=\"available-status\"><value>no</value></field>"),
              std::string::npos)
        << mine.body;
    EXPECT_EQ(curl("GET", "/profiles/studio1/?playlist=" + url + "/element_collection/none").status, 400);
    EXPECT_EQ(curl("GET", "/profiles/studio1/?element=x").status, 405);

    std::string const element = "?element=" + url + playlist_uri + "/elements/8";
    auto const take = curl("POST", "/profiles/studio1/" + element, "take");
    EXPECT_EQ(take.status, 200) << take.body;
    EXPECT_EQ(seen("/storage/playlists/p/elements/8"), "{command=take}");
    auto const line_end = curl("POST", "/profiles/studio1/" + element, "take\n");
    EXPECT_EQ(line_end.status, 400);
    EXPECT_NE(line_end.body.find("Invalid post request"), std::string::npos);
    auto const both = curl("POST", "/profiles/studio1/" + element + "&playlist=x", "take");
    EXPECT_EQ(both.status, 400);
    EXPECT_NE(both.body.find("Query parameter must be either playlist or element"), std::string::npos);
    EXPECT_EQ(curl("POST", "/profiles/studio1/" + element, "take", "application/xml").status, 415);
    EXPECT_EQ(host.attribute("/storage/playlists/p/elements/8", "run"), "1");
}

TEST_F(profiles, outputs) {
    auto const a = curl("GET", "/output/plexo1");
    EXPECT_EQ(a.status, 200) << a.body;
    EXPECT_EQ(a.header("Content-Type"), "application/vnd.morvane.payload+xml;type=output");
    std::string const t = "<payload xmlns=\"http://www.morvane.com/schema/plexo/types\"";
    auto row = [&](std::string const& h) {
        return t + "><field name=\"host\"><value>" + h + "</value></field></payload>";
    };
    EXPECT_EQ(a.body, "<?xml version='1.0' encoding='UTF-8'?>" + t + " model=\"" + url +
                          "/models/output\"><field name=\"type\"><value>plexo</value></field>"
                          "<field name=\"status\"><value>good</value></field>"
                          "<field name=\"connected\"><value>yes</value></field><field name=\"renderers\"><list>" +
                          row("hostA") + row("hostB") + "</list></field></payload>");
    EXPECT_FALSE(host.exists("/scheduler/vs/renderer"));
    auto const v = curl("GET", "/output/vs");
    EXPECT_NE(v.body.find("<field name=\"type\"><value>plexo</value></field><field name=\"status\"><value></value>"
                          "</field><field name=\"connected\"><value>no</value></field><field name=\"renderers\"><list>" +
                          row("vs1") + "</list>"),
              std::string::npos)
        << v.body;
    EXPECT_TRUE(host.exists("/scheduler/vs/renderer"));
    EXPECT_NE(curl("GET", "/output/bare").body.find("<field name=\"renderers\"><list></list></field>"),
              std::string::npos);
    for (char const* path : {"/output/other", "/output/nohandler", "/output/nothing"}) {
        auto const r = curl("GET", path);
        EXPECT_EQ(r.status, 404) << path;
        EXPECT_NE(r.body.find("Invalid output."), std::string::npos) << r.body;
    }
    // The first GET made "renderer"; from then on the tag stays.
    std::string const tag = curl("GET", "/output/vs").header("ETag");
    EXPECT_FALSE(tag.empty());
    EXPECT_NE(tag, v.header("ETag"));
    EXPECT_EQ(curl("GET", "/output/vs").header("ETag"), tag);
    EXPECT_NE(curl("GET", "/output/plexo1").header("ETag"), tag);
}

TEST_F(profiles, feed_read_by_feedparser) {
    auto const r = curl("GET", "/profiles/");
    EXPECT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(webhall_test::xmllint_errors(r.body), "") << r.body;
    auto const file = webhall_test::temp_file(r.body, ".xml");
    auto const [reading, code] = webhall_test::run("/usr/bin/python3 " TOLLARY_SOURCE_DIR
                                                   "/tollary/plugin/webhall/tests/read_profiles.py " + file + " 2>&1");
    std::filesystem::remove(file);
    std::string const index = url + "/running_collection?profile=studio1&externalId={externalId}";
    EXPECT_EQ(code, 0);
    EXPECT_EQ(reading, "bozo=0\ntitle=Profiles\n"
                       "entry=studio1 commands=13 first=cleanup last=update state=" + url + "/profiles/studio1/state\n"
                       " main_playlist=" + url + "/element_collection/storage/playlists/p\n"
                       "  secondary " + index + " application/atom+xml;type=entry\n"
                       "  primary " + index + "&lookupPrimary=true application/atom+xml;type=entry\n"
                       "entry=studio2 commands=13 first=cleanup last=update state=" + url + "/profiles/studio2/state\n");
    // Ids stay; the entry alone is the same entry.
    EXPECT_EQ(curl("GET", "/profiles/").body, r.body);
    auto const entry = curl("GET", "/profiles/studio2");
    EXPECT_EQ(entry.header("Content-Type"), "application/atom+xml;type=entry");
    EXPECT_NE(r.body.find(entry.body), std::string::npos) << entry.body;
}

} // namespace

// ---- channel state and state actions ----------------------------------------

#include "lanewatch_shared/store.hpp"

namespace {

namespace lw = tollary::plugin::lanewatch;

std::string state_document(std::string const& websocket) {
    return R"(<entry><scheduler><log_level>55</log_level>
<handler name="webhall" type="webhall"><port>0</port></handler>
<handler name="lanewatch" type="lanewatch"/>
<handler name="stomp_host" type="stomp_host"><port>0</port></handler>
<handler name="nostomp" type="other"/>)" + websocket + R"(
</scheduler>
<config><webhall><root id=""/><profile_collection id="profiles"/>
<profile_collection type="profile_collection" id="other_profiles" lanewatch_handler="nolanewatch" stomp_host_handler="nostomp" stomp_host_ws_handler="nows"/>
</webhall>
<profiles><entry name="studio1"><execution_groups><entry name="A"/></execution_groups></entry></profiles></config>
<logic><lanewatch name="lw" instance="lanewatch"/></logic></entry>)";
}

// Records the calls; "refuse" is refused.
struct recording_actions : lw::action_handler {
    std::vector<std::string> calls;
    void run_action(std::string const& command, std::string const& profile, std::string const& channel, int layer,
                    std::vector<std::string> const& tl) override {
        if (command == "refuse")
            throw lw::action_error("Nothing to refuse");
        std::string call = command + " " + profile + " " + channel + " " + std::to_string(layer);
        for (auto const& t : tl)
            call += " " + t;
        calls.push_back(call);
    }
};

class state_host : public ::testing::Test {
protected:
    explicit state_host(std::string const& websocket = R"(<handler name="lanewatch_websocket" type="websocket"><port>0</port><opened_port>4711</opened_port></handler>)")
        : host(state_document(websocket), {"webhall", "lanewatch", "stomp_host"}) {
        host.start();
        url = "http://127.0.0.1:" + host.text("/scheduler/webhall/opened_port");
    }

    std::pair<int, std::string> get(std::string const& path) { return request("GET", path, "", ""); }

    std::pair<int, std::string> request(std::string const& method, std::string const& path, std::string const& body,
                                        std::string const& type) {
        std::vector<std::string> headers;
        if (!type.empty())
            headers.push_back("Content-Type: " + type);
        auto const r = webhall_test::curl_request(host, url, method, path, headers, body, method == "POST");
        return {r.status, r.body};
    }

    plugin_test_host host;
    std::string url;
};

std::string link_of(std::string const& feed, std::string const& scheme) {
    std::size_t const at = feed.find("href=\"" + scheme + "://");
    if (at == std::string::npos)
        return {};
    std::size_t const start = at + 6;
    return feed.substr(start, feed.find('"', start) - start);
}

TEST_F(state_host, python_stomp_reads_the_state_at_the_advertised_address) {
    auto const [status, feed] = get("/profiles/studio1/state");
    ASSERT_EQ(status, 200) << feed;
    EXPECT_EQ(webhall_test::xmllint_errors(feed), "") << feed;
    std::string const port = host.text("/scheduler/stomp_host/opened_port");
    std::string const stomp = link_of(feed, "stomp");
    EXPECT_EQ(stomp.rfind("stomp://127.0.0.1:" + port + "/", 0), 0u) << feed;
    // The bridge's own port, not its configured 0.
    EXPECT_EQ(link_of(feed, "stomp+ws").rfind("stomp+ws://127.0.0.1:4711/", 0), 0u) << feed;
    EXPECT_TRUE(host.log_contains("No state available for profile \"/config/profiles/studio1\"")) << host.log();
    // Same id on every read.
    EXPECT_EQ(get("/profiles/studio1/state").second, feed);

    std::string const command = "/usr/bin/python3 " TOLLARY_SOURCE_DIR "/tollary/plugin/lanewatch/tests/stomp_peer.py " +
                                port + " 1 'a=/state/profile/%2Fconfig%2Fprofiles%2Fstudio1|" + url + "/' 2>&1";
    auto future = std::async(std::launch::async, [&] { return webhall_test::run(command); });
    auto const give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (future.wait_for(std::chrono::milliseconds(2)) != std::future_status::ready &&
           std::chrono::steady_clock::now() < give_up) {
        host.run_for(0.05);
        host.settle();
    }
    auto const [out, code] = future.get();
    EXPECT_EQ(code, 0) << out;
    EXPECT_NE(out.find("MESSAGE sub=a "), std::string::npos) << out;
    // The profile has run nothing yet: the monitor's text for it.
    EXPECT_NE(out.find("body=Profile '/config/profiles/studio1' not active"), std::string::npos) << out;
}

TEST_F(state_host, other_handler_names) {
    // No channel state under that name: 404; the state operation too.
    auto const [status, text] = get("/other_profiles/studio1/state");
    EXPECT_EQ(status, 404);
    EXPECT_EQ(text, "State not available.\n");
    auto const op = request("POST", "/other_profiles/studio1/state_op?command=out&channel=A&renderer_layer=MAIN", "", "");
    EXPECT_EQ(op.first, 404);
    EXPECT_EQ(op.second, "State action handler not available.\n");
}

struct websocket_row {
    char const* name;
    char const* settings;
    char const* address; // "" for none
};

class websocket_ports : public state_host, public ::testing::WithParamInterface<websocket_row> {
protected:
    websocket_ports()
        : state_host(std::string(R"(<handler name="lanewatch_websocket" type="websocket">)") + GetParam().settings +
                     "</handler>") {}
};

TEST_P(websocket_ports, advertised) {
    auto const [status, feed] = get("/profiles/studio1/state");
    EXPECT_EQ(status, 200);
    std::string const link = link_of(feed, "stomp+ws");
    if (*GetParam().address) {
        EXPECT_EQ(link.rfind(GetParam().address, 0), 0u) << feed;
    } else {
        EXPECT_EQ(link, "") << feed;
        EXPECT_TRUE(host.log_contains("Invalid port configuration for websocket handler \"lanewatch_websocket\".\n"));
    }
}

INSTANTIATE_TEST_SUITE_P(
    state, websocket_ports,
    ::testing::Values(websocket_row{"local_port", "<port/><local_port>9000</local_port>", "stomp+ws://127.0.0.1:9001/"},
                      websocket_row{"port_wins", "<port>9100</port><local_port>9000</local_port>", "stomp+ws://127.0.0.1:9100/"},
                      websocket_row{"last_local_port", "<port/><local_port>65535</local_port>", ""},
                      websocket_row{"system_port_not_yet_open", "<port>0</port>", ""},
                      websocket_row{"not_a_number", "<port>-5</port>", ""}),
    [](auto const& info) { return std::string(info.param.name); });

TEST_F(state_host, stomp_without_opened_port_gives_no_address) {
    host.with_document([&](auto const& root) {
        auto const opened = tu::get_entry(root, "/scheduler/stomp_host/opened_port");
        opened->parent()->remove_child(opened);
        return 0;
    });
    auto const [status, feed] = get("/profiles/studio1/state");
    EXPECT_EQ(status, 200);
    EXPECT_EQ(link_of(feed, "stomp"), "") << feed;
    EXPECT_TRUE(host.log_contains("No valid port configured for stomp server \"stomp_host\".\n"));
}

TEST_F(state_host, state_operations) {
    auto const actions = std::make_shared<recording_actions>();
    auto const state = std::make_shared<lw::state>();
    host.with_document([&](auto const& root) {
        lw::store_state(tu::acquire_entry(root, "/scheduler/nolanewatch"), state, actions);
        return 0;
    });
    std::string const base = "/other_profiles/studio1/state_op";
    struct row {
        char const* name;
        std::string query, body, type;
        int status;
        std::string text;
    } const rows[] = {
        {"query and form", "?command=take&channel=A", "renderer_layer=MAIN&channel=B", "application/x-www-form-urlencoded", 204, ""},
        {"middle", "?command=out&channel=A&renderer_layer=MIDDLE&tl_layer=x&tl_layer=y", "", "", 204, ""},
        {"front, back, mvcp", "?command=c&channel=A&renderer_layer=FRONT", "", "", 204, ""},
        {"form of another type", "?command=c&channel=A", "renderer_layer=BACK", "text/plain", 400,
         "Missing mandatory parameters: renderer_layer"},
        {"missing", "?channel=A", "", "", 400, "Missing mandatory parameters: command,renderer_layer"},
        {"lower case", "?command=c&channel=A&renderer_layer=main", "", "", 400,
         "renderer_layer must be one of the following value: FRONT, MAIN, MIDDLE, BACK, MVCP"},
        {"refused", "?command=refuse&channel=A&renderer_layer=BACK", "", "", 400, "Nothing to refuse"},
        {"mvcp", "?command=c&channel=A&renderer_layer=MVCP", "", "", 204, ""},
    };
    for (auto const& r : rows) {
        SCOPED_TRACE(r.name);
        auto const [status, text] = request("POST", base + r.query, r.body, r.type);
        EXPECT_EQ(status, r.status) << text;
        if (!r.text.empty()) {
            EXPECT_NE(text.find(r.text), std::string::npos) << text;
        }
    }
    EXPECT_EQ(actions->calls,
              (std::vector<std::string>{"take /config/profiles/studio1 A 1", "out /config/profiles/studio1 A 1 x y",
                                        "c /config/profiles/studio1 A 0", "c /config/profiles/studio1 A 3"}));
    EXPECT_TRUE(host.log_contains("Bad renderer_layer\n"));
}

} // namespace
