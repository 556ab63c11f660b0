#include "listeners.hpp"

namespace tollary::trevo::refgraph {

namespace {
bool is_ref_element(node_impl const* n) {
    return n && n->type() == node_types::element_node && n->name() == "ref";
}
} // namespace

void refgraph_reader::child_inserted(node const&, node const& child) {
    graph_.node_inserted(child);
    graph_.update();
}

void refgraph_reader::child_removed(node const& parent, node const& child, node const&) {
    graph_.node_removed(parent, child);
    graph_.update();
}

void refgraph_reader::child_replaced(node const& parent, node const& old_child, node const& new_child, node const&) {
    graph_.node_removed(parent, old_child);
    graph_.node_inserted(new_child);
    graph_.update();
}

void refgraph_reader::child_moved(node const& new_parent, node const& child, node const& old_parent,
                                  std::string const&, node const&) {
    if (new_parent == old_parent) return;
    graph_.node_inserted(child);
    graph_.update();
}

void refgraph_reader::child_moved_away(node const& new_parent, node const& child, node const& old_parent,
                                       std::string const&, node const&) {
    if (new_parent == old_parent) return;
    graph_.node_removed(old_parent, child);
    // Inside the document the update waits for the arrival, so that the
    // callbacks of the moved subtree survive the move.
    if (!graph_.in_document(new_parent.get())) graph_.update();
}

void refgraph_reader::attribute_changed(node const& n, std::string const& name, std::string const& old_value,
                                        std::string const& new_value) {
    if (name == "name") {
        node const parent(n->parent());
        // The root element's name is no part of any path.
        if (!parent || parent == graph_.document_node()) return;
        graph_.node_removed(parent, n);
        graph_.node_inserted(n);
        graph_.update();
        return;
    }
    // The names first: most changes are of other attributes, and the
    // element's tag is read as a copy.
    bool const matters = (name == "ignore_missing" && (old_value == "yes" || new_value == "yes")) ||
                         (name == "fallback_ref" && (old_value.empty() || new_value.empty()));
    if (!matters || !is_ref_element(n.get())) return;
    if (graph_.mark_dirty_if_tracked(n)) graph_.update();
}

void refgraph_reader::text_changed(node const& text, std::string const&, std::string const&) {
    node const parent(text->parent());
    if (is_ref_element(parent.get()) && graph_.mark_dirty_if_tracked(parent)) graph_.update();
}

} // namespace tollary::trevo::refgraph
