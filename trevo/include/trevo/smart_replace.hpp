#pragma once

#include "trevo/node.hpp"

namespace tollary::trevo {

// Makes the content of `destination` equal to that of `source` with few
// changes, each an ordinary node operation with its ordinary events:
// attributes are set where they differ (those only the destination has
// become empty), children with the same entry name, node type and tag are
// merged in place (recursively; texts set where they differ), and the
// children's order is corrected along a longest common subsequence, so
// children already in the right relative order stay where they are.
// Source children that are not matched are moved into the destination;
// the source is not used again. The destination keeps its entry name and
// tag. Exceptions of the node operations propagate with the destination
// partly updated. No lock: call it under the document lock.
void smart_replace(node const& destination, node const& source);

// Its part for the node itself: the destination's attributes become the
// source's, set only where they differ (those only the destination has
// become empty). No lock: call it under the document lock.
void smart_replace_attributes(node const& destination, node const& source);

} // namespace tollary::trevo
