/*
 * Finds the topmost node above a given one by following parent links, and compares two nodes by
 * that top.
 */
#include "trevo/treeutil/relations.hpp"

namespace tollary::trevo::treeutil {

node get_root_of_tree(node const& n) {
    if (!n) throw wrong_node_type();
    if (n->type() == node_types::text_node && n->parent())
        throw trevo_error("trevo: text does not have document reference");
    node_impl* x = n.get();
    while (node_impl* p = x->parent()) {
        // Stops one step below the document node, so the result is the document's child.
        if (p->type() == node_types::document_node) break;
        x = p;
    }
    return node(x);
}

bool has_same_root(node const& a, node const& b) { return get_root_of_tree(a) == get_root_of_tree(b); }

} // namespace tollary::trevo::treeutil
