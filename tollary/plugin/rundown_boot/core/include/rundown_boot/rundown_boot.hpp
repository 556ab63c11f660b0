#pragma once

// The plug-in "rundown_boot": tree logic sets the attribute `attribute` of
// every item of the playlist `playlist` marked by a non-empty `item_type`
// attribute to `value`, logging each change at level 95. The items are
// collected before the first change, so changing the marking attribute
// itself visits each item once.
//
// The walk and the changes go in pieces of the engine's loop, the item
// waiting in its place in the run queue meanwhile: the walk goes on from
// where it was (from the top again, each item counted once, when that
// node left the playlist), and each item is changed at its turn while it
// is still in the playlist. A playlist gone meanwhile ends the work with
// a level-20 line.

#include "kerrow/async/run_in_pieces.hpp"
#include "sequencer/plugin_skeleton.hpp"

namespace tollary::plugin {

// The run's pieces; a step is a node the walk looks at, or an item changed.
inline kerrow::piece_sizes boot_pieces{.steps_per_look = 64};

// The module's steps (the actor "rundown_boot", its handler entry).
plugin_definition const& rundown_boot_plugin();

} // namespace tollary::plugin
