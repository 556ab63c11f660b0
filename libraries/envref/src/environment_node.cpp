/*
 * Recognises references that start with a varnode element and resolves them in two steps: the
 * varnode's text selects an environment node, and the flattened remaining children give a path
 * below it.
 */
#include "envref/environment_node.hpp"

#include <iostream>
#include <string>

#include "trevo/document.hpp"
#include "trevo/treeutil/paths.hpp"

namespace tollary::plugin {

bool has_varnode_child(trevo::node const& n) {
    // A null node and a text node both count as having no varnode, so callers need not check
    // first.
    if (!n || n->type() == trevo::node_types::text_node) return false;
    trevo::node first = n->first_child();
    return first && first->type() == trevo::node_types::element_node && first->name() == "varnode";
}

trevo::node resolve_environment_node(schedule::item const& i, trevo::node const& element) {
    trevo::node varnode = element->first_child();
    trevo::node name_node = varnode ? trevo::node(varnode->first_child()) : trevo::node();
    // A text child gives its value; an element or nothing gives the empty name.
    std::string const name = name_node ? name_node->value() : std::string();

    // A missing node does not end the function here: the path is still flattened, and null is
    // returned at the end.
    trevo::node env = i.env_node_ref(name);
    if (!env) std::cerr << "No environment node with name " << name << " found.\n";

    trevo::document doc = element->get_document();
    trevo::node rest = doc->create_element("rest");
    for (trevo::node sibling = varnode ? trevo::node(varnode->next_sibling()) : trevo::node(); sibling;
         sibling = sibling->next_sibling())
        rest->insert_before(doc->import_node(sibling), trevo::node::null);

    std::string path = schedule::item(i, rest).flatten_children();
    // "/meta/title" becomes "meta/title", so the lookup starts at the environment node.
    if (!path.empty() && path.front() == '/') path.erase(0, 1);
    return env ? trevo::treeutil::get_entry(env, path) : trevo::node();
}

} // namespace tollary::plugin
