#pragma once

#include "trevo/node.hpp"

namespace tollary::trevo::treeutil {

// Climbs while the parent exists and is not a document node; returns the
// last node reached (the root element, or the top of a detached subtree).
// A text node that has a parent: trevo_error "trevo: text does not have
// document reference". `n` must not be null (wrong_node_type).
node get_root_of_tree(node const& n);

// Both nodes (not null) lie in the same tree.
bool has_same_root(node const& a, node const& b);

} // namespace tollary::trevo::treeutil
