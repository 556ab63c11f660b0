/*
 * Creates items below a parent item and gives each a listener for its tree node as actor data, one
 * item for meta and a whole subtree for the environment.
 */
#include "listener_items.hpp"

#include <memory>

#include "rundown_observer/node_listeners.hpp"

namespace tollary::plugin::rundown_observer {

schedule::item make_meta_listener_item(pl_mon* monitor, schedule::item const& parent, trevo::node const& n,
                                       std::string const& path) {
    schedule::item i(parent, n);
    i.set_actor_data(std::make_shared<meta_node_listener>(monitor, path, i));
    return i;
}

schedule::item make_environment_listener_items(pl_mon* monitor, schedule::item const& parent, trevo::node const& n,
                                               std::string const& path) {
    schedule::item i(parent, n);
    i.set_actor_data(std::make_shared<environment_node_listener>(monitor, path, i));
    // Each child's item hangs below its parent's, and its path grows likewise: entry "a" under
    // "environment" gets "environment/a".
    for (trevo::node child = n->first_child(); child; child = child->next_sibling())
        if (child->type() == trevo::node_types::element_node)
            make_environment_listener_items(monitor, i, child, path + "/" + child->get_entry_name());
    return i;
}

} // namespace tollary::plugin::rundown_observer
