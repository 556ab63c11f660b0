#pragma once

#include <cstddef>
#include <type_traits>

#include <boost/container/small_vector.hpp>

#include "trevo/node.hpp"

namespace tollary::trevo::treeutil {

// A walk of a subtree in document order, its top first. Each entered
// node's children are read by their places in its content, not by sibling
// steps (a sibling step looks the child's place up again, which the ten
// thousand children of a removed group had lost). The walk holds the bare
// nodes: the subtree's structure must not change while it walks (a visit
// may change attributes and texts). Work that goes on after the tree
// changed makes a new walk from the node where it stopped.
class preorder_walk {
public:
    // At `top`.
    explicit preorder_walk(node_impl* top) noexcept : at_(top) {}
    // At `from`, a node at or below `top` (its ancestors' places are looked
    // up), going on to the end of `top`'s subtree.
    preorder_walk(node_impl* top, node_impl* from);

    // The node the walk is at; null past the end.
    node_impl* get() const noexcept { return at_; }
    explicit operator bool() const noexcept { return at_ != nullptr; }
    // To the next node in document order; `enter` false passes over the
    // children of the current one.
    void next(bool enter = true);

private:
    struct level {
        node_impl const* parent;
        std::size_t place; // of the child the walk is at or below
    };
    node_impl* at_;
    boost::container::small_vector<level, 8> levels_;
};

// Calls `visit(node_impl*)` on `top` and the nodes below it in document
// order; a visit that answers false is not entered. At most `budget` nodes
// (counted down): false when the walk stopped with more to visit.
template <class Visit>
bool walk_preorder(node_impl* top, std::size_t& budget, Visit&& visit) {
    for (preorder_walk w(top); w;) {
        if (budget == 0) return false;
        --budget;
        if constexpr (std::is_void_v<std::invoke_result_t<Visit&, node_impl*>>) {
            visit(w.get());
            w.next();
        } else {
            w.next(visit(w.get()));
        }
    }
    return true;
}

// The same without a budget.
template <class Visit>
void walk_preorder(node_impl* top, Visit&& visit) {
    std::size_t budget = static_cast<std::size_t>(-1);
    walk_preorder(top, budget, visit);
}

} // namespace tollary::trevo::treeutil
