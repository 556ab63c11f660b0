#include "trevo/treeutil/preorder.hpp"

#include <algorithm>

#include "../internals.hpp"
#include "trevo/node_data.hpp"

namespace tollary::trevo::treeutil {

namespace {

// The children of `n`'s content; null for a text, which has none.
child_data_list const* children_of(node_impl const* n) noexcept {
    node_data const& d = *node_internals::content_of(*n);
    return d.is_parent() ? &d.get_children() : nullptr;
}

// Brings the siblings a few places on into the cache, the contents first,
// then their nodes: a walk across the ten thousand children of a removed
// group otherwise waits on a miss at each one, and its visits' own misses
// (a vertex looked up by the node) come on top.
void prefetch_ahead(child_data_list const& kids, std::size_t place) noexcept {
    constexpr std::size_t content_ahead = 16;
    constexpr std::size_t node_ahead = 8;
    if (place + content_ahead < kids.size()) __builtin_prefetch(kids[place + content_ahead].get());
    if (place + node_ahead < kids.size()) __builtin_prefetch(kids[place + node_ahead]->owner());
}

} // namespace

preorder_walk::preorder_walk(node_impl* top, node_impl* from) : at_(from) {
    for (node_impl const* x = from; x && x != top; x = x->parent()) {
        node_impl const* p = x->parent();
        auto const& siblings = static_cast<parent_data const&>(*node_internals::content_of(*p));
        levels_.push_back({p, siblings.index_of(node_internals::content_of(*x).get(), x)});
    }
    std::reverse(levels_.begin(), levels_.end());
}

void preorder_walk::next(bool enter) {
    if (!at_) return;
    if (enter) {
        child_data_list const* kids = children_of(at_);
        if (kids && !kids->empty())
            if (node_impl* first = (*kids)[0]->owner()) {
                levels_.push_back({at_, 0});
                at_ = first;
                return;
            }
    }
    while (!levels_.empty()) {
        level& l = levels_.back();
        // Read again at each step: a visit that changed an attribute gave
        // the parent a new content (the same children in the same places).
        child_data_list const& kids = *children_of(l.parent);
        if (++l.place < kids.size()) {
            prefetch_ahead(kids, l.place);
            if (node_impl* next = kids[l.place]->owner()) {
                at_ = next;
                return;
            }
        }
        // A child without a node ends its list, as next_sibling does.
        levels_.pop_back();
    }
    at_ = nullptr;
}

} // namespace tollary::trevo::treeutil
