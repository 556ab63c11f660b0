#pragma once

#include "trevo/node.hpp"

namespace tollary::cuecard {

// The readiness tracker of one playlist entry, kept on the entry node.
class cuecard;

// The entry object kept on the entry node, or null when the node has none.
// The node must not be null.
cuecard* get_cuecard(trevo::node const& entry);

} // namespace tollary::cuecard
