/*
 * Builds one XML document out of string constants, starts a host on it and gives the tests short
 * calls to send items and read results. The parts refer to each other by name: channel members
 * name handlers, and elements name templates under /lib, so a rename has to be made in all of
 * them. A test sends an item, lets pass() run the clock, and then reads the layers as text made by
 * describe(). Expected strings in the tests depend on that text form and on the scene names in the
 * templates.
 */
#pragma once
// A document with renderers, clip and MVCP handlers, templates, a profile
// with channels and elements, the plug-in loaded, and helpers that send
// channel-state items and read the published state.

#include "lanewatch_shared/store.hpp"

#include "sequencer/testing/plugin_test_host.hpp"
#include "trevo/treeutil/paths.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <thread>

namespace lanewatch_test {

namespace schedule = tollary::schedule;
namespace trevo = tollary::trevo;
using namespace tollary::plugin::lanewatch;

// member() and var() produce the same markup; the two names only show which level is meant.
// Nothing is escaped, so the arguments must already be valid inside XML.
inline std::string member(std::string const& name, std::string const& variables) {
    return "<entry name=\"" + name + "\">" + variables + "</entry>";
}
inline std::string var(std::string const& name, std::string const& value) {
    return "<entry name=\"" + name + "\">" + value + "</entry>";
}

// r1, r1same and r1mapped all lead to port 6101 of one host, the last through the IPv4-mapped
// spelling; r2 and r2mapped do the same on 6102. The top-level domain .invalid is reserved, so the
// host of nowhere cannot resolve. The clip entry c2 has the layer name TOP, which is rejected on
// purpose.
inline std::string const renderers =
    R"(<handler name="r1" type="plexo"><host>127.0.0.1</host><port>6101</port></handler>)"
    R"(<handler name="r1same" type="plexo"><host>127.0.0.1</host><port>6101</port></handler>)"
    R"(<handler name="r1mapped" type="plexo"><host>::ffff:127.0.0.1</host><port>6101</port></handler>)"
    R"(<handler name="r2" type="plexo"><host>127.0.0.1</host><port>6102</port></handler>)"
    R"(<handler name="r2mapped" type="plexo"><host>::ffff:127.0.0.1</host><port>6102</port></handler>)"
    R"(<handler name="mega" type="plexo"><host>127.0.0.1</host><port>6103</port><megalane/></handler>)"
    R"(<handler name="nowhere" type="plexo"><host>no-such-host.invalid</host><port>6109</port></handler>)"
    R"(<handler name="mv" type="mvcp_host"><hostname>127.0.0.1</hostname><port>5250</port></handler>)"
    R"(<handler name="mvattr" type="other"><plugin>mvcp_host</plugin><hostname>127.0.0.1</hostname><port>5251</port></handler>)"
    R"(<handler name="clips" type="plexo_video"><entry name="c1"><hostname>127.0.0.1</hostname><port>6104</port>)"
    R"(<plexo_layer>FRONT</plexo_layer></entry><entry name="c2"><hostname>127.0.0.1</hostname><port>6104</port>)"
    R"(<plexo_layer>TOP</plexo_layer></entry></handler>)"
    R"(<handler name="odd" type="other_video"><hostname>127.0.0.1</hostname></handler>)";

// The scene names S1, S2 and SB turn up in the expected layer texts. Templates with load set to
// scene show up as graphics, while tl1 and tl2 give a layer and a state and show up as tl entries.
// Only back names a plexo_layer; plain, which names none, goes to the middle layer.
inline std::string const templates =
    R"(<entry name="lib">)"
    R"(<entry name="plain"><entry name="plexo"><entry name="load">scene</entry><entry name="front"><entry name="scene">S1</entry></entry></entry></entry>)"
    R"(<entry name="plain2"><entry name="plexo"><entry name="load">scene</entry><entry name="front"><entry name="scene">S2</entry></entry></entry></entry>)"
    R"(<entry name="noflag"><entry name="plexo"><entry name="load">scene</entry><entry name="use_all_directors">no</entry><entry name="front"><entry name="scene">S3</entry></entry></entry></entry>)"
    R"(<entry name="tl1"><entry name="plexo"><entry name="layer">L1</entry><entry name="state">on</entry>)"
    R"(<entry name="background_scene">BG</entry><entry name="front"><entry name="scene">T1</entry></entry></entry></entry>)"
    R"(<entry name="tl2"><entry name="plexo"><entry name="load">object</entry><entry name="layer">L2</entry><entry name="state">on</entry>)"
    R"(<entry name="background_scene">BG</entry><entry name="front"><entry name="scene">T2</entry></entry></entry></entry>)"
    R"(<entry name="tlbg"><entry name="plexo"><entry name="layer">L1</entry><entry name="state">on</entry></entry></entry>)"
    R"(<entry name="back"><entry name="plexo"><entry name="load">scene</entry><entry name="plexo_layer">BACK</entry><entry name="front"><entry name="scene">SB</entry></entry></entry></entry>)"
    R"(</entry>)";

// A and B share one engine so that one can take it from the other. Channel two has two engines,
// dup has one engine under two handler names, and mapped has one engine under two spellings of its
// address. In top, lost and video some members cannot be used, next to others that can.
inline std::string const channels =
    R"(<entry name="profiles"><entry name="P"><entry name="execution_groups">)"
    R"(<entry name="A">)" + member("m", var("plexo", "r1")) + R"(</entry>)"
    R"(<entry name="B">)" + member("m", var("plexo", "r1")) + R"(</entry>)"
    R"(<entry name="two">)" + member("m1", var("plexo", "r1")) + member("m2", var("plexo", "r2")) + R"(</entry>)"
    R"(<entry name="dup">)" + member("m1", var("plexo", "r1")) + member("m2", var("plexo", "r1same")) + R"(</entry>)"
    R"(<entry name="mapped">)" + member("m1", var("plexo", "r1") + var("directory", "d1")) + member("m2", var("plexo", "r1mapped") + var("directory", "d2")) + R"(</entry>)"
    R"(<entry name="pair">)" + member("m1", var("plexo", "r1") + var("directory", "d1")) +
        member("m2", var("plexo", "r2") + var("directory", "d1")) + member("m3", var("plexo", "r2mapped") + var("directory", "d2")) + R"(</entry>)"
    R"(<entry name="mega">)" + member("m", var("plexo", "mega")) + R"(</entry>)"
    R"(<entry name="top">)" + member("m1", var("plexo", "r1") + var("plexo_layer", "TOP")) + member("m2", var("plexo", "r2")) + R"(</entry>)"
    R"(<entry name="lost">)" + member("m1", var("plexo", "nowhere")) + member("m2", var("plexo", "r2")) + R"(</entry>)"
    R"(<entry name="video">)" + member("m1", var("video", "mv")) + member("m2", var("video", "clips/c1")) +
        member("m3", var("video", "clips/c2")) + member("m4", var("video", "none")) + member("m5", var("video", "odd")) +
        member("m6", var("video", "mvattr")) + R"(</entry>)"
    R"(</entry></entry></entry>)";

// The elements differ in what they lead to: gg, mixed and gb have two templates each, cs has a
// command string and no template, and grp is a group with nothing to play. The command string is
// escaped because it contains markup of its own.
inline std::string const elements =
    R"(<entry name="elements">)"
    R"(<element name="g"><entry name="templates"><t>/lib/plain</t></entry></element>)"
    R"(<element name="g2"><entry name="templates"><t>/lib/plain2</t></entry></element>)"
    R"(<element name="gg"><entry name="templates"><t>/lib/plain</t><t>/lib/plain2</t></entry></element>)"
    R"(<element name="noflag"><entry name="templates"><t>/lib/noflag</t></entry></element>)"
    R"(<element name="t1"><entry name="templates"><t>/lib/tl1</t></entry></element>)"
    R"(<element name="t2"><entry name="templates"><t>/lib/tl2</t></entry></element>)"
    R"(<element name="mixed"><entry name="templates"><t>/lib/plain</t><t>/lib/tl1</t></entry></element>)"
    R"(<element name="tb"><entry name="templates"><t>/lib/tlbg</t></entry></element>)"
    R"(<element name="gb"><entry name="templates"><t>/lib/plain</t><t>/lib/back</t></entry></element>)"
    R"(<element name="bk"><entry name="templates"><t>/lib/back</t></entry></element>)"
    R"(<element name="timed"><entry name="take_duration">10</entry><entry name="templates"><t>/lib/plain</t></entry></element>)"
    R"(<element name="cs"><entry name="quenby_command_string">&lt;ZARN_LAYER&gt;BACK&lt;/ZARN_LAYER&gt;RENDERER SET X</entry></element>)"
    R"(<video name="v"><entry name="asset_xml">&lt;entry id="clip"/&gt;</entry></video>)"
    R"(<group name="grp"/>)"
    R"(</entry>)";

// Both logic elements go to the same handler instance; lw runs commands and inv carries the
// attribute that makes an item an invalidation. The extra text is placed as the last child of the
// root, so it must be complete XML elements.
inline std::string document(std::string const& extra = {}) {
    return "<entry><scheduler><log_level>100</log_level>"
           R"(<handler name="lanewatch" type="lanewatch"><log_level>100</log_level></handler>)" +
           renderers + "</scheduler>" + templates + channels + elements +
           R"(<entry name="logic"><lanewatch name="lw" instance="lanewatch"/>)"
           R"(<lanewatch name="inv" instance="lanewatch" invalidate_plexo_layer="yes"/></entry>)" +
           extra + "</entry>";
}

inline std::string describe(layer_content const& c) {
    // The case numbers follow the order of the alternatives in layer_content. If that order
    // changes, std::get throws std::bad_variant_access here, so both must be changed together.
    switch (c.index()) {
    case 0: return "video " + std::get<video_state>(c).element.get_path();
    case 1: {
        std::string out = "tl";
        for (auto const& [name, e] : std::get<tl_state>(c).layers)
            out += " " + name + "=" + e.state + ":" + e.graphic.element.get_path();
        return out;
    }
    case 2: {
        auto const& g = std::get<graphic_state>(c);
        // Lists the second part of each record, separated by commas: two records of S1 give
        // [S1,S1], and an element without records gives [].
        std::string out = "graphic " + g.element.get_path() + " [";
        for (std::size_t i = 0; i < g.extra_records.size(); ++i)
            out += (i ? "," : "") + g.extra_records[i].second;
        return out + "]";
    }
    case 3: return "unknown";
    default: return "empty";
    }
}

inline std::string g1() { return "graphic /elements/g [S1]"; }

struct lanewatch_fixture : testing::Test {
    schedule::testing::plugin_test_host host;

