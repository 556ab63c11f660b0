#pragma once

#include <functional>

#include "kerrow/async/run_in_pieces.hpp"
#include "sequencer/item.hpp"

namespace tollary::schedule {

// One piece of a phase's work: true once it is all done. `waiting` is the
// item while its phase still waits in its place (item::waits_in_place);
// null once it let go of its place (deactivated, a reset): the work then
// lets go of what it made and ends, as nothing would run after it.
using phase_piece = std::function<bool(kerrow::piece&, item const& waiting)>;

// The work of the phase of `i` that runs now, in pieces on the engine's
// loop through kerrow::run_in_pieces (`how` with its hold, for the tree
// the document's piece_lock), the item keeping its place in the run order
// meanwhile (item::go_on_after): the first piece within the call; while
// pieces are left, the engine takes no other item of the phase's queue.
// After the last piece `then(item)` runs as the phase (nothing when
// empty). A failure of a piece is logged once by the runner and ends the
// phase as a throw of its own would: thrown from here when it comes in the
// first piece, else through the engine. True when the phase waits.
bool phase_in_pieces(item const& i, kerrow::pieces_of how, phase_piece piece,
                     std::function<void(item const&)> then = {});

} // namespace tollary::schedule
