#pragma once

#include <set>
#include <string>

#include "trevo/node.hpp"

namespace tollary::plugin {

// The paths of the `ref` elements below `n`, and below what they lead to,
// whose targets are not there (those marked ignore_missing="yes" left
// out), sorted and without repeats. Each node is walked once, so cycles of
// references end.
std::set<std::string> missing_references(trevo::node const& n);

} // namespace tollary::plugin
