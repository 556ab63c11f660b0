#pragma once

// Loading of missing entries during the path walk: tree files below the
// five areas and backing files of "backing" elements.

#include <string>
#include <string_view>

#include "trevo/node.hpp"

namespace tollary::trevo::treeutil::detail {

// The child path begins with /logic, /transitions, /config, /system or
// /state (a plain prefix test: /logics/x counts as /logic).
bool in_tree_file_area(std::string_view child_path);

// Loads tree/<child_path>.xml as the child `step` of `current` and returns
// it, or the null node. Each child path is tried once per process until a
// load produces content.
node load_tree_file(node const& current, std::string const& step, std::string const& child_path);

// When `current` is backed by a file:/// URL and holds no content yet (no
// children): reads that file, puts the element read in the place of
// `current` (which then names the loaded element) and returns its child
// `step` (or the null node). Read errors propagate. Otherwise the null
// node, and `current` stays.
node load_backing_file(node& current, std::string const& step);

} // namespace tollary::trevo::treeutil::detail
