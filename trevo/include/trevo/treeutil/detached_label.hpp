#pragma once

#include <string>

#include "trevo/node.hpp"

namespace tollary::trevo::treeutil {

// What path() prints before the steps of a detached subtree whose top is
// `top`: "/#FREE[<number>]", the number fixed for the top's life, so that
// it can be told after the top was placed in a tree. `top` must not be null.
std::string detached_label(const_node const& top);

} // namespace tollary::trevo::treeutil
