#pragma once

#include <cstddef>
#include <functional>

#include "trevo/node.hpp"

namespace tollary::trevo::treeutil {

// A walk of a subtree in document order, its top first, that can stop
// after any node and go on later, so that work on every node of a large
// subtree can be spread over turns of whatever runs it, the document lock
// let go between them. The subtree may change between two steps: a step
// goes on from the node where the last one stopped while that node is
// still in the subtree, and starts again from the top when it is not, so
// the work must bear visiting a node twice. Within a step the walk is a
// preorder_walk: a visit may change attributes and texts, not the
// structure. Each step runs under the document's lock.
class piecewise_walk {
public:
    explicit piecewise_walk(node top);

    // Visits at most `visits` nodes; true once the walk is over.
    bool step(std::size_t visits, std::function<void(node const&)> const& visit);
    bool done() const noexcept { return !next_; }

private:
    node top_;
    node next_;
};

} // namespace tollary::trevo::treeutil
