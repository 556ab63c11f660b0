/*
 * Visits a subtree in preorder over repeated calls to step, each resuming at the node that next_
 * holds from the call before.
 */
#include "trevo/treeutil/piecewise_walk.hpp"

#include <utility>

#include "trevo/treeutil/preorder.hpp"
#include "trevo/treeutil/relations.hpp"

namespace tollary::trevo::treeutil {

piecewise_walk::piecewise_walk(node top) : top_(std::move(top)), next_(top_) {}

bool piecewise_walk::step(std::size_t visits, std::function<void(node const&)> const& visit) {
    if (!next_) return true;
    // If next_ was taken out from under top_ between calls, the walk begins again at top_, so
    // nodes already visited are visited again.
    if (!is_parent_of(top_, next_)) next_ = top_;
    preorder_walk walk(top_.get(), next_.get());
    for (std::size_t done = 0; done < visits && walk; ++done) {
        // Held while it is visited and stepped from.
        node const at(walk.get());
        visit(at);
        walk.next();
    }
    next_ = node(walk.get());
    return !next_;
}

} // namespace tollary::trevo::treeutil
