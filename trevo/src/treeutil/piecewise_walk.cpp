#include "trevo/treeutil/piecewise_walk.hpp"

#include <utility>

#include "trevo/treeutil/relations.hpp"

namespace tollary::trevo::treeutil {

namespace {

// The node after `n` in document order within `top`'s subtree; null at its
// end, or when `n` has left the subtree meanwhile.
node_impl* following(node_impl* n, node_impl const* top) {
    if (n->type() != node_types::text_node)
        if (node_impl* c = n->first_child()) return c;
    for (; n && n != top; n = n->parent())
        if (node_impl* s = n->next_sibling()) return s;
    return nullptr;
}

} // namespace

piecewise_walk::piecewise_walk(node top) : top_(std::move(top)), next_(top_) {}

bool piecewise_walk::step(std::size_t visits, std::function<void(node const&)> const& visit) {
    if (!next_) return true;
    if (!is_parent_of(top_, next_)) next_ = top_;
    for (std::size_t done = 0; done < visits && next_; ++done) {
        visit(next_);
        next_ = node(following(next_.get(), top_.get()));
    }
    return !next_;
}

} // namespace tollary::trevo::treeutil
