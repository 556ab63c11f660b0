#pragma once

// The walk of item::flatten_children, shared by the text and the pieces
// forms.

#include <vector>

#include "trevo/node.hpp"

namespace tollary::schedule {

// Calls fn(child) for the children of `n` in order, opening "entry"
// elements in place. A stack of its own: a tree a client writes may nest
// deeper than the item coroutine's stack allows for recursion. Each level
// keeps the child it reads next.
template <class Fn>
void for_each_flattened_child(trevo::node const& n, Fn&& fn) {
    if (!n) return;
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
        else
            fn(c);
    }
}

} // namespace tollary::schedule
