#include "sequencer/flattened_pieces.hpp"

#include "flatten_walk.hpp"

namespace tollary::schedule {

std::vector<flattened_piece> flatten_children_pieces(item const& i, trevo::node const& n) {
    std::vector<flattened_piece> pieces;
    for_each_flattened_child(n, [&](trevo::node const& c) {
        if (c->type() == trevo::node_types::text_node)
            pieces.push_back({c->value(), false});
        else
            pieces.push_back({i.flatten(c), true});
    });
    return pieces;
}

} // namespace tollary::schedule
