#pragma once

// Whether two subtrees are the same: kinds, entry names, tags, attributes,
// texts and children, in order. For the tree reading fuzzers.

#include "trevo/node.hpp"

namespace fuzz_support {

inline bool same_tree(tollary::trevo::node_impl const* a, tollary::trevo::node_impl const* b) {
    using tollary::trevo::node_impl;
    namespace node_types = tollary::trevo::node_types;
    if (a->type() != b->type() || a->get_entry_name() != b->get_entry_name()) return false;
    if (a->type() == node_types::text_node) return a->value() == b->value();
    if (a->name() != b->name() || a->plain_attribute_range() != b->plain_attribute_range() ||
        a->number_of_children() != b->number_of_children())
        return false;
    for (node_impl const *x = a->first_child(), *y = b->first_child(); x; x = x->next_sibling(), y = y->next_sibling())
        if (!same_tree(x, y)) return false;
    return true;
}

} // namespace fuzz_support
