/*
 * Runs story commands against an in-process engine and lets a test read back the tree, the log and
 * the element events. A story_host builds its XML, starts the engine and then registers one
 * listener. Its add, update, move and remove each compose a body of fields separated by carriage
 * returns and pass it to send, which turns a BadCommand into its text. send, children and set_text
 * work inside host.with_document, while take_events hands over what the listener has gathered. The
 * listener has to be dropped before the host goes, which the destructor sees to.
 */
#pragma once

// The story commands in a real engine: the plug-in test host with the
// storyport handler (no port), a recording element-change listener, and
// bodies carried out the way the reader carries them out.

#include <memory>
#include <string>
#include <vector>

#include "kerrow/core/disposable.hpp"
#include "sequencer/testing/plugin_test_host.hpp"
#include "storyport/omnibus.hpp"
#include "storyport/storyport_com_driver.hpp"
#include "trevo/element_changed_multicaster.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/text.hpp"

namespace storyport_test {

namespace trevo = tollary::trevo;
namespace tu = tollary::trevo::treeutil;
using tollary::schedule::testing::plugin_test_host;

struct recording_listener : trevo::element_listener {
    std::vector<std::string> seen;
    void element_created(std::string const& path) override { seen.push_back("created " + path); }
    void element_modified(std::string const& path) override { seen.push_back("modified " + path); }
    void element_deleted(std::string const& path) override { seen.push_back("deleted " + path); }
};

inline std::string document(std::string const& settings, std::string const& extra = "") {
    // The settings become children of the handler and the extra XML stands beside the scheduler.
    // Both are pasted in unescaped, so callers pass well-formed markup.
    return "<entry><scheduler><log_level>100</log_level><handler type=\"storyport\" name=\"storyport\">" + settings +
           "</handler></scheduler>" + extra + "</entry>";
}

// An AS (or US) body: reference, id, description, field 5 and the lines.
inline std::string story_body(std::string const& code, std::string const& id, std::string const& reference,
                              std::string const& description, std::vector<std::string> const& lines) {
    // The closing pair of returns leaves field 5 empty. Every line then ends in its own return, so
    // an empty list gives the head alone.
    std::string body = code + "\r" + reference + "\r" + id + "\r" + description + "\r\r";
    for (auto const& l : lines) body += l + "\r";
    return body;
}

struct story_host {
    plugin_test_host host;
    std::shared_ptr<recording_listener> listener = std::make_shared<recording_listener>();
    std::shared_ptr<kerrow::disposable_interface> registration;

    explicit story_host(std::string const& settings, std::string const& extra = "")
        : host(document(settings, extra), {"storyport"}) {
        host.start();
        // Registered after start(), so the events hold only what follows it.
        registration = host.with_document([&](trevo::node const&) {
            return trevo::add_element_listener(host.document(), listener);
        });
    }
    ~story_host() {
        host.with_document([&](trevo::node const&) {
            // Disposed under the document while host still lives, since the members are destroyed
            // only after this body.
            registration->dispose();
            return 0;
        });
    }

    trevo::node settings_node(trevo::node const& root) { return tu::get_entry(root, "/scheduler/storyport"); }

    // The body carried out as the reader does it; the BadCommand text, or
    // "" when it went through.
    std::string send(std::string const& body) {
        // The return type is spelled out so that what() is copied into a string here; a deduced
        // char pointer would outlive the exception it points into.
        return host.with_document([&](trevo::node const& root) -> std::string {
            auto const context = host.engine().create_context(settings_node(root));
            try {
                tollary::plugin::carry_out_story_message(body, context, host.logger());
            } catch (tollary::plugin::omnibus::BadCommand const& e) {
                return e.what();
            }
            return "";
        });
    }
    std::string add(std::string const& id, std::vector<std::string> const& lines, std::string const& reference = "-1",
                    std::string const& description = "d") {
        return send(story_body("AS", id, reference, description, lines));
    }
    std::string update(std::string const& id, std::vector<std::string> const& lines, std::string const& description = "d") {
        return send(story_body("US", id, "", description, lines));
    }
    std::string move(std::string const& id, std::string const& reference) {
        return send("MS\r" + reference + "\r" + id + "\r\r\r");
    }
    std::string remove(std::string const& id) { return send("RS\r\r" + id + "\r\r\r"); }

    // Entry names of the element children at the path.
    std::vector<std::string> children(std::string const& path) {
        return host.with_document([&](trevo::node const& root) {
            std::vector<std::string> names;
            trevo::node const n = tu::get_entry(root, path);
            // A path without an entry gives an empty list, the same as an entry without element
            // children.
            for (trevo::node c = n ? n->first_child() : trevo::node(); c; c = c->next_sibling())
                if (c->type() == trevo::node_types::element_node) names.push_back(c->get_attribute("name"));
            return names;
        });
    }
    void set_text(std::string const& path, std::string const& text) {
        host.with_document([&](trevo::node const& root) {
            tu::set_simple_text(tu::acquire_entry(root, path), text);
            return 0;
        });
    }
    // The data fields of a story element, in order.
    std::vector<std::string> items(std::string const& element_path) {
        std::vector<std::string> out;
        for (auto const& name : children(element_path + "/data_sequence"))
            out.push_back(host.text(element_path + "/data_sequence/" + name));
        return out;
    }
    // Leaves the list empty, so each call gives just the events since the last one.
    std::vector<std::string> take_events() { return std::exchange(listener->seen, {}); }
};

} // namespace storyport_test
