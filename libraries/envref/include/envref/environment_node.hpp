#pragma once

// A reference may go through a named environment node instead of a plain
// path: its element's first child is a `varnode` element whose text names
// an environment node bound on the item (or an ancestor), and the
// element's remaining children, flattened for the item, give the path
// below that node:
//
//   <markupio><varnode>clip</varnode>meta/title</markupio>
//
// Both run on the engine thread under the document lock.

#include "sequencer/item.hpp"
#include "trevo/node.hpp"

namespace tollary::plugin {

// True when the node's first child is an element named "varnode".
bool has_varnode_child(trevo::node const& n);

// The node the varnode form of `element` names for the item, or the null
// node. A missing environment node writes "No environment node with name
// <name> found." to the standard error stream. The tree is not changed:
// the path is flattened from detached copies of the children after the
// varnode, and one leading "/" is dropped from it.
trevo::node resolve_environment_node(schedule::item const& i, trevo::node const& element);

} // namespace tollary::plugin
