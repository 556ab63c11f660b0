#pragma once

#include "kerrow/async/run_in_pieces.hpp"

namespace tollary::schedule {

// The pieces, on the engine's loop, in which the sub-items of a
// deactivated item are ended (a step an item, deepest first); the item
// itself stops at once and its sub-items with it (`item::is_active`).
// Tests shrink them.
extern kerrow::piece_sizes ending_pieces;

} // namespace tollary::schedule
