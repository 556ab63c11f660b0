#pragma once

// A deal read in pieces: the playlist's items walked a budget a piece into
// the allocation table, then dealt and written back in the piece that
// reads the last of them. A change to the playlist or the profile between
// the pieces starts the reading again (from the fourth start on it is read
// to its end in one piece), so the write-back is the deal of the tree as
// it is at that instant, as a deal in one piece then would be: a partial
// write-back would show neighbours on one channel, which no deal gives.

#include <memory>

#include "allocation_context.hpp"
#include "kerrow/async/run_in_pieces.hpp"
#include "sequencer/phase_end.hpp"
#include "sequencer/sequencer.hpp"

namespace tollary::plugin {

// The sizes of the reading's pieces (a step: one item).
extern kerrow::piece_sizes deal_pieces;

// Deals the context's channels over its playlist; `owner` gone before a
// piece ends it with kerrow::pieces_dropped, the playlist or the profile
// gone from the document with an error (nothing written either way);
// `end` gets how it ends.
void deal_in_pieces(schedule::sequencer const& engine, std::shared_ptr<allocation_context> context,
                    std::function<std::shared_ptr<void const>()> owner, schedule::phase_end end);

} // namespace tollary::plugin
