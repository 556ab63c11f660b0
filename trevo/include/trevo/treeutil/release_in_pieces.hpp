#pragma once

#include <boost/asio/io_context.hpp>

#include "kerrow/async/run_in_pieces.hpp"

#include "trevo/document.hpp"
#include "trevo/node.hpp"

namespace tollary::trevo::treeutil {

// Lets go of a subtree taken out of the tree (a deleted or replaced
// element, a rebuilt list's former entries, a removed node). A large one
// (more than `at_once` nodes below it) is taken apart by `piecewise_release`
// in pieces of work on the event loop `io` (the engine's), each under the
// document lock and about `piece_time` long, posted behind the loop's ready
// I/O, so that the other clients' commands and the engine's work are not
// held up while its nodes go; a small one goes at once. Whoever else holds
// a node of it sees it shrink, never a broken subtree.
void release_in_pieces(node subtree, document const& doc, boost::asio::io_context& io);

// The sizes of those pieces (a step is a node's removal; `between` runs
// under the lock). Tests make them small and look in between. The clock is
// read every 32 removals: a node that listeners hear leave (a monitored
// playlist's entry) takes microseconds, and 256 of them overran a piece
// shared with other chains by 1 ms.
struct release_piece_sizes : kerrow::piece_sizes {
    release_piece_sizes() : piece_sizes{.at_once = 4096, .steps_per_look = 32} {}
};
inline release_piece_sizes release_pieces;

} // namespace tollary::trevo::treeutil
