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
// A walk that does not lead back may still fan out (two references a
// level to the next take a number of steps that doubles with each level):
// the steps of one request are counted, whatever its shape, and bounded by
// walk_limits.
//
// Engine thread (each thread has its own trails); no lock of its own.

#include <cstddef>
#include <stdexcept>

#include "trevo/node.hpp"

namespace tollary::schedule {

enum class walk_kind {
    flatten,     // a reference's target whose text is being made
    iteration,   // an element whose iterator is being made or asked
    node_filter, // a filter element whose verdict is being worked out
};

// What one request (a flatten a door or a handler asked for, with every
// flatten made while it runs; a run of references) may do. Far above what
// honest documents need (a show of 100,000 references to a template at any
// depth follows about 100,000), and reached within about a second by
// references that fan out.
struct walk_limits {
    // References followed, a shared target counted each time.
    static constexpr std::size_t references = 1'000'000;
    // References a run follows (the ref handler's: each runs its target as
    // items of its own, which cost far more than a flatten's step).
    static constexpr std::size_t references_run = 250'000;
    // Bytes of text written by the text nodes a flatten reaches.
    static constexpr std::size_t text_bytes = std::size_t(256) << 20;
};

// What a request past one of walk_limits throws (after the reference
// handlers have handed its text to the requesters).
class walk_limit_reached : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// What one request has done so far; a request done in pieces keeps it
// from one piece to the next.
struct walk_budget {
    std::size_t steps = 0;
    std::size_t text = 0; // bytes
    bool past_bound_told = false;
};

// One request of a kind for its life: the steps and the text of every walk
// of that kind made meanwhile count towards one total. A request made
// while another is under way is part of that one (nested flattens, and
// the siblings of a flatten, add up); otherwise it starts from nothing, or
// goes on from `resumed` (the next piece of a request done in pieces).
class walk_request {
public:
    explicit walk_request(walk_kind kind) noexcept;
    walk_request(walk_kind kind, walk_budget& resumed) noexcept;
    ~walk_request();
    walk_request(walk_request const&) = delete;
    walk_request& operator=(walk_request const&) = delete;

private:
    walk_kind kind_;
    bool outermost_;
    walk_budget own_;
};

// Whether the request of that kind under way (without one: the walk since
// its trail was last empty) has made more steps than
// walk_limits::references; `tell` is set the first time it is asked then,
// so that the request is told once.
bool walk_past_bound(walk_kind kind, bool& tell);

// Counts `bytes` of text written by the flatten request under way; past
// walk_limits::text_bytes throws walk_limit_reached naming `where`.
void count_flattened_text(std::size_t bytes, trevo::node const& where);

// Puts `n` on the trail of its kind for its life.
class walk_step {
public:
    walk_step(walk_kind kind, trevo::node const& n);
    ~walk_step();
    walk_step(walk_step const&) = delete;
    walk_step& operator=(walk_step const&) = delete;

    // `n` was on the trail already when this step was made.
    bool revisits() const noexcept { return revisits_; }
    // How many steps of this kind the request has made, this one counted
    // (without a request: since its trail was last empty). References that
    // fan out without leading back (two a level to one entry, which does
    // the same) take a number of steps that doubles with each level.
    std::size_t steps_in_walk() const noexcept { return steps_; }

private:
    walk_kind kind_;
    bool revisits_;
    std::size_t steps_;
};

// Whether `n` is on the trail of that kind now.
bool walk_is_inside(walk_kind kind, trevo::node const& n);

} // namespace tollary::schedule
