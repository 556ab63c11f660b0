#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

#include "internals.hpp"
#include "trevo/node_data.hpp"

namespace tollary::trevo {

// The places of `n`'s ancestors and `n` itself among their siblings, from
// `top` down (empty for `top` itself): sorting by these sorts nodes of one
// subtree in document order. `n` must lie at or below `top`.
inline std::vector<std::size_t> places_below(node_impl const* top, node_impl const* n) {
    std::vector<std::size_t> places;
    for (; n != top; n = n->parent()) {
        node_impl const* p = n->parent();
        auto const& siblings = static_cast<parent_data const&>(*node_internals::content_of(*p));
        places.push_back(siblings.index_of(node_internals::content_of(*n).get(), n));
    }
    std::reverse(places.begin(), places.end());
    return places;
}

} // namespace tollary::trevo
