#pragma once

#include "kerrow/async/run_in_pieces.hpp"
#include "sequencer/plugin_skeleton.hpp"

namespace tollary::plugin {

// The sizes of the run's walk (a step: one node of the playlist's
// `elements` in document order).
extern kerrow::piece_sizes preview_walk_pieces;

// The plug-in "plexo_preview_loader": its run walks a playlist's
// `elements` from the cursor, a budget of nodes a piece, to the first
// renderer element, and the piece that reaches it schedules that element
// at once with the command "read" on the profile's preview handler. A
// change below `elements` (or at a reference's target it read), or the
// playlist, cursor or `elements` found elsewhere, between the pieces
// starts the walk again: what is read is what one walk at that instant
// reads. The item keeps its place in the run queue meanwhile.
plugin_definition const& plexo_preview_loader_plugin();

} // namespace tollary::plugin
