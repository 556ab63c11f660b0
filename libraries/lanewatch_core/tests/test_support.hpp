/*
 * Builds layer contents from short ids and turns them back into one-line texts, so that a test can
 * compare a whole layer as a string. The builders write the id into small XML documents, and
 * describe reads it from there again through id_of and scenes. recording_logger and watcher catch
 * the side effects, which are log lines and change callbacks.
 */
#pragma once
// Small helpers of the channel-state rule tests: contents that tell
// themselves apart, a text form of a layer, and a logger that keeps lines.

#include "lanewatch_core/plexo_state.hpp"

#include "kerrow/log/logger.hpp"

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace lanewatch_test {

using namespace tollary::plugin::lanewatch;

inline document_ptr xml_document(std::string const& text) {
    auto d = std::make_unique<pugi::xml_document>();
    d->load_string(text.c_str());
    return d;
}

// "-" stands for a null document; a document whose root has no id attribute gives an empty text
// instead.
inline std::string id_of(document_ptr const& d) {
    return d ? d->document_element().attribute("id").value() : "-";
}

// The id goes between single quotes in the XML, so it must hold no quote, ampersand or angle
// bracket. The element path and the atom stay default, so the path reports itself as changed.
inline video_state video(std::string const& id) { return video_state{{}, {}, xml_document("<v id='" + id + "'/>")}; }

// Both documents get the same id, while describe reads the first one. Each scene becomes its own
// record, in the order given.
inline graphic_state graphic(std::vector<std::string> const& scenes, std::string const& id = "g") {
    graphic_state g{{}, {}, xml_document("<m id='" + id + "'/>"), xml_document("<p id='" + id + "'/>"), {}};
    for (auto const& s : scenes) g.extra_records.push_back(scene_use{{"t", "v"}, "renderer", s});
    return g;
}

// Layers as name, state and scenes of their single graphic.
inline tl_state transition_logic(std::vector<std::pair<std::string, std::string>> const& layers,
                                 std::string const& scene = "S") {
    tl_state tl;
    // The map sorts by name and emplace keeps the first of two equal names, so {B, off}, {A, on}
    // is described as "tl A=on[S] B=off[S]".
    for (auto const& [name, st] : layers) tl.layers.emplace(name, tl_layer_state{graphic({scene}), st});
    return tl;
}

inline std::string scenes(graphic_state const& g) {
    std::string out;
    for (auto const& u : g.extra_records) out += (out.empty() ? "" : ",") + u.second;
    return out;
}

// "video v1", "graphic g [S1,S2]", "tl A=on[S] B=off[S]", "unknown", "empty".
inline std::string describe(layer_content const& c) {
    return std::visit(
        [](auto const& k) -> std::string {
            using K = std::decay_t<decltype(k)>;
            if constexpr (std::is_same_v<K, video_state>) {
                return "video " + id_of(k.document);
            } else if constexpr (std::is_same_v<K, graphic_state>) {
                return "graphic " + id_of(k.first_document) + " [" + scenes(k) + "]";
            } else if constexpr (std::is_same_v<K, tl_state>) {
                std::string out = "tl";
                for (auto const& [name, e] : k.layers) out += " " + name + "=" + e.state + "[" + scenes(e.graphic) + "]";
                return out;
            } else if constexpr (std::is_same_v<K, unknown_state>) {
                return "unknown";
            } else {
                return "empty";
            }
        },
        c);
}
inline std::string describe(layer_state const& l) { return describe(l.kind); }
inline std::string describe(plexo_state const& p) { return describe(p.state); }

// The content is taken by value and moved on, because its documents are held by unique_ptr and
// cannot be copied.
inline plexo_state worked_out(layer_content content, std::string scene = "S", tollary::trevo::node handler = {}) {
    plexo_state p;
    p.handler = std::move(handler);
    p.scene = std::move(scene);
    p.state.kind = std::move(content);
    return p;
}

// A logger whose lines the test reads, accepting every level.
struct recording_logger {
    std::shared_ptr<kerrow::line_logger> logger = std::make_shared<kerrow::line_logger>("test", 100);
    std::shared_ptr<kerrow::memory_log_target> target = std::make_shared<kerrow::memory_log_target>();
    recording_logger() { logger->set_log_target(target); }
    std::vector<std::string> lines(int level) const {
        std::vector<std::string> out;
        // Matches the level exactly: lines(20) leaves out messages of level 30.
        for (auto const& m : target->messages())
            if (m.level == level) out.push_back(m.text);
        return out;
    }
};

// Counts the calls of a watcher and notes what it saw.
struct watcher {
    layer_state* layer = nullptr;
    std::vector<std::string> seen;
    bool again = false;
    // Set layer first. The callback keeps this pointer, so the watcher must stay in place while it
    // is registered.
    void arm() {
        add_change_callback(layer->callbacks, [this] {
            seen.push_back(describe(*layer));
            // The running list was swapped out before the callbacks started, so arming here waits
            // for the next set. After two sets, seen holds two texts with again on and one with it
            // off.
            if (again) arm();
        });
    }
};

} // namespace lanewatch_test
