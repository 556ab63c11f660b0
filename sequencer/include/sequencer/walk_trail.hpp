#pragma once

// The elements that a walk done in one call (a flatten, an iteration, a
// node filter's evaluation) is inside on this thread, innermost last. A
// walk that follows a reference asks whether its target is on the trail
// before it enters it: one that is leads back into itself, and following
// it again would never end (or would end only after a number of steps
// that doubles with each reference that fans out). One trail per kind of
// walk, so that a flatten made while an iteration is inside an element
// may still flatten it once.
//
//   walk_step const step(walk_kind::flatten, target);
//   if (step.revisits()) throw ...;   // the target is being flattened
//
// Engine thread (each thread has its own trails); no lock of its own.

#include <cstddef>

#include "trevo/node.hpp"

namespace tollary::schedule {

enum class walk_kind {
    flatten,     // a reference's target whose text is being made
    iteration,   // an element whose iterator is being made or asked
    node_filter, // a filter element whose verdict is being worked out
};

// Puts `n` on the trail of its kind for its life.
class walk_step {
public:
    walk_step(walk_kind kind, trevo::node const& n);
    ~walk_step();
    walk_step(walk_step const&) = delete;
    walk_step& operator=(walk_step const&) = delete;

    // `n` was on the trail already when this step was made.
    bool revisits() const noexcept { return revisits_; }
    // How many steps of this kind the walk has made, this one counted,
    // since its trail was last empty: references that fan out without
    // leading back (two a level to one entry, which does the same) take
    // a number of steps that doubles with each level.
    std::size_t steps_in_walk() const noexcept { return steps_; }

private:
    walk_kind kind_;
    bool revisits_;
    std::size_t steps_;
};

// Whether `n` is on the trail of that kind now.
bool walk_is_inside(walk_kind kind, trevo::node const& n);

} // namespace tollary::schedule
