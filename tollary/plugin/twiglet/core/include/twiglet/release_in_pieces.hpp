#pragma once

#include <boost/asio/io_context.hpp>

#include "trevo/document.hpp"
#include "trevo/node.hpp"

namespace tollary::plugin::parlex {

// Lets go of a subtree a client took out of the tree. A large one (more
// than `at_once` nodes below it) is taken apart in pieces of work on the event loop
// `io` (the engine's), each under the document lock and about a
// millisecond long, so that the other clients' commands and the engine's
// work are not held up while its nodes go; a small one goes at once. Whoever
// else holds a node of it sees it shrink, never a broken subtree.
void release_in_pieces(trevo::node subtree, trevo::document const& doc, boost::asio::io_context& io);

inline constexpr std::size_t release_at_once = 4096;

} // namespace tollary::plugin::parlex
