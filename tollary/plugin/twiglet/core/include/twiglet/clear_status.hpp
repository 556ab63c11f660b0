#pragma once

#include <chrono>

#include "trevo/node.hpp"
#include "trevo/treeutil/piecewise_walk.hpp"

namespace tollary::plugin::parlex {

// A client never places a status value: the copies it places and the
// elements it moves lose theirs (under the document lock).
void clear_status_of(trevo::node const& n);
void clear_status(trevo::node const& top);
// One piece of that over a large subtree walked in pieces: the nodes visited
// until `until` (the clock read every command_pieces.steps_per_look of them);
// true once the walk is over.
bool clear_status_until(trevo::treeutil::piecewise_walk& walk, std::chrono::steady_clock::time_point until);

} // namespace tollary::plugin::parlex
