/*
 * Derives scene names and state paths, and applies the side effects that a set of directives
 * records. apply_state_changes works in a fixed order: the scene toggle, then cleanup, then the
 * new scene state and resource marks. Cleanup comes before the last two because it removes stored
 * scenes and resets resources, and would wipe what they write.
 */
#include "plexo/directives.hpp"

#include "plexo_engine/renderer.hpp"

#include "cuecard/resources.hpp"
#include "trevo/treeutil/insertion.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/text.hpp"

#include <algorithm>

namespace tollary::plugin {

std::string scene_prefix(std::string const& scene) { return scene.empty() ? "RENDERER" : "SCENE*" + scene; }

std::string scene_state_path(trevo::node const& handler_element, std::string const& scene) {
    std::string name = scene;
    // A slash would split the scene name into several path levels. Scene "news/main" with state
    // path " onair " gives "onair/scenes/SCENE*news main"; a missing or blank state path falls
    // back to "state".
    std::replace(name.begin(), name.end(), '/', ' ');
    std::string base;
    if (handler_element) {
        if (auto const entry = trevo::treeutil::get_entry(handler_element, "state_path")) {
            base = trevo::treeutil::simple_flatten(entry);
            auto const first = base.find_first_not_of(' ');
            base = first == std::string::npos ? std::string() : base.substr(first, base.find_last_not_of(' ') - first + 1);
        }
    }
    return base.empty() ? "state/scenes/SCENE*" + name : base + "/scenes/SCENE*" + name;
}

void apply_state_changes(std::map<std::string, bool>& scene_toggles, plexo_util::plexo_renderer* first,
                         trevo::node const& handler_element, plexo_directives const& d) {
    if (!d.ab_scene.empty()) {
        // A scene not seen before is inserted as false, so its first toggle yields true.
        bool& toggle = scene_toggles[d.ab_scene];
        toggle = !toggle;
    }
    // Without a first renderer the whole cleanup is skipped, including the stored state.
    if (d.cleanup && first) {
        first->clear_engine_state();
        if (auto const state = trevo::treeutil::get_entry(handler_element, "state")) {
            if (auto const scenes = trevo::treeutil::get_entry(state, "scenes"))
                state->remove_child(scenes);
            cuecard::reset_all_resources_on_engine(handler_element);
            cuecard::clear_loaded_errors_for_all_resources_on_engine(handler_element);
        }
    }
    if (!d.scene_state.empty()) {
        auto const entry = trevo::treeutil::acquire_entry(handler_element, scene_state_path(handler_element, d.prepared_scene));
        trevo::treeutil::set_simple_text(entry, d.scene_state);
    }
    for (auto const& [name, state] : d.scene_marks) {
        auto const resource =
            cuecard::acquire_resource_on_engine(handler_element, cuecard::resource_on_engine_key(handler_element, name));
        // The mark is cast unchecked, so its number must match a value of the resource state enum.
        if (resource)
            resource->set_state(static_cast<cuecard::resource_on_engine::state>(state));
    }
}

} // namespace tollary::plugin