    // The host is already running when the test body begins. A derived fixture can pass another
    // document or another list of plug-ins.
    explicit lanewatch_fixture(std::string const& xml = document(),
                               std::vector<std::string> const& plugins = {"lanewatch"})
        : host(xml, plugins) {
        host.start();
    }

    // One item for the channel-state handler at now + 1 s, with variables.
    schedule::item send(std::map<std::string, std::string> const& variables, std::string const& element = "/logic/lw") {
        return host.with_document([&](trevo::node root) {
            trevo::node e = trevo::treeutil::get_entry(root, element);
            // The start lies one second ahead, so a pass() shorter than that ends before the item
            // has run.
            schedule::item i(host.engine(), e, host.at(host.now() + 1));
            // The variables are set before schedule() so that the item has them when it starts.
            for (auto const& [name, value] : variables) i.set_variable(name, value);
            i.schedule();
            return i;
        });
    }
    // Sets all four variables even when a text is empty. To test a variable that is absent, use
    // send() directly.
    schedule::item command(std::string const& cmd, std::string const& element, std::string const& channel,
                           std::string const& profile = "/profiles/P") {
        return send({{"command", cmd}, {"element", element}, {"channel", channel}, {"profile", profile}});
    }
    // Runs the clock for `seconds` in small steps, letting the resolver's
    // thread answer between them.
    void pass(double seconds = 2) {
        double const end = host.now() + seconds;
        // The default of 2 seconds takes about 20 steps of 0.1. The limit of 400 steps ends the
        // loop if the clock stops advancing, and it also caps one call at about 40 seconds.
        for (int n = 0; n < 400 && host.now() < end; ++n) {
            host.run_for(0.1);
            // This is real time, unlike the host's clock: name lookups run on another thread and
            // need it to finish. settle() comes afterwards to let the host handle what arrived.
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            host.settle();
        }
    }

