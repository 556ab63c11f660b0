#include "handler_pieces/ordered_phases.hpp"

#include <utility>

namespace tollary::plugin {

struct ordered_phases::state {
    kerrow::weak_task_serializer tasks;
    bool busy = false;
    std::deque<phase> waiting;
};

struct ordered_phases::phase_end::token {
    std::weak_ptr<ordered_phases::state> owner;
    bool ended = false;
    void end() {
        if (ended) return;
        ended = true;
        std::shared_ptr<ordered_phases::state> const s = owner.lock();
        if (!s) return;
        s->busy = false;
        if (s->waiting.empty()) return;
        // The next phase runs under the document lock, in a task: the end
        // may come from a piece's end, which runs out of the hold.
        kerrow::add_task(
            s->tasks,
            [weak = std::weak_ptr<ordered_phases::state>(s)] {
                std::shared_ptr<ordered_phases::state> const s = weak.lock();
                if (!s || s->busy || s->waiting.empty()) return;
                phase next = std::move(s->waiting.front());
                s->waiting.pop_front();
                ordered_phases::start(s, std::move(next));
            },
            "next waiting phase");
    }
    ~token() { end(); }
};

void ordered_phases::phase_end::operator()() const {
    if (token_) token_->end();
}

ordered_phases::ordered_phases(kerrow::weak_task_serializer tasks) : state_(std::make_shared<state>()) {
    state_->tasks = std::move(tasks);
}

ordered_phases::~ordered_phases() = default;

void ordered_phases::enter(phase p) {
    if (state_->busy || !state_->waiting.empty()) {
        state_->waiting.push_back(std::move(p));
        return;
    }
    start(state_, std::move(p));
}

bool ordered_phases::busy() const noexcept { return state_->busy; }

void ordered_phases::start(std::shared_ptr<state> const& s, phase p) {
    s->busy = true;
    auto t = std::make_shared<phase_end::token>();
    t->owner = s;
    // A phase that throws has ended too: its error goes on to the engine.
    p(phase_end(std::move(t)));
}

} // namespace tollary::plugin
