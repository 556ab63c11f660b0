/*
 * Looks up the commands that an action stands for, where a later set_commands call replaces the
 * whole earlier list.
 */
#include "element_library/command_map.hpp"

namespace tollary::plugin {

command_map::~command_map() = default;

void qor_action_command_map::set_commands(std::string const& action, std::vector<std::string> commands) {
    commands_[action] = std::move(commands);
}

std::vector<std::string> qor_action_command_map::get_commands(std::string const& action) const {
    // Checked before the map, so a list stored under noop has no effect.
    if (action == "noop") return {};
    auto const it = commands_.find(action);
    if (it != commands_.end()) return it->second;
    // An unmapped action is its own single command.
    return {action};
}

} // namespace tollary::plugin
