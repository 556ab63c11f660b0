#pragma once
// What take/cue, out and update do to a stored engine layer `e`, given the
// worked-out layer `w` of the command's element (`w` is used up). The flag
// tells the command runner whether the layer is now wholly the command's.

#include "lanewatch_core/plexo_state.hpp"

namespace tollary::plugin::lanewatch {

bool replace_layer(plexo_state& e, plexo_state& w);   // take, cue
bool take_out_layer(plexo_state& e, plexo_state& w);  // out
void update_layer(plexo_state& e, plexo_state& w);    // update

} // namespace tollary::plugin::lanewatch
