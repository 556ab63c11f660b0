#pragma once

#include <string>

#include "sequencer/item.hpp"
#include "sequencer/profile_handler.hpp"

namespace tollary::plugin::prepare {

// The instance the item's profile maps the handler name (else the item's
// variable `kind`) to; the name itself when the profile maps nothing.
inline std::string resolve_handler_name(schedule::item const& item, std::string const& kind, std::string name) {
    return schedule::resolve_profile_handler(item, kind, std::move(name));
}

} // namespace tollary::plugin::prepare