    // Hands the state itself to the caller, who then reads it outside with_document; layer() does
    // its reading inside.
    std::shared_ptr<state> published(std::string const& handler = "lanewatch") {
        return host.with_document([&](trevo::node root) { return fetch_state(root->get_document(), handler); });
    }
    // The layer's kind and content, "-" when the profile or channel is not there.
    std::string layer(std::string const& channel, int n, std::string const& profile = "/profiles/P") {
        // The return type is spelled out because the branches return both string literals and
        // std::string.
        return host.with_document([&](trevo::node root) -> std::string {
            auto s = fetch_state(root->get_document(), "lanewatch");
            if (!s) return "no state";
            auto p = s->profiles.find(profile);
            if (p == s->profiles.end()) return "-";
            auto c = p->second.channels.find(channel);
            if (c == p->second.channels.end()) return "-";
            lanewatch& ch = c->second;
            // 0 is front, 1 middle and 2 back; any other number gives device.
            layer_state& l = n == 0 ? ch.front : n == 1 ? ch.middle : n == 2 ? ch.back : ch.device;
            return describe(l.kind);
        });
    }
    std::string layers(std::string const& channel, std::string const& profile = "/profiles/P") {
        std::string out;
        // Each layer is fetched anew, in the order front, middle, back, device. For an absent
        // channel the result is "- | - | - | -".
        for (int n = 0; n < 4; ++n) out += (n ? " | " : "") + layer(channel, n, profile);
        return out;
    }
};

} // namespace lanewatch_test
