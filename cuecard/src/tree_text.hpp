#pragma once

#include <string>

#include "trevo/node.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/text.hpp"

namespace tollary::cuecard::detail {

// The text of an entry as settings are read: its first child's value when
// that is a text node, else that child's flattened text; empty without a
// child or entry.
inline std::string first_child_text(trevo::node const& n) {
    if (!n || n->type() == trevo::node_types::text_node) return {};
    trevo::node const c = n->first_child();
    if (!c) return {};
    return c->type() == trevo::node_types::text_node ? c->value() : trevo::treeutil::simple_flatten(c);
}

// The flattened text of the entry at `path` below `base`; empty when missing.
inline std::string entry_text(trevo::node const& base, std::string const& path) {
    if (!base) return {};
    return trevo::treeutil::simple_flatten(trevo::treeutil::get_entry(base, path));
}

inline bool starts_with(std::string const& text, std::string const& prefix) { return text.starts_with(prefix); }

} // namespace tollary::cuecard::detail
