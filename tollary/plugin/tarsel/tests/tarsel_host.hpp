#pragma once
// The tarsel plug-in in a whole engine for the tests: the media asset
// service peer (tests/peers/media_asset_service.py) started first, so the
// handler entry can name it; the rundown_observer plug-in activates and
// deactivates playlists for a profile through a logic element, as the
// control clients do.

#include "support.hpp"

#include "sequencer/item.hpp"
#include "trevo/treeutil/paths.hpp"

#include <memory>
#include <string>

namespace tarsel_test {

namespace tu = tollary::trevo::treeutil;

// The profile "main" plays on vid1, whose publishing point is the peer's
// /pp/1 (atom id "atom1"); gfx1 has the image publishing point /ipp/1.
// "{base}" in the texts is the peer's address.
inline std::string const plugin_profiles = R"(
  <profiles>
    <entry name="main"><execution_groups><entry name="main">
      <entry name="m1"><entry name="video">vid1</entry><entry name="plexo">gfx1</entry></entry>
    </entry></execution_groups><program><entry name="video">main</entry></program></entry>
    <entry name="second"><execution_groups><entry name="second">
      <entry name="s1"><entry name="video">vid1</entry></entry>
    </entry></execution_groups><program><entry name="video">second</entry></program></entry>
    <entry name="bare"/>
    <entry name="gfxonly"><execution_groups><entry name="g">
      <entry name="g1"><entry name="plexo">gfx1</entry></entry>
    </entry></execution_groups><program><entry name="plexo">g</entry></program></entry>
  </profiles>)";

inline std::string const plugin_playout_handlers = R"(
  <entry name="vid1" type="plexo_video"><entry name="host">v1</entry>
    <entry name="publishing_point_uri">{base}/pp/1</entry><entry name="publishing_point_atom_id">atom1</entry></entry>
  <entry name="gfx1" type="plexo"><entry name="host">g1</entry>
    <entry name="publishing_point_uri">{base}/pp/9</entry><entry name="publishing_point_atom_id">atom9</entry>
    <entry name="image_publishing_point_uri">{base}/ipp/1</entry>
    <entry name="image_publishing_point_atom_id">img1</entry></entry>)";

inline std::string with_base(std::string text, std::string const& base) {
    std::string const mark = "{base}";
    for (auto at = text.find(mark); at != std::string::npos; at = text.find(mark, at + base.size()))
        text.replace(at, mark.size(), base);
    return text;
}

// A handler entry of type tarsel naming the peer's service document.
inline std::string tarsel_entry(std::string const& name = "tarsel", std::string const& more = "") {
    return R"(<handler type="tarsel" name=")" + name + R"("><service_document>{base}/service</service_document>)" +
           more + "</handler>";
}

// An Atom entry of a clip, as a clip field holds it (escaped for the
// document): its id and self link.
inline std::string clip_entry(std::string const& id, std::string const& self) {
    return "&lt;atom:entry xmlns:atom=&quot;http://www.w3.org/2005/Atom&quot;&gt;&lt;atom:id&gt;" + id +
           "&lt;/atom:id&gt;&lt;atom:title&gt;" + id + "&lt;/atom:title&gt;&lt;atom:link rel=&quot;self&quot; href=&quot;" +
           self + "&quot;/&gt;&lt;/atom:entry&gt;";
}

struct tarsel_host {
    media_asset_peer service;
    plugin_test_host host;

    // `handlers`: the tarsel entries (default: one, "tarsel"); `show`: the
    // playlists below /show.
    explicit tarsel_host(std::string const& handlers = tarsel_entry(), std::string const& show = default_show(),
                         int log_level = 90)
        : host(with_base("<entry><scheduler><log_level>" + std::to_string(log_level) + "</log_level>" + handlers +
                             R"(<handler type="rundown_observer" name="rundown_observer"/>)" + plugin_playout_handlers +
                             "</scheduler>" +
                             R"(<logic><entry name="steps"><rundown_observer name="run"/></entry></logic>)" +
                             plugin_profiles + "<show>" + show + "</show></entry>",
                         service.base()),
               {"tarsel", "rundown_observer"}) {
        service.command(R"({"cmd":"service_document","path":"/service","workspaces":[[{"href":"{base}/plans",)"
                        R"("categories":[{"scheme":"http://www.morvane.com/schema/plexo/types",)"
                        R"("term":"distributionplan"}]}]]})");
        service.command(R"({"cmd":"plan_collection","path":"/plans","points":{"{base}/pp/1":"atom1",)"
                        R"("{base}/pp/9":"atom9","{base}/ipp/1":"img1"}})");
        service.publishing_point("/pp/1", "atom1");
        service.publishing_point("/pp/9", "atom9");
        service.publishing_point("/ipp/1", "img1");
    }
    ~tarsel_host() { host.settle(); }

    static std::string default_show() { return R"(<entry name="pl"><entry name="elements"/></entry>)"; }

    void start() { host.start(); }

    // Runs the playlist monitor's action for the playlist and profile.
    void run(std::string const& action, std::string const& playlist, std::string const& profile) {
        host.with_document([&](tollary::trevo::node const& root) {
            tollary::schedule::item i(host.engine(), tu::get_entry(root, "/logic/steps/run"), host.at(host.now()));
            i.set_variable("action", action);
            i.set_variable("playlist", playlist);
            i.set_variable("profile", profile);
            i.schedule();
            return 0;
        });
        host.run_for(8);
    }
    void activate(std::string const& playlist = "/show/pl", std::string const& profile = "/profiles/main") {
        run("activate", playlist, profile);
    }
    void deactivate(std::string const& playlist = "/show/pl", std::string const& profile = "/profiles/main") {
        run("deactivate", playlist, profile);
    }

    // A video element with its clip entry in asset_xml.
    // Its asset entry is the peer's /assets/NAME.
    void insert_video(std::string const& name, std::string const& clip_id, std::string const& playlist = "/show/pl") {
        host.insert(playlist + "/elements", R"(<video name=")" + name + R"("><entry name="asset_xml">)" +
                                                clip_entry(clip_id, service.url("/assets/" + name)) +
                                                "</entry></video>");
    }
    void remove(std::string const& path) {
        host.with_document([&](tollary::trevo::node const& root) {
            auto n = tu::get_entry(root, path);
            if (n) n->parent()->remove_child(n);
            return 0;
        });
    }

    bool settle_until(std::function<bool()> const& done) { return host.settle_until(done, 12000); }
    // About a quarter of a second of wall-clock time, settling.
    void settle_a_while() {
        int rounds = 0;
        host.settle_until([&] { return ++rounds > 50; }, 100);
    }
    std::size_t count(std::string const& method, std::string const& prefix) {
        return service.requests_of(method, prefix).size();
    }
};

} // namespace tarsel_test
