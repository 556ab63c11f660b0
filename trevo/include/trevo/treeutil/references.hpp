#pragma once

#include <string>

#include "trevo/node.hpp"
#include "trevo/treeutil/errors.hpp"

namespace tollary::trevo::treeutil {

// A simple reference is a "ref" element whose text is a path, absolute or
// relative to the "ref" element itself. Gives the entry it names, or the
// null node (not a "ref", empty text, nothing there). Only paths in the
// tree-file areas (/logic, /transitions, /config, /system, /state) may load
// a file; any other path must already be in memory.
node follow_simple_reference(node const& n);

// The deepest existing node along the absolute `path`; what was not found
// goes to `remainder` ("/a/b/c" with only /a present gives /a and "b/c").
// Nothing found gives the document node and the whole path; a path not
// starting with "/" gives the null node and an empty remainder. doc not
// null (false_precondition).
node find_topmost_node(document const& doc, std::string const& path, std::string& remainder);

// A new, empty "entry" below "/qtol_internal" (the scratch area, marked
// backing="transient" so it is never persisted), named by 20 random
// lowercase letters that no sibling has. Safe from several threads on
// several documents (each under its own document lock). doc not null
// (false_precondition).
node get_fresh_internal_node(document const& doc);

} // namespace tollary::trevo::treeutil
