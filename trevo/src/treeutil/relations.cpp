/*
 * Finds nodes by their place in the tree and tests how two nodes are related, by following parent
 * and sibling pointers. The functions keep no state, so an answer holds until the tree next
 * changes. A null argument mostly gives null or false, but finding a root, testing for the main
 * document and running a function on a subtree throw on it.
 */
#include "trevo/treeutil/relations.hpp"

namespace tollary::trevo::treeutil {

node get_root_of_tree(node const& n) {
    if (!n) throw wrong_node_type();
    // A text inside a tree is refused, while a text without a parent passes and is its own root.
    if (n->type() == node_types::text_node && n->parent())
        throw trevo_error("trevo: text does not have document reference");
    node_impl* x = n.get();
    while (node_impl* p = x->parent()) {
        // Stops below the document node, so the root of an attached node is the topmost element
        // above it and not the document.
        if (p->type() == node_types::document_node) break;
        x = p;
    }
    return node(x);
}

bool has_same_root(node const& a, node const& b) { return get_root_of_tree(a) == get_root_of_tree(b); }

node get_child_by_index(node const& n, int index) {
    if (!n || index < 0) return node::null;
    node_impl* c = n->first_child();
    // Index 0 takes no step. With three children, index 2 steps twice to the last one and index 3
    // runs off the end to null.
    for (; c && index > 0; --index) c = c->next_sibling();
    return node(c);
}

namespace {

// The search begins at x itself: a node that isn't a text comes back unchanged, and null comes
// back when texts run to the end of the list.
template <class P> P first_nontext(P x) noexcept {
    while (x && x->type() == node_types::text_node) x = x->next_sibling();
    return x;
}

template <class P> P previous_nontext(P x) noexcept {
    while (x && x->type() == node_types::text_node) x = x->previous_sibling();
    return x;
}

} // namespace

node get_first_nontext_sibling(node const& n) { return node(first_nontext(n.get())); }
const_node get_first_nontext_sibling(const_node const& n) {
    return const_node(first_nontext<node_impl const*>(n.get()));
}
node get_first_nontext_sibling(node_impl* n) { return node(first_nontext(n)); }

node get_previous_nontext_sibling(node const& n) { return node(previous_nontext(n.get())); }
const_node get_previous_nontext_sibling(const_node const& n) {
    return const_node(previous_nontext<node_impl const*>(n.get()));
}
node get_previous_nontext_sibling(node_impl* n) { return node(previous_nontext(n)); }

// Begins at the parent, so a node is not its own ancestor.
bool is_ancestor(const_node const& n, const_node const& candidate) {
    if (!n) return false;
    for (node_impl const* x = n->parent(); x; x = x->parent())
        if (x == candidate.get()) return true;
    return false;
}

// Begins at n itself and goes all the way up, so this is true for a node and itself and for
// distant ancestors, not just for the direct parent. The arguments are in the opposite order to
// is_ancestor.
bool is_parent_of(const_node const& candidate, const_node const& n) {
    if (!candidate || !n) return false;
    for (node_impl const* x = n.get(); x; x = x->parent())
        if (x == candidate.get()) return true;
    return false;
}

// A detached node without a parent counts as a top too.
bool is_top_of_tree(const_node const& n) {
    if (!n) return false;
    node_impl const* const parent = n->parent();
    return !parent || parent->type() == node_types::document_node;
}

bool is_in_main_document(const_node const& n) {
    if (!n) throw false_precondition("is_in_main_document: n is not valid");
    document const doc = n->get_document(); // a text node has none and throws
    return is_ancestor(n, doc.as_node());
}

void execute_on_subtree(node const& n, boost::function<void(node const&)> fn) {
    if (fn.empty()) throw boost::bad_function_call();
    if (!n) throw false_precondition("execute_on_subtree: n is not valid");
    fn(n);
    // Every call takes its own copy of fn, so a stateful function starts
    // each subtree from the state it had at that subtree's parent.
    node c(n->first_child());
    // The next sibling is read after c's subtree is done, so a sibling that fn inserts behind c is
    // visited as well. The handle c keeps the node alive even if fn removes it.
    while (c) {
        execute_on_subtree(c, fn);
        c = node(c->next_sibling());
    }
}

} // namespace tollary::trevo::treeutil
