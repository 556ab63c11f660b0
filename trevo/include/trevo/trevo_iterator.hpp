#pragma once

#include "trevo/node.hpp"

namespace tollary::trevo {

// Walks the leaves of a subtree in document order, forwards and backwards,
// as a ring through the root: when no leaf is left in a direction the walk
// gives the root itself, and the next step from the root starts again at
// the first (next) or last (prev) leaf.
//
// Subclasses decide what a leaf is (the walk never goes below one) and what
// is skipped (never returned by next, never entered). The start node must
// lie in the root's subtree or be the root; a null root means the whole
// tree up to its top node, and then the end of the walk is the null node.
class trevo_iterator {
public:
    trevo_iterator(node const& start, node const& root);
    trevo_iterator(trevo_iterator const&) = default;
    trevo_iterator& operator=(trevo_iterator const&) = default;
    virtual ~trevo_iterator();

    // The next leaf after the current node, or the root; becomes current.
    node next();
    // One node further in document order, a leaf or not (an inner node is
    // given before its subtree), or the root; becomes current. next() is
    // these steps up to a leaf or the root: a walk in pieces counts them.
    node step();
    // The previous leaf before the current node, or the root; becomes current.
    node prev();

    // True when the walk must not go below the node; default: no children.
    virtual bool is_leaf(node const& n) const;
    // True when the walk skips the node and its subtree; default: false.
    virtual bool should_ignore(node const& n) const;

    node const& get_current() const noexcept { return current_; }
    node const& get_root() const noexcept { return root_; }

private:
    enum class iterate_action { skip = 0, leaf = 1, descend = 2 };

    iterate_action evaluate_node(node const& n) const;
    node get_next_node(node const& n) const;
    node get_prev_node(node const& n) const;

    node current_;
    node root_;
};

} // namespace tollary::trevo
