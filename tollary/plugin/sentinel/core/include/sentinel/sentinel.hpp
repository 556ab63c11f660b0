#pragma once

// The actor "sentinel": a watcher of the direct children of one entry. Its
// construction reads the entry and the hooks from the handler entry and
// registers it as the entry's child listener; each insertion, removal or
// attribute change of a child schedules the matching hook as new logic,
// with item variables that describe the change. Executing an element it
// handles does nothing.
//
// The hook `on_existing_children` is scheduled for each child there when
// the handler is made, from the entry's snapshot then, a budget a piece
// of the engine's loop; the hooks of changes meanwhile wait behind them,
// in order.

#include "kerrow/async/run_in_pieces.hpp"
#include "sequencer/plugin_skeleton.hpp"

namespace tollary::plugin {

// The pieces of the hooks for the children there at the start; a step is
// one hook scheduled.
inline kerrow::piece_sizes existing_hook_pieces{.steps_per_look = 32};

// The module's steps (the actor "sentinel", its handler entry).
plugin_definition const& sentinel_plugin();

} // namespace tollary::plugin
