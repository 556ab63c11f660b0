#pragma once

#include <memory>
#include <string>

#include "trevo/node.hpp"
#include "trevo/node_data.hpp"
#include "trevo/treeutil/errors.hpp"

namespace tollary::trevo::treeutil {

// Deep, detached copies. Elements keep tag, attributes and entry name
// (it is copied as the "name" attribute), children keep their order. The
// document node copies to the null node.

// In n's own document; a text node has none (trevo_error). A null n gives
// the null node.
node copy(node const& n);
// Into `doc`. n not null (false_precondition).
node copy(const_node const& n, document const& doc);
// A live copy of a snapshot's subtree in `doc`; the empty pointer gives
// the null node.
node copy(const_node_data_ptr const& snapshot, document const& doc);

// Appends to `destination` copies of the children of `source` whose
// (non-empty) entry name the destination has no child of; existing
// children are not merged. A null source does nothing.
void copy_nonexisting_children(const_node const& source, node const& destination);

} // namespace tollary::trevo::treeutil
