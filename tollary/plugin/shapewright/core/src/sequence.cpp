/*
 * Keeps the children of a parent in the order the messages give, known by an id attribute.
 * place_in_sequence finds the neighbour by that attribute and inserts the node next to it; with
 * the check on, it first asks whether a node with the same id already stands there. Text and other
 * non-element nodes are passed over.
 */
#include "shapewright/sequence.hpp"

#include "shapewright/task_error.hpp"
#include "trevo/treeutil/paths.hpp"

namespace tollary::plugin::shapewright {

namespace tu = trevo::treeutil;

namespace {

bool is_element(trevo::node_impl const* n) { return n && n->type() == trevo::node_types::element_node; }

trevo::node_impl* first_element(trevo::node_impl* n) {
    while (n && !is_element(n)) n = n->next_sibling();
    return n;
}

// The check's outcome: the node already stands where it would go.
bool already_placed(trevo::node const& node, trevo::node_impl const* target, std::string const& attribute,
                    kerrow::logger_ptr const& logger) {
    // Compares ids, not nodes: a newly made story "5" counts as placed when another "5" stands at
    // the target, and the new node is then not inserted.
    if (node->get_attribute(attribute) != target->get_attribute(attribute)) return false;
    if (logger && logger->should_log(95))
        logger->write(95, "Ignoring to update sequence with new node: '" + tu::path(node) +
                              "' because it already exists in the right sequence position.\n");
    return true;
}

} // namespace

trevo::node find_child_by_attribute(trevo::node const& parent, std::string const& attribute,
                                    std::string const& value) {
    for (trevo::node_impl* c = parent->first_child(); c; c = c->next_sibling())
        if (is_element(c) && c->get_attribute(attribute) == value) return trevo::node(c);
    return trevo::node();
}

void place_in_sequence(std::string const& previous, std::string const& attribute, trevo::node const& parent,
                       trevo::node const& node, bool check, kerrow::logger_ptr const& logger) {
    // With no element present the node goes in whatever previous says, so the first story needs no
    // known neighbour.
    trevo::node_impl* const first = first_element(parent->first_child());
    if (!first) {
        parent->insert_before(node, trevo::node());
        return;
    }
    if (previous == "0") {
        if (check && already_placed(node, first, attribute, logger)) return;
        if (first != node.get()) parent->insert_before(node, trevo::node(first));
        return;
    }
    trevo::node const after = find_child_by_attribute(parent, attribute, previous);
    if (!after)
        throw task_error("Failed to append node to sequence. The node to insert after was not found in sequence.");
    // For children 1, 2, 3 and previous "2" this is 3, and the node lands between them. After the
    // last element it is null, which makes the insert an append.
    trevo::node const next(first_element(after->next_sibling()));
    if (next && check && already_placed(node, next.get(), attribute, logger)) return;
    if (next != node) parent->insert_before(node, next);
}

} // namespace tollary::plugin::shapewright
