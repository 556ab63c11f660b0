#include "sequencer/flattened_pieces.hpp"

namespace tollary::schedule {

std::vector<flattened_piece> flatten_children_pieces(item const& i, trevo::node const& n) {
    std::vector<flattened_piece> pieces;
    if (!n) return pieces;
    // The walk of item::flatten_children: a stack of its own, since a tree a
    // client writes may nest deeper than recursion allows.
    std::vector<trevo::node> next{trevo::node(n->first_child())};
    while (!next.empty()) {
        trevo::node const c = next.back();
        if (!c) {
            next.pop_back();
            continue;
        }
        next.back() = trevo::node(c->next_sibling());
        if (c->type() == trevo::node_types::element_node && c->name() == "entry")
            next.emplace_back(c->first_child());
        else if (c->type() == trevo::node_types::text_node)
            pieces.push_back({c->value(), false});
        else
            pieces.push_back({i.flatten(c), true});
    }
    return pieces;
}

} // namespace tollary::schedule
