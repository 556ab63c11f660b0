#pragma once

// make_runnable: a data entry becomes an element with its attributes and
// content, in its place. The content is copied into the new element a
// child a step, in pieces on the engine's loop, while the entry stays
// where it is; a change below the entry between the pieces starts the copy
// again (from the fourth start on it is copied to its end in one piece),
// and the piece that copies the last child finds the entry again by its
// path, checks it as a subcommand arriving then would, and puts the element
// in its place at one instant. The entry's old subtree is then let go of
// in pieces.

#include <functional>
#include <string>

#include "kerrow/async/run_in_pieces.hpp"
#include "kerrow/log/logger.hpp"
#include "sequencer/sequencer.hpp"
#include "trevo/node.hpp"

namespace tollary::schedule {

// The sizes of the copy's pieces (a step: one child of the entry).
extern kerrow::piece_sizes runnable_pieces;

// Makes the entry at `path` (relative to `command`) runnable; `owner` gone
// ends it quietly, an error in a piece ends it with nothing changed;
// `done` gets how it ends (not when the owner went): null, or the error.
void make_runnable_in_pieces(sequencer const& engine, trevo::node const& command, std::string path,
                             kerrow::logger_ptr logger, std::function<std::shared_ptr<void const>()> owner,
                             kerrow::pieces_end done);

} // namespace tollary::schedule
