/*
 * A hash set of raw pointers in one flat table with linear probing and a power-of-two size. live_
 * counts the members, while used_ also counts erased slots, which are dropped when grow rebuilds
 * the table. Pointers are compared, never followed or owned.
 */
#include "healthboard/node_set.hpp"

#include <algorithm>
#include <bit>

namespace tollary::plugin::healthboard {

namespace {

// Marks an erased slot; unlike null it doesn't end a probe, so entries stored beyond it are still
// found.
void const* const gone = reinterpret_cast<void const*>(std::uintptr_t{1});

std::size_t hash(void const* p) noexcept {
    return static_cast<std::size_t>((reinterpret_cast<std::uintptr_t>(p) >> 4) * 0x9E3779B97F4A7C15ull);
}

} // namespace

void node_set::reserve(std::size_t n) {
    if (2 * (n + 1) > slots_.size()) grow(std::bit_ceil(2 * (std::max(n, live_) + 1)));
}

// Gives the slot of p, or the null slot ending its probe. The table must not be empty, or the mask
// would wrap around.
std::size_t node_set::find(void const* p) const noexcept {
    std::size_t const mask = slots_.size() - 1;
    for (std::size_t i = hash(p) & mask;; i = (i + 1) & mask)
        if (slots_[i] == p || slots_[i] == nullptr) return i;
}

bool node_set::insert(void const* p) {
    // At most half full, erased entries counted: a probe always ends.
    if (2 * (used_ + 1) > slots_.size()) grow(std::bit_ceil(std::max<std::size_t>(16, 4 * (live_ + 1))));
    std::size_t const mask = slots_.size() - 1;
    std::size_t reuse = slots_.size();
    for (std::size_t i = hash(p) & mask;; i = (i + 1) & mask) {
        if (slots_[i] == p) return false;
        if (slots_[i] == gone && reuse == slots_.size()) reuse = i;
        if (slots_[i] == nullptr) {
            if (reuse == slots_.size()) {
                reuse = i;
                // A reused erased slot is already counted in used_.
                ++used_;
            }
            break;
        }
    }
    slots_[reuse] = p;
    ++live_;
    return true;
}

bool node_set::erase(void const* p) {
    if (slots_.empty()) return false;
    std::size_t const i = find(p);
    if (slots_[i] != p) return false;
    slots_[i] = gone;
    --live_;
    return true;
}

bool node_set::contains(void const* p) const noexcept { return !slots_.empty() && slots_[find(p)] == p; }

void node_set::clear() noexcept {
    std::vector<void const*>().swap(slots_);
    live_ = used_ = 0;
}

// Example: with 16 slots and 8 used, the next insert asks for 64 slots if all 8 are live, but 16
// again if one is.
void node_set::grow(std::size_t capacity) {
    std::vector<void const*> old;
    old.swap(slots_);
    slots_.assign(capacity, nullptr);
    live_ = used_ = 0;
    for (void const* p : old)
        if (p && p != gone) insert(p);
}

} // namespace tollary::plugin::healthboard
