#pragma once

// The rundown_observer plug-in in a whole engine, for the tests: logic
// elements run the handler with an action, a playlist and a profile; a
// rundown_ear subscriber of the document records what it is told. The
// test plug-in varprobe is loaded too, for hook elements that show what
// they saw.

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "rundown_ear/multicasters.hpp"
#include "sequencer/item.hpp"
#include "sequencer/testing/plugin_test_host.hpp"
#include "trevo/node.hpp"
#include "trevo/path_prefix_listener.hpp"
#include "trevo/path_prefix_mapper.hpp"
#include "trevo/treeutil/paths.hpp"

namespace tollary::schedule::testing::observer {

namespace tu = trevo::treeutil;
namespace re = plugin::rundown_ear;

// Records every playlist event as one line.
struct event_recorder : re::playlist_event_listener {
    std::vector<std::string>& seen;
    explicit event_recorder(std::vector<std::string>& s) : seen(s) {}
    void entry_added(item, std::string const& p) override { seen.push_back("added " + p); }
    void entry_removed(item, std::string const& p, trevo::node const&) override { seen.push_back("removed " + p); }
    void entry_moved(item, std::string const& p) override { seen.push_back("moved " + p); }
    void entry_modified(item, std::string const& p) override { seen.push_back("modified " + p); }
    void entry_attribute_changed(item, std::string const& p, std::string const& name, std::string const& o,
                                 std::string const& n) override {
        seen.push_back("attribute " + p + " " + name + " " + o + " " + n);
    }
    void meta_child_inserted(item, std::string const& p) override { seen.push_back("meta inserted " + p); }
    void meta_child_removed(item, std::string const& p, trevo::node const&) override {
        seen.push_back("meta removed " + p);
    }
    void meta_child_text_changed(item, std::string const& p, std::string const& o, std::string const& n) override {
        seen.push_back("meta text " + p + " " + o + " " + n);
    }
};

// The events without the attribute changes the entries' own state writes
// (counts, readiness).
inline std::vector<std::string> without_state(std::vector<std::string> const& events) {
    std::vector<std::string> out;
    for (auto const& e : events) {
        bool state = false;
        for (auto const* name : {" take_count ", " continue_count ", " available ", " loaded ", " is_loading "})
            state = state || (e.rfind("attribute ", 0) == 0 && e.find(name) != std::string::npos);
        if (!state) out.push_back(e);
    }
    return out;
}

struct recorder : re::rundown_ear {
    std::vector<std::string> seen;
    std::vector<std::string> events;
    void playlist_activated(item, re::playlist_event_publisher& publisher, std::string const& playlist,
                            std::string const& profile) override {
        seen.push_back("activated " + playlist + " " + profile);
        // Added during the announcement: hears what follows.
        publisher.add_listener(std::make_shared<event_recorder>(events));
    }
    void playlist_deactivated(item, std::string const& playlist, std::string const& profile) override {
        seen.push_back("deactivated " + playlist + " " + profile);
    }
};

struct observer_host {
    plugin_test_host host;
    std::shared_ptr<recorder> ear = std::make_shared<recorder>();
    std::shared_ptr<kerrow::disposable_interface> registration;

    explicit observer_host(std::string const& xml) : host(xml, {"rundown_observer", "varprobe"}) {
        host.start();
        host.with_document([&](trevo::node root) {
            registration = re::add_rundown_ear(root->get_document(), ear);
            return 0;
        });
    }
    ~observer_host() {
        host.with_document([&](trevo::node) {
            if (registration) registration->dispose();
            return 0;
        });
    }

    // Runs /logic/steps/run with the variables (empty ones unset).
    void run(std::string const& action, std::string const& playlist, std::string const& profile = "",
             std::vector<std::pair<std::string, std::string>> const& more = {}) {
        host.with_document([&](trevo::node root) {
            item i(host.engine(), tu::get_entry(root, "/logic/steps/run"), host.at(host.now()));
            if (!action.empty()) i.set_variable("action", action);
            if (!playlist.empty()) i.set_variable("playlist", playlist);
            if (!profile.empty()) i.set_variable("profile", profile);
            for (auto const& [k, v] : more) i.set_variable(k, v);
            i.schedule();
            return 0;
        });
        host.run_for(8);
    }
};

// The reference listeners the scheduler program keeps for its document:
// the "path_prefix_mapper" component, kept by `refs` (which outlives the
// host's use of it).
inline void keep_reference_listeners(observer_host& h, trevo::path_prefix_listener& refs) {
    h.host.with_document([&](trevo::node root) {
        auto d = root->get_document();
        d->set_component("path_prefix_mapper", std::make_shared<trevo::path_prefix_mapper>());
        d->add_document_listener(&refs);
        return 0;
    });
}

} // namespace tollary::schedule::testing::observer
