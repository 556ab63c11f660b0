#include "twiglet/clear_status.hpp"

#include "trevo/treeutil/relations.hpp"
#include "twiglet/command_pieces.hpp"

namespace tollary::plugin::parlex {

void clear_status_of(trevo::node const& n) {
    if (n->type() == trevo::node_types::element_node) n->set_attribute("status", "");
}

void clear_status(trevo::node const& top) { trevo::treeutil::execute_on_subtree(top, clear_status_of); }

bool clear_status_until(trevo::treeutil::piecewise_walk& walk, std::chrono::steady_clock::time_point until) {
    while (!walk.step(command_pieces.steps_per_look, clear_status_of))
        if (std::chrono::steady_clock::now() >= until) return false;
    return true;
}

} // namespace tollary::plugin::parlex
