#pragma once

#include <cstddef>
#include <vector>

#include "trevo/node.hpp"

namespace tollary::trevo::treeutil {

// A subtree taken apart leaf by leaf, from its last leaf on, so that the
// release of a large one can be spread over pieces of whatever runs it (the
// engine's loop, a thread giving turns of the lock). Every removal leaves a
// smaller whole subtree behind, so whoever else still holds a node of it
// sees a consistent one; a node below the top that somebody else holds is
// taken out whole and left to its holder (the top is taken apart in any
// case: it is what the caller hands over). Each step runs under the
// document's lock.
class piecewise_release {
public:
    explicit piecewise_release(node top);

    // Removes and lets go of at most about `removals` nodes; true once the
    // whole subtree is gone (from here on, or when this object held its
    // last handles). A branch of fewer than `small_branch` nodes below its
    // top is removed and let go of in one go (its nodes count towards
    // `removals`).
    bool step(std::size_t removals);
    bool done() const noexcept { return stack_.empty(); }

    static constexpr std::size_t small_branch = 64;

private:
    std::vector<node> stack_;
};

// Nodes below `n`, counted up to `limit` (the answer is then `limit`):
// whether a subtree is worth taking apart in pieces.
std::size_t count_descendants(node_impl const* n, std::size_t limit);

} // namespace tollary::trevo::treeutil
