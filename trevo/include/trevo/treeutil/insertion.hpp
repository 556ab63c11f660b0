#pragma once

#include <string>

#include "trevo/node.hpp"
#include "trevo/treeutil/errors.hpp"

namespace tollary::trevo::treeutil {

enum class node_position { first = 0, last = 1, before = 2, after = 3, unknown = 4 };

// "first", "last", "before", "after" (exactly so); anything else unknown.
node_position str_to_node_position(std::string const& word);

// Puts `new_node` (leaving any former place) under `parent`: first, last,
// before `reference`, or after `reference` (not null). A node already at
// the wanted place is left alone (except for last, which always moves
// it). unknown throws trevo_error "Can not insert node at unknown
// position". parent not null (false_precondition).
void insert_node_relative(node parent, node new_node, node_position position, node reference);

// Removes the children one by one, always the first, each with its own
// child_removed. n not null (false_precondition).
void remove_all_children(node n);

} // namespace tollary::trevo::treeutil
