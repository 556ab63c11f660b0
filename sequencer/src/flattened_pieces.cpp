/*
 * Flattens a node's children into a list of pieces, in order, marking each as raw text (false) or
 * as the result of flattening a child (true).
 */
#include "sequencer/flattened_pieces.hpp"

#include "flatten_walk.hpp"
#include "sequencer/walk_trail.hpp"

namespace tollary::schedule {

std::vector<flattened_piece> flatten_children_pieces(item const& i, trevo::node const& n) {
    walk_request const request(walk_kind::flatten);
    std::vector<flattened_piece> pieces;
    for_each_flattened_child(n, [&](trevo::node const& c) {
        if (c->type() == trevo::node_types::text_node) {
            // Just raw text is counted here; other children go through i.flatten().
            count_flattened_text(c->value().size(), n);
            pieces.push_back({c->value(), false});
        } else
            pieces.push_back({i.flatten(c), true});
    });
    return pieces;
}

} // namespace tollary::schedule
