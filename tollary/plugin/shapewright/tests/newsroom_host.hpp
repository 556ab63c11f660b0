#pragma once

// The shapewright plug-in in a whole engine for the tests. Messages are
// elements inserted below /messages and scheduled there; the handlers
// "healthboard" and "pretime" are item probes that record what their items
// saw below their own handler entries; the test plug-in varprobe is
// loaded for logic elements that show what their items saw. Every line of
// the engine's logger is also kept with its level.

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kerrow/log/logger.hpp"
#include "kerrow/xml/escape.hpp"
#include "sequencer/item.hpp"
#include "sequencer/testing/plugin_test_host.hpp"
#include "shapewright/shapewright_actor.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/text.hpp"
#include "trevo/treeutil/xml.hpp"

namespace tollary::plugin::shapewright::testing {

namespace tu = trevo::treeutil;
using schedule::testing::plugin_test_host;

using fields = std::vector<std::pair<std::string, std::string>>;

inline std::string x(std::string const& text) { return kerrow::xml_escape_text(text); }

// A message element: `cmd`, the device as `device_name` (or `instance`
// when `as_instance`), one field entry per pair.
inline std::string message(std::string const& cmd, std::string const& device, fields const& values = {},
                           std::string const& extra_children = "", bool as_instance = false) {
    std::string xml = "<shapewright";
    if (!cmd.empty()) xml += " cmd=\"" + x(cmd) + "\"";
    if (!device.empty()) xml += std::string(as_instance ? " instance=\"" : " device_name=\"") + x(device) + "\"";
    xml += ">";
    for (auto const& [name, value] : values) xml += "<entry name=\"" + x(name) + "\">" + x(value) + "</entry>";
    return xml + extra_children + "</shapewright>";
}

inline std::string const probes =
    R"(<handler name="healthboard" type="itemprobe" vars="type,playlist_path,device_name"/>)"
    R"(<handler name="pretime" type="itemprobe" vars="action,playlist_path,story_path"/>)";

// The document: the engine at log level 100 (every line reaches the
// logger), the probes, /messages and what `body` adds at the top level;
// `handler_settings` go into the handler entry "shapewright", `handlers`
// are more entries below /scheduler.
inline std::string document(std::string const& body = "", std::string const& handler_settings = "",
                            std::string const& handlers = "") {
    std::string handler;
    if (!handler_settings.empty())
        handler = R"(<handler name="shapewright" type="shapewright">)" + handler_settings + "</handler>";
    // format "2": an older document would lose /logic/element on start.
    return "<entry format=\"2\"><scheduler><log_level>100</log_level>" + probes + handler + handlers + "</scheduler><messages/>" +
           body + "</entry>";
}

struct newsroom_host {
    plugin_test_host host;
    std::shared_ptr<kerrow::memory_log_target> lines = std::make_shared<kerrow::memory_log_target>();
    std::unique_ptr<kerrow::scoped_log_target_split> split;

    explicit newsroom_host(std::string const& xml = document())
        : host(xml, {"shapewright", "itemprobe", "varprobe"}) {
        split = std::make_unique<kerrow::scoped_log_target_split>(*host.logger(), lines);
        host.start();
        host.run_for(2);
    }
    ~newsroom_host() { split.reset(); }

    // Schedules the message now and runs the engine until it is handled.
    // With `values`, each field holds its value exactly (the reader drops
    // a text of only blanks).
    void send(std::string const& xml, fields const& values = {}) {
        host.with_document([&](trevo::node const& root) {
            trevo::node const m = tu::xml_to_element(root->get_document(), xml);
            for (auto const& [name, value] : values)
                if (trevo::node const f = tu::find_child_element(m, name); f && tu::simple_flatten(f) != value)
                    tu::set_simple_text(f, value);
            tu::get_entry(root, "/messages")->insert_before(m, trevo::node());
            schedule::item(host.engine(), m, host.at(host.now())).schedule();
            return 0;
        });
        host.run_for(1);
    }
    void send(std::string const& cmd, std::string const& device, fields const& values = {},
              std::string const& extra_children = "") {
        send(message(cmd, device, values, extra_children), values);
    }

