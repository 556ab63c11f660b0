#pragma once

#include <cstdint>

#include "trevo/node.hpp"

namespace tollary::trevo {

// A number that a live node keeps for its whole life, the same for every
// handle of it, ordered: the key of node-keyed tables. 0 for the null handle.
// A number may come back for a node made after this one is gone.
inline std::uint64_t node_identity(const_node const& n) noexcept {
    return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(n.get()));
}

} // namespace tollary::trevo
