#include "trevo/treeutil/insertion.hpp"

namespace tollary::trevo::treeutil {

node_position str_to_node_position(std::string const& word) {
    if (word == "first") return node_position::first;
    if (word == "last") return node_position::last;
    if (word == "before") return node_position::before;
    if (word == "after") return node_position::after;
    return node_position::unknown;
}

void insert_node_relative(node parent, node new_node, node_position position, node reference) {
    if (position == node_position::unknown) throw trevo_error("Can not insert node at unknown position");
    if (!parent) throw false_precondition("insert_node_relative: parent is not valid");
    switch (position) {
    case node_position::first: {
        node first(parent->first_child());
        if (first != new_node) parent->insert_before(new_node, first);
        break;
    }
    case node_position::last:
        parent->insert_before(new_node, node::null);
        break;
    case node_position::before:
        if (reference != new_node) parent->insert_before(new_node, reference);
        break;
    case node_position::after: {
        if (!reference) throw false_precondition("insert_node_relative: reference is not valid");
        node next(reference->next_sibling());
        if (next != new_node) parent->insert_before(new_node, next);
        break;
    }
    case node_position::unknown:
        break;
    }
}

void remove_all_children(node n) {
    if (!n) throw false_precondition("remove_all_children: n is not valid");
    while (node first = node(n->first_child())) n->remove_child(first);
}

} // namespace tollary::trevo::treeutil
