#pragma once

// A target that work in pieces makes only at its end, so that no client
// sees it before it has its value (and a write to it meanwhile is refused
// as a write to a missing entry is): where it would go when the work
// begins. Engine thread, under the document lock.

#include <string>

#include "trevo/node.hpp"

namespace tollary::plugin {

struct target_to_make {
    // The target itself when it exists, else the nearest entry on its path
    // that does; null when none does.
    trevo::node existing;
    // The steps below `existing` that acquiring the path creates; empty
    // when the target exists.
    std::string rest;
};

// As treeutil::get_entry(base, path) finds it, or where
// treeutil::acquire_entry(base, path) would make it; nothing is created.
target_to_make find_target_to_make(trevo::node const& base, std::string const& path);
// The same among the entries in memory only: nothing is loaded either.
target_to_make find_target_in_memory(trevo::node const& base, std::string const& path);

} // namespace tollary::plugin
