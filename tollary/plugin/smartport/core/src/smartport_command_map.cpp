/*
 * Turns a command name into the list of actions to run, from a default table, the handler
 * element's own commands and the handler's command/ settings.
 */
#include "smartport_core/smartport_command_map.hpp"

#include "element_library/handler_collection.hpp"
#include "sequencer/text_access.hpp"

namespace tollary::plugin::smartport {

smartport_command_map::smartport_command_map(schedule::item handler) : handler_(std::move(handler)) {
    // "erase" runs nothing by default, which get_commands gives without an
    // entry.
    actions_ = {{"read", {"read"}},
                {"xfer", {"take"}},
                {"chng", {"take"}},
                {"esc", {"out"}},
                {"preread_framebuffer", {"take"}},
                {"prebuild_framebuffer", {"take"}},
                {"trigger", {"continue"}}};
    // Runs after the table is assigned, since that assignment would drop entries registered
    // earlier.
    add_handler_commands(handler_.element(), *this);
}

void smartport_command_map::set_commands(std::string const& name, std::vector<std::string> actions) {
    actions_[name] = std::move(actions);
}

// A table entry wins over a command/ setting. A configured name gets one more table lookup: foo
// set to xfer gives take, while an unknown name runs as itself.
std::vector<std::string> smartport_command_map::get_commands(std::string const& name) const {
    if (auto const found = actions_.find(name); found != actions_.end()) return found->second;
    std::string configured = schedule::get_string(handler_, "command/" + name);
    if (configured.empty()) configured = name;
    if (configured == "erase") return {};
    if (auto const found = actions_.find(configured); found != actions_.end()) return found->second;
    return {configured};
}

} // namespace tollary::plugin::smartport