    // Schedules the messages a millisecond apart, in order, and runs the
    // engine until all are handled.
    void send_all(std::vector<std::string> const& xml) {
        host.with_document([&](trevo::node const& root) {
            trevo::node const messages = tu::get_entry(root, "/messages");
            double const start = host.now();
            for (std::size_t i = 0; i < xml.size(); ++i) {
                trevo::node const m = tu::xml_to_element(root->get_document(), xml[i]);
                messages->insert_before(m, trevo::node());
                schedule::item(host.engine(), m, host.at(start + static_cast<double>(i) * 0.001)).schedule();
            }
            return 0;
        });
        host.run_for(static_cast<double>(xml.size()) * 0.001 + 1);
    }

    // The parser of the engine's "shapewright" actor (call under the lock).
    shapewright_parser& parser() {
        schedule::actor const a = host.engine().find_actor("shapewright", "shapewright");
        return static_cast<shapewright&>(a.impl()).parser();
    }
    // A task for a message that is only read (device and playlist look-ups).
    template <class F>
    auto with_parser(F&& f) {
        return host.with_document([&](trevo::node const&) { return std::forward<F>(f)(parser()); });
    }
    device_context_impl device(std::string const& name) {
        return with_parser([&](shapewright_parser& p) {
            trevo::node const m = tu::xml_to_element(host.document(), message("x", name));
            dmtask t(m);
            return *p.device_context(t);
        });
    }
    playlist_context_impl playlist(std::string const& device, std::string const& id) {
        return with_parser([&](shapewright_parser& p) {
            trevo::node const m = tu::xml_to_element(host.document(), message("x", device, {{"playlist_id", id}}));
            dmtask t(m);
            return *p.playlist_context(t);
        });
    }

    // The parser's lines at exactly that level, in order (`all_at`: every
    // logger's).
    std::vector<std::string> at(int level, bool parser_only = true) const {
        std::vector<std::string> out;
        for (auto const& m : lines->messages())
            if (m.level == level && (!parser_only || m.labels.find("shapewright_parser") != std::string::npos))
                out.push_back(m.text);
        return out;
    }
    std::vector<std::string> all_at(int level) const { return at(level, false); }
    bool logged(int level, std::string_view text) const {
        for (auto const& m : lines->messages())
            if (m.level == level && m.text.find(text) != std::string::npos) return true;
        return false;
    }
    void clear() { lines->clear(); }

    // What a probe handler entry recorded: one map of attributes per item.
    std::vector<std::map<std::string, std::string>> seen(std::string const& handler) {
        return host.with_document([&](trevo::node const& root) {
            std::vector<std::map<std::string, std::string>> out;
            trevo::node const entry = tu::get_entry(root, "/scheduler/" + handler);
            for (trevo::node_impl* c = entry ? entry->first_child() : nullptr; c; c = c->next_sibling()) {
                if (c->name() != "seen") continue;
                std::map<std::string, std::string> r;
                for (auto const& [k, v] : c->plain_attributes()) r[k] = v.empty() || v[0] != '=' ? v : v.substr(1);
                out.push_back(std::move(r));
            }
            return out;
        });
    }

    std::string text(std::string const& path) { return host.text(path); }
    std::string attribute(std::string const& path, std::string const& name) { return host.attribute(path, name); }
    bool exists(std::string const& path) { return host.exists(path); }
    // The element's tag as "<tag>" and its attributes, "name" among them.
    std::map<std::string, std::string> shape(std::string const& path) {
        return host.with_document([&](trevo::node const& root) {
            std::map<std::string, std::string> out;
            trevo::node const n = tu::get_entry(root, path);
            if (!n) return out;
            out["<tag>"] = n->name();
            for (auto const& [k, v] : n->plain_attributes()) out[k] = v;
            out["name"] = n->get_entry_name();
            return out;
        });
    }
    // Entry names of the element children at the path, in order.
    std::vector<std::string> children(std::string const& path) {
        return host.with_document([&](trevo::node const& root) {
            std::vector<std::string> out;
            trevo::node const n = tu::get_entry(root, path);
            for (trevo::node_impl* c = n ? n->first_child() : nullptr; c; c = c->next_sibling())
                if (c->type() == trevo::node_types::element_node) out.push_back(c->get_entry_name());
            return out;
        });
    }
};

} // namespace tollary::plugin::shapewright::testing
