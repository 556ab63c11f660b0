/*
 * Schedules a child at a given moment, either directly or through a logic node that runs in its
 * place.
 */
#include "sequencer/timeline.hpp"

#include "trevo/treeutil/paths.hpp"

namespace tollary::schedule {

timeline_child::timeline_child(item parent, item child) : parent(std::move(parent)), child(std::move(child)) {
    set_logic_node();
}

// Leaves child and logic_node unset; a derived constructor must set child and then call
// set_logic_node.
timeline_child::timeline_child(item parent) : parent(std::move(parent)) {}

void timeline_child::set_logic_node() {
    logic_node = trevo::node();
    trevo::node const child_element = child.element();
    trevo::node const parent_element = parent.element();
    std::string path = child_element ? child_element->get_attribute("logic") : std::string();
    // The child's own "logic" wins over the parent's, but either path is resolved from the parent
    // element.
    if (path.empty() && parent_element) path = parent_element->get_attribute("logic");
    if (path.empty() || !parent_element) return;
    logic_node = trevo::treeutil::get_entry(parent_element, path);
}

void timeline_child::schedule(moment m) {
    if (logic_node) {
        // The child itself is not scheduled here; the logic item learns its path from "element".
        item logic(child, logic_node);
        logic.set_variable("element", trevo::treeutil::path(child.element()));
        logic.when(m);
        logic.schedule();
        return;
    }
    child.when(m);
    child.schedule();
}

} // namespace tollary::schedule
