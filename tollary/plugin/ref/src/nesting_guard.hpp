#pragma once

namespace tollary::plugin {

// Counts how deeply references are being followed on this thread, so that
// a long chain of them (each to a target of its own: one that leads back
// is stopped at once, see sequencer/walk_trail.hpp) ends instead of
// exhausting the stack. Everything runs on the engine thread; the count is
// per thread.
class nesting_guard {
public:
    // Deeper than this, a reference is not followed.
    static constexpr int limit = 100;

    nesting_guard() noexcept { ++depth(); }
    ~nesting_guard() { --depth(); }
    nesting_guard(nesting_guard const&) = delete;
    nesting_guard& operator=(nesting_guard const&) = delete;

    bool too_deep() const noexcept { return depth() > limit; }

private:
    static int& depth() noexcept {
        thread_local int d = 0;
        return d;
    }
};

} // namespace tollary::plugin
