#include "sequencer/walk_trail.hpp"

#include <algorithm>
#include <array>
#include <vector>

namespace tollary::schedule {

namespace {

// Handles, not addresses: a node taken out of the tree meanwhile keeps its
// place, and no new node takes its address while it is on the trail.
using trail = std::vector<trevo::node>;

// Defined here, in the engine's library, so that every module that walks
// sees the one trail of each kind.
trail& trail_of(walk_kind kind) {
    thread_local std::array<trail, 3> trails;
    return trails[static_cast<std::size_t>(kind)];
}

// The steps since each trail was last empty.
std::size_t& steps_of(walk_kind kind) {
    thread_local std::array<std::size_t, 3> steps{};
    return steps[static_cast<std::size_t>(kind)];
}

} // namespace

walk_step::walk_step(walk_kind kind, trevo::node const& n) : kind_(kind), revisits_(walk_is_inside(kind, n)) {
    trail& t = trail_of(kind);
    std::size_t& taken = steps_of(kind);
    if (t.empty()) taken = 0;
    steps_ = ++taken;
    t.push_back(n);
}

walk_step::~walk_step() { trail_of(kind_).pop_back(); }

bool walk_is_inside(walk_kind kind, trevo::node const& n) {
    if (!n) return false;
    trail const& t = trail_of(kind);
    return std::find(t.begin(), t.end(), n) != t.end();
}

} // namespace tollary::schedule
