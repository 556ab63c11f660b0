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
#include "kerrow/async/run_in_pieces.hpp"
#include "trevo/document.hpp"

namespace tollary::plugin {

// How the pieces go: about `piece_time` each. Tests make them small and
// change the tree between them, or throw there (`between`).
struct find_piece_sizes : kerrow::piece_sizes {
    find_piece_sizes() : piece_sizes{.piece_time = std::chrono::microseconds(500)} {}
};
inline find_piece_sizes find_pieces;

// The first piece here, the rest on `io` (kerrow's runner), each under
// `doc`'s lock behind the loop's ready work; ends early once `collection`
// is gone (and `ready` is never called). A lookup before the end reads the
// rest of the index at once, as without this: callers that look up wait
// for `ready`, called here when there is nothing left to read after the
// first piece (no collection, no index, one read already), else on the
// loop after the last piece, out of the lock. A piece that throws (logged
// once, to `logger` where given) ends the preparation as done: `ready` is
// called, and the lookups meet the error, or read the index, themselves.
// The index is given `io` (find_preparation::let_go_on): a large subtree
// that leaves the collection later is taken out of it in pieces there.
void prepare_finds_in_pieces(std::shared_ptr<element_collection> const& collection, trevo::document const& doc,
                             boost::asio::io_context& io, std::function<void()> ready = {},
                             kerrow::logger_ptr logger = {});

} // namespace tollary::plugin
