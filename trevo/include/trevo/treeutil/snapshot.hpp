#pragma once

#include <functional>
#include <string>

#include "trevo/node_data.hpp"

namespace tollary::trevo::treeutil::snapshot {

// Lookups over snapshots (node_impl::create_snapshot): immutable, read on
// any thread without the document lock. No "." / "..", no absolute paths,
// no "#" words, nothing loaded: a path is only entry names. The empty
// pointer stands for "no node".

// Follows the entry names of `path` (split at "/", empty pieces dropped)
// down from `s`; the empty pointer when one is missing. No names: s.
const_node_data_ptr get_entry(const_node_data_ptr s, std::string const& path);
// The first child with that entry name; the empty pointer when none (also
// for a text snapshot or the empty pointer).
const_node_data_ptr get_child_of(const_node_data_ptr s, std::string const& entry_name);
// The first child, or the empty pointer.
const_node_data_ptr get_first_child_of(const_node_data_ptr s);
// The entry name; when it is empty, an element's tag; else empty.
std::string get_name(const_node_data_ptr s);
// The texts of the text children, in order; empty for the empty pointer.
std::string simple_flatten(const_node_data_ptr s);

// Depth first, children in document order: visits every node that
// `is_leaf` accepts and descends into every element it rejects (text
// nodes it rejects are dropped). Uses its own stack, not recursion.
void for_each_leaf(const_node_data_ptr root, std::function<bool(const_node_data_ptr const&)> const& is_leaf,
                   std::function<void(const_node_data_ptr const&)> const& visit);

} // namespace tollary::trevo::treeutil::snapshot
