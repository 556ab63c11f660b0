/*
 * Walks a tree in document order, forwards or backwards, as a ring closed by root_. evaluate_node
 * decides whether a node is skipped with its subtree, entered or taken as a leaf. next() and
 * prev() pass over inner nodes and stop at a leaf, or at root_ when a pass is complete; step()
 * stops at inner nodes too. current_ holds the position between calls.
 */
#include "trevo/trevo_iterator.hpp"

#include <utility>

namespace tollary::trevo {

trevo_iterator::trevo_iterator(node const& start, node const& root) : current_(start), root_(root) {}

trevo_iterator::~trevo_iterator() = default;

bool trevo_iterator::is_leaf(node const& n) const { return !n->first_child(); }

bool trevo_iterator::should_ignore(node const&) const { return false; }

trevo_iterator::iterate_action trevo_iterator::evaluate_node(node const& n) const {
    // Asked first, so an ignored node is skipped even when it is a leaf.
    if (should_ignore(n)) return iterate_action::skip;
    if (is_leaf(n)) return iterate_action::leaf;
    return iterate_action::descend;
}

// With root r holding a and c, and b inside a, repeated calls from r give a, b, c, then r again.
node trevo_iterator::get_next_node(node const& n) const {
    if (!n) return root_;
    node c = n;
    node reached;
    if (evaluate_node(c) == iterate_action::descend) reached = node(c->first_child());
    for (;;) {
        // Climb from c to the next node that follows its subtree.
        while (!reached) {
            if (c == root_) return root_;
            reached = node(c->next_sibling());
            if (reached) break;
            c = node(c->parent());
            if (!c) return node(); // past the top: only a null root gets here
        }
        if (evaluate_node(reached) != iterate_action::skip) return reached;
        // A skipped node is not entered: leave it through its sibling or parent.
        c = std::move(reached);
        reached.reset();
    }
}

// Steps back to the last node inside the previous sibling's subtree, or to the parent when there
// is no previous sibling. From the root it starts at the last child.
node trevo_iterator::get_prev_node(node const& n) const {
    if (!n) return root_;
    node c;
    if (n == root_) {
        c = node(root_->last_child());
        if (!c) return root_;
    } else {
        c = node(n->previous_sibling());
        if (!c) return node(n->parent());
    }
    for (;;) {
        iterate_action const verdict = evaluate_node(c);
        if (verdict == iterate_action::leaf) return c;
        node d(verdict == iterate_action::descend ? c->last_child() : c->previous_sibling());
        if (!d) return c;
        c = std::move(d);
    }
}

node trevo_iterator::next() {
    node r = step();
    while (r && r != root_ && !is_leaf(r)) r = step();
    return r;
}

node trevo_iterator::step() {
    current_ = get_next_node(current_);
    return current_;
}

node trevo_iterator::prev() {
    node r = get_prev_node(current_);
    while (r && r != root_ && !is_leaf(r)) r = get_prev_node(r);
    current_ = r;
    return r;
}

} // namespace tollary::trevo
