#include "plexo/do_group_scheduler.hpp"

namespace tollary::plugin {

do_group_scheduler::do_group_scheduler(trevo::node const& do_element, std::string scene) : scene_(std::move(scene)) {
    if (!do_element)
        return;
    // Element children only: the text between them is layout, and an item
    // of a text node would find no handler.
    for (trevo::node_impl* c = do_element->first_child(); c; c = c->next_sibling())
        if (c->type() == trevo::node_types::element_node)
            children_.emplace_back(c);
}

void do_group_scheduler::schedule(schedule::item const& carrier) const {
    for (auto const& child : children_)
        schedule::item(carrier, child).schedule();
}

} // namespace tollary::plugin
