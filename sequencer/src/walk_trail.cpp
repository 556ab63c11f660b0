#include "sequencer/walk_trail.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "trevo/treeutil/paths.hpp"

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

// The budget of the request under way of each kind; none between them.
walk_budget*& current_of(walk_kind kind) {
    thread_local std::array<walk_budget*, 3> current{};
    return current[static_cast<std::size_t>(kind)];
}

// Steps made outside any request: counted since the trail was last empty.
walk_budget& loose_of(walk_kind kind) {
    thread_local std::array<walk_budget, 3> loose{};
    return loose[static_cast<std::size_t>(kind)];
}

} // namespace

walk_request::walk_request(walk_kind kind) noexcept : walk_request(kind, own_) {}

walk_request::walk_request(walk_kind kind, walk_budget& resumed) noexcept
    : kind_(kind), outermost_(current_of(kind) == nullptr) {
    if (outermost_) current_of(kind) = &resumed;
}

walk_request::~walk_request() {
    if (outermost_) current_of(kind_) = nullptr;
}

bool walk_past_bound(walk_kind kind, bool& tell) {
    walk_budget* const current = current_of(kind);
    walk_budget& b = current ? *current : loose_of(kind);
    tell = false;
    if (b.steps <= walk_limits::references) return false;
    tell = !b.past_bound_told;
    b.past_bound_told = true;
    return true;
}

void count_flattened_text(std::size_t bytes, trevo::node const& where) {
    walk_budget* const b = current_of(walk_kind::flatten);
    if (!b) return;
    b->text += bytes;
    if (b->text > walk_limits::text_bytes)
        throw walk_limit_reached("Text longer than " + std::to_string(walk_limits::text_bytes) +
                                 " bytes in one flatten at: " + trevo::treeutil::path(where));
}

walk_step::walk_step(walk_kind kind, trevo::node const& n) : kind_(kind), revisits_(walk_is_inside(kind, n)) {
    trail& t = trail_of(kind);
    walk_budget* b = current_of(kind);
    if (!b) {
        b = &loose_of(kind);
        if (t.empty()) *b = walk_budget();
    }
    steps_ = ++b->steps;
    t.push_back(n);
}

walk_step::~walk_step() { trail_of(kind_).pop_back(); }

bool walk_is_inside(walk_kind kind, trevo::node const& n) {
    if (!n) return false;
    trail const& t = trail_of(kind);
    return std::find(t.begin(), t.end(), n) != t.end();
}

} // namespace tollary::schedule
