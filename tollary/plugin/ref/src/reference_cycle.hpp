#pragma once

#include <stdexcept>
#include <string>

#include "trevo/node.hpp"
#include "trevo/treeutil/paths.hpp"

namespace tollary::plugin {

// What a reference that leads back into a target its walk is already
// inside answers: following it again would never end (two such references
// a level double the work with every level).
inline std::string reference_cycle_text(trevo::node const& reference, trevo::node const& target) {
    return "Reference cycle: " + trevo::treeutil::path(reference) + " leads back into " + trevo::treeutil::path(target);
}

class reference_cycle : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

} // namespace tollary::plugin
