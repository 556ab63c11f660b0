#include "held_places.hpp"

#include <algorithm>
#include <memory>
#include <stdexcept>

#include "item_access.hpp"
#include "sequencer/engine_core.hpp"

namespace tollary::schedule {

held_places::running::running(held_places& places, phase_queue q, item const& i) noexcept
    : places_(places), queue_(places.running_queue_), item_(places.running_item_) {
    places.running_queue_ = q;
    places.running_item_ = i.impl();
}

held_places::running::~running() {
    places_.running_queue_ = queue_;
    places_.running_item_ = item_;
}

std::vector<held_places::wait>::iterator held_places::find(std::uint64_t token) {
    return std::find_if(waits_.begin(), waits_.end(), [token](wait const& w) { return w.token == token; });
}

std::uint64_t held_places::hold(item const& i, rest_function rest) {
    phase_queue const q = i.impl() == running_item_ ? running_queue_ : phase_queue::none;
    if (q != phase_queue::none &&
        std::any_of(waits_.begin(), waits_.end(), [q](wait const& w) { return w.queue == q; }))
        throw std::logic_error("a phase that waits in its place waits once at a time");
    waits_.push_back(wait{++last_token_, q, i, std::move(rest), false});
    return last_token_;
}

held_places::rest_function held_places::give_back(std::uint64_t token) {
    auto const it = find(token);
    if (it == waits_.end()) return {};
    rest_function rest = std::move(it->rest);
    waits_.erase(it);
    return rest;
}

std::optional<std::pair<item, held_places::rest_function>> held_places::ready(std::uint64_t token) {
    auto const it = find(token);
    if (it == waits_.end()) return std::nullopt;
    if (it->queue != phase_queue::none) {
        it->ready = true;
        return std::nullopt;
    }
    std::pair<item, rest_function> now{std::move(it->i), std::move(it->rest)};
    waits_.erase(it);
    return now;
}

held_places::turn held_places::next(phase_queue q) {
    auto const it = std::find_if(waits_.begin(), waits_.end(), [q](wait const& w) { return w.queue == q; });
    if (it == waits_.end()) return {};
    if (!it->i.is_active()) {
        // Deactivated meanwhile (a client, a reset, a failure): its rest
        // never runs and the items behind it go on.
        wait const gone = std::move(*it);
        waits_.erase(it);
        return {};
    }
    if (!it->ready) return {true, {}, {}};
    turn t{true, std::move(it->i), std::move(it->rest)};
    waits_.erase(it);
    return t;
}

bool held_places::wants_a_look() const noexcept {
    return std::any_of(waits_.begin(), waits_.end(),
                       [](wait const& w) { return w.queue != phase_queue::none && (w.ready || !w.i.is_active()); });
}

void held_places::let_go_of_all() noexcept {
    std::vector<wait> const gone = std::move(waits_);
    waits_.clear();
}

// -- the item's side -----------------------------------------------------------

bool item::go_on_after(std::function<bool(std::function<void()>)> const& start,
                       std::function<void(item const&)> rest) const {
    std::shared_ptr<engine_core> const engine = p_->f_.engine_ref.lock();
    if (!engine) {
        // No engine, no place to keep: the rest at once.
        rest(*this);
        return false;
    }
    held_places& places = engine->places();
    std::uint64_t const token = places.hold(*this, std::move(rest));
    bool started = false;
    try {
        started = start([weak = std::weak_ptr<engine_core>(engine), token] {
            if (auto const e = weak.lock()) e->place_ready(token);
        });
    } catch (...) {
        places.give_back(token);
        throw;
    }
    if (started) return true;
    if (auto const now = places.give_back(token)) now(*this);
    return false;
}

} // namespace tollary::schedule
