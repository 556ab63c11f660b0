#pragma once

// The airbays plug-in in a whole engine, for the tests. The four playlist
// hooks and /logic/element/run are varprobe elements that record the item
// variables they saw; actions are airbays elements made below /actions and
// run at once, each under a feedback the test can read.

#include <memory>
#include <string>
#include <vector>

#include "sequencer/feedback.hpp"
#include "sequencer/item.hpp"
#include "sequencer/testing/plugin_test_host.hpp"
#include "trevo/node.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/text.hpp"

namespace tollary::schedule::testing::airbays {

namespace tu = trevo::treeutil;

inline std::string const recording_logic =
    R"(<playlist><varprobe name="activate" vars="playlist,profile"/>)"
    R"(<varprobe name="deactivate" vars="playlist"/>)"
    R"(<varprobe name="initialize" vars="playlist,profile"/>)"
    R"(<varprobe name="initialize_element" vars="path,profile"/></playlist>)"
    R"(<entry name="element"><varprobe name="run" vars="element,command,channel,profile,x,y"/></entry>)";

// Profile "studio" with the channels A and B.
inline std::string const studio =
    R"(<entry name="studio"><execution_groups><entry name="A"/><entry name="B"/></execution_groups></entry>)";

// What the tests arm: a plain element, a group, references, a set node and
// a probe that records its own runs.
inline std::string const storage =
    R"(<storage><element name="e1" description="first" duration="00:00:05:00"/>)"
    R"(<element name="e2" description="second"/>)"
    R"(<group name="g1" title="G"><element name="inner"/><entry name="skip"/><ref name="gr">/storage/e2</ref>)"
    R"(<group name="sub"><video name="v"/></group></group>)"
    R"(<ref name="r1" description="own">/storage/e1</ref>)"
    R"(<set name="s1"><path>/state/fired</path><value>yes</value></set>)"
    R"(<entry name="plain"/>)"
    R"(<varprobe name="probe" vars="channel,profile,command,x,y"/></storage>)";

// The document: the profiles entry (omitted when `profiles` is empty and
// `with_profiles` false), the recording logic unless told otherwise, the
// storage, and whatever `extra` adds at the top level.
inline std::string document(std::string const& profiles = studio, std::string const& extra = "",
                            bool with_profiles = true, bool with_logic = true) {
    std::string doc = R"(<entry format="2"><scheduler><log_level>50</log_level>)"
                      R"(<handler name="lanewatch" type="lanewatch" mode="disabled"/></scheduler><logic>)";
    if (with_logic) doc += recording_logic;
    doc += "</logic>";
    if (with_profiles) doc += "<config><profiles>" + profiles + "</profiles></config>";
    return doc + storage + extra + "</entry>";
}

inline std::vector<std::string> const plugins{"airbays", "varprobe", "set", "element", "ref", "var"};

struct airbays_host {
    plugin_test_host host;
    // The feedback of the last action; failed() tells of declare_failure.
    std::shared_ptr<trevo_feedback> feedback;

    explicit airbays_host(std::string const& xml = document()) : host(xml, plugins) {
        host.start();
        host.run_for(2);
    }

    // Runs the action now: `children` are the action's argument elements
    // ("<action>arm</action><profile>studio</profile>...").
    void act(std::string const& children, stringmap const& variables = {}) {
        trevo::node const n = host.insert("/actions", "<airbays>" + children + "</airbays>");
        host.with_document([&](trevo::node const& root) {
            trevo::node const fb = tu::acquire_entry(root, "/state/feedback");
            item const outer = host.engine().create_context(fb);
            feedback = std::make_shared<trevo_feedback>(host.engine(), fb, 50);
            outer.set_actor_data(feedback);
            item const action(outer, n);
            for (auto const& [name, value] : variables) action.set_variable(name, value);
            action.schedule();
            return 0;
        });
        host.run_for(0.5);
    }

    void act(std::string const& action, std::string const& profile, std::string const& channel = "",
             std::string const& element = "") {
        std::string children = "<action>" + action + "</action><profile>" + profile + "</profile>";
        if (!channel.empty()) children += "<channel>" + channel + "</channel>";
        if (!element.empty()) children += "<element>" + element + "</element>";
        act(children);
    }

    bool failed() const { return feedback && feedback->failed(); }

    // The notifications entry of a channel, as compact XML.
    std::string armed(std::string const& profile, std::string const& channel) {
        return host.xml("/state/airbays_notifications/" + profile + "/" + channel);
    }

    // The private playlist and copy area of a profile: the internal node
    // whose playlist activation named.
    std::string playlist_path() {
        std::string const seen = host.attribute("/logic/playlist/activate", "seen");
        std::size_t const start = seen.find("playlist=");
        if (start == std::string::npos) return std::string();
        std::size_t const end = seen.find_first_of(",}", start);
        return seen.substr(start + 9, end - start - 9);
    }

    // The internal node that holds the playlist and, as its unnamed entry,
    // the copy area.
    std::string internal_path() {
        std::string const playlist = playlist_path();
        return playlist.substr(0, playlist.rfind('/'));
    }
    std::string copy_area_path() { return internal_path() + "/entry"; }

    // How many element children the entry has (-1 when it is missing).
    int children(std::string const& path) {
        return host.with_document([&](trevo::node const& root) {
            trevo::node const n = tu::get_entry(root, path);
            if (!n) return -1;
            int count = 0;
            for (trevo::node_impl* c = n->first_child(); c; c = c->next_sibling())
                if (c->type() == trevo::node_types::element_node) ++count;
            return count;
        });
    }

    std::size_t count(std::string const& path, std::string const& attribute = "seen") {
        std::string const seen = host.attribute(path, attribute);
        std::size_t n = 0;
        for (char c : seen) n += c == '{';
        return n;
    }
};

} // namespace tollary::schedule::testing::airbays
