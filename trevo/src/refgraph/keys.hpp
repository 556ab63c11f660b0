#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "trevo/node.hpp"

namespace tollary::trevo::refgraph {

// A node's number in the graph: the address of its count block, fixed and
// unique while the node lives (the graph holds a handle to every node it
// has a number for).
using vertex_key = std::uint64_t;

inline vertex_key key_of(node_impl const* n) noexcept {
    return static_cast<vertex_key>(reinterpret_cast<std::uintptr_t>(n->get_count_block()));
}
inline vertex_key key_of(node const& n) noexcept { return key_of(n.get()); }

// A path split at every '/': "/a//b" gives "", "a", "", "b".
std::vector<std::string> split_path(std::string const& text);

} // namespace tollary::trevo::refgraph
