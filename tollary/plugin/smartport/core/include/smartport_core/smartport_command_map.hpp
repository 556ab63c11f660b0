#pragma once

// The key command map: the names of the emulated keys ("read", "xfer",
// "chng", "esc", "erase", the framebuffer commands, "trigger") to the
// element actions they run, with defaults that the handler's `command`
// settings replace.

#include <map>
#include <string>
#include <vector>

#include "element_library/command_map.hpp"
#include "sequencer/item.hpp"

namespace tollary::plugin::smartport {

class smartport_command_map : public command_map {
public:
    // The defaults, then each child of the setting `command`.
    explicit smartport_command_map(schedule::item handler);

    void set_commands(std::string const& name, std::vector<std::string> actions) override;
    // The stored list; else the name that `command/<name>` gives (the name
    // itself when empty): "erase" runs nothing, a stored name its list,
    // any other the one action of that name.
    std::vector<std::string> get_commands(std::string const& name) const override;

private:
    schedule::item handler_;
    std::map<std::string, std::vector<std::string>> actions_;
};

} // namespace tollary::plugin::smartport
