#pragma once

// A collection's finds readied in pieces on a loop from the start (its
// index of ids read a part at a time, element_collection::prepare_finds),
// so that the first lookup by id, later, finds the index made instead of
// reading the whole collection in its one hold of the lock.

#include <chrono>
#include <functional>
#include <memory>

#include <boost/asio/io_context.hpp>

#include "element_library/element_collection.hpp"
#include "trevo/document.hpp"

namespace tollary::plugin {

// How the pieces go; tests make them small and change the tree between
// them.
struct find_piece_settings {
    std::chrono::microseconds piece_time{500};
    // Called between two pieces, under the lock.
    std::function<void()> between;
};
inline find_piece_settings find_pieces;

// The first piece here, the rest posted on `io`, each under `doc`'s lock
// behind the loop's ready work; ends early once `collection` is gone (and
// `ready` is never called). A lookup before the end reads the rest of the
// index at once, as without this: callers that look up wait for `ready`,
// called here when there is nothing left to read after the first piece
// (no collection, no index, one read already), else on the loop after
// the last piece, out of the lock.
void prepare_finds_in_pieces(std::shared_ptr<element_collection> const& collection, trevo::document const& doc,
                             boost::asio::io_context& io, std::function<void()> ready = {});

} // namespace tollary::plugin
