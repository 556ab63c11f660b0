#pragma once

#include <memory>
#include <string>

#include "trevo/node_data.hpp"

namespace tollary::trevo {

// A subtree to persist: its path in the tree (as treeutil::path prints it)
// and its snapshot, taken under the document lock and read afterwards on
// any thread.
struct subtree_location {
    std::string path;
    std::shared_ptr<node_data const> snapshot;
};

} // namespace tollary::trevo
