#pragma once

// How long a take lasts and which command takes the element out again,
// from the element and "/config/take_duration".

#include <string>

#include "sequencer/item.hpp"
#include "sequencer/moment.hpp"
#include "trevo/node.hpp"

namespace tollary::plugin::prepare {

inline constexpr char const* TAKE_DURATION_CONFIG = "/config/take_duration";

// Zero when there is none. Creates the configuration entries it reads.
schedule::moment_diff get_take_duration(schedule::item const& item, trevo::node const& element);
std::string get_take_out_command(trevo::node const& element);
// The item's top level below the root item is an "element" or "sendoff",
// or a "ref" directly over an "element".
bool is_direct_take(schedule::item const& item);

} // namespace tollary::plugin::prepare
