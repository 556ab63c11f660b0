#pragma once

// The text item::flatten_children gives, in pieces, for handlers that keep
// outside values apart from the text the document's author wrote: a
// command line whose arguments a value must not split, a log line whose
// values must not forge lines.

#include <string>
#include <vector>

#include "sequencer/item.hpp"
#include "trevo/node.hpp"

namespace tollary::schedule {

struct flattened_piece {
    std::string text;
    // False: a text child of the element (or of an "entry" element in it),
    // as written; true: what another child flattens to (a variable's
    // value, a filter's text).
    bool inserted = false;
};

// Joined, the pieces are flatten_children(n) for the item. Under the
// document lock.
std::vector<flattened_piece> flatten_children_pieces(item const& i, trevo::node const& n);

} // namespace tollary::schedule
