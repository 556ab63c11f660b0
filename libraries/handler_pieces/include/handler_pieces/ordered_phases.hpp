#pragma once

#include <deque>
#include <functional>
#include <memory>

#include "kerrow/async/task_serializer.hpp"

namespace tollary::plugin {

// The phases (pre, run, post) of one handler's items in the order they
// came, where a phase may wait for its work (pieces on the engine's loop):
// a phase that comes while an earlier one has not ended waits, and runs in
// its turn, as a task of the engine's serializer (document lock held),
// once every one before it has ended. So a handler whose work goes in
// pieces keeps its own items' run order: a later start or command of it
// sees what the earlier one did, as in one piece. Items of other handlers
// are not held back. Engine thread only.
class ordered_phases {
public:
    // The end of a phase: calling it, or letting the last copy go, ends the
    // phase (once) and lets the next one have its turn.
    class phase_end {
    public:
        phase_end() = default;
        void operator()() const;

    private:
        friend class ordered_phases;
        struct token;
        explicit phase_end(std::shared_ptr<token> t) : token_(std::move(t)) {}
        std::shared_ptr<token> token_;
    };
    using phase = std::function<void(phase_end)>;

    explicit ordered_phases(kerrow::weak_task_serializer tasks);
    ~ordered_phases();
    ordered_phases(ordered_phases const&) = delete;
    ordered_phases& operator=(ordered_phases const&) = delete;

    // Runs `p` now when no phase is under way or waiting, else in its turn.
    // `p` gets its end: a phase done at once calls it (or lets it go)
    // before it returns. Phases still waiting when this goes are dropped.
    void enter(phase p);
    // A phase is under way (its end not yet called).
    bool busy() const noexcept;

private:
    struct state;
    static void start(std::shared_ptr<state> const& s, phase p);
    std::shared_ptr<state> state_;
};

} // namespace tollary::plugin
