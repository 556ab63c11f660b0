#pragma once

// The outcome of command building for one item: the command lists to send,
// what the answers are to do and the handler state changes applied before
// sending.

#include "plexo/commands.hpp"
#include "plexo/do_group_scheduler.hpp"

#include "kerrow/core/body.hpp"
#include "trevo/node.hpp"
#include "trevo/node_identity.hpp"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace tollary::plugin {

namespace plexo_util {
class plexo_renderer;
}


class plexo_directives : public kerrow::body {
public:
    command_list commands;
    command_list scene_creation_commands;
    std::map<std::uint64_t, command_list> renderer_commands; // by renderer entry identity
    bool scene_set = false;
    trevo::node response_logic;
    std::string state_entry_path;
    std::string loading_scene;
    // Waits for the answer naming a copied scene.
    std::shared_ptr<do_group_scheduler> deferred_work;
    bool toggle_or_copy = false;
    std::string ab_scene;
    bool cleanup = false;
    std::string scene_state;
    std::string prepared_scene;
    std::vector<std::pair<std::string, std::int32_t>> scene_marks;
};

// "SCENE*" and the scene, or "RENDERER" without one.
std::string scene_prefix(std::string const& scene);

// The state path of a scene for a handler: `state_path` and
// "/scenes/SCENE*", or "state/scenes/SCENE*", then the name with each "/"
// a blank.
std::string scene_state_path(trevo::node const& handler_element, std::string const& scene);

// Applies the state changes of `d` to the handler: the A/B toggle, the
// cleanup of the first renderer, the scene state entry and the scene marks.
void apply_state_changes(std::map<std::string, bool>& scene_toggles, plexo_util::plexo_renderer* first,
                         trevo::node const& handler_element, plexo_directives const& d);

} // namespace tollary::plugin
