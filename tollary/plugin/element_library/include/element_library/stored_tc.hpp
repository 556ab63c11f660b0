#pragma once

// The timecode offset between a render engine and the system clock, kept
// on the renderer handler's element as the child `stored_tc`.

#include "trevo/node.hpp"

namespace tollary::plugin {

// Removes the child `stored_tc` of `handler` when it has one.
void clear_stored_tc_offset(trevo::node const& handler);

} // namespace tollary::plugin
