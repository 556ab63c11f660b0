#pragma once

// The sizes of the pieces webhall's doors work in on the engine's loop
// (kerrow::post_in_pieces), one set per door. Each piece is about 0.3 ms
// (shared among the loop's chains under way), well under a millisecond, so
// that a frame's work around it is never held up. Tests shrink them and
// look in `between` (a `between` that throws fails the request as a piece
// that throws would).

#include "kerrow/async/run_in_pieces.hpp"

#include <chrono>

namespace tollary::plugin::webhall {

struct webhall_piece_sizes : kerrow::piece_sizes {
    webhall_piece_sizes() : piece_sizes{.piece_time = std::chrono::microseconds(300)} {}
};

// The feeds of element and hierarchy collections (GET, their entity tags,
// a reorder's answer).
inline webhall_piece_sizes feed_pieces;
// One element's entry or content document (GET, HEAD, the entity tag of a
// PUT or DELETE) and the entry answering a PUT or a POST of a feed.
inline webhall_piece_sizes entry_pieces;
// The feeds written by entry_feed: directory, template, default template,
// choice, action and element-schedule feeds.
inline webhall_piece_sizes entry_feed_pieces;
// An inline image decoded.
inline webhall_piece_sizes image_pieces;
// A folder listing, made on the thread pool.
inline webhall_piece_sizes folder_listing_pieces;
// An index read before a look-up in it: /running_collection by external
// id, a profile's initialize, /show by GUID.
inline webhall_piece_sizes index_pieces;
// An atom-reorder PATCH: the sources resolved, the entries moved.
inline webhall_piece_sizes reorder_pieces;
// A POST of an Atom feed to a collection: its elements built.
inline webhall_piece_sizes feed_post_pieces;
// A PUT of an Atom feed onto a composite, videowall or video: the group
// built, the members merged.
inline webhall_piece_sizes feed_put_pieces;
// The kept feed entries of collections no longer fetched, let go of.
inline webhall_piece_sizes idle_entry_pieces;

} // namespace tollary::plugin::webhall
