/*
 * Lets a phase begin work that ends later while its place in the run order stays taken, by keeping
 * a wait under a token. go_on_after files the wait before it calls begin, then asks wait_end
 * whether the end has come already: if so it takes the rest back and runs it in the same call,
 * else the end goes to the engine with the token. A finished wait of a queue stays until next
 * takes it out; one of no queue leaves through ready.
 */
#include "held_places.hpp"

#include <algorithm>
#include <memory>
#include <stdexcept>

#include "item_access.hpp"
#include "kerrow/time/time.hpp"
#include "sequencer/engine_core.hpp"

namespace tollary::schedule {

// The outer values are saved before the body overwrites them, so runs may nest as long as they end
// in reverse order.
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
    // A wait for an item other than the running one, such as its sub-item, holds no queue.
    phase_queue const q = i.impl() == running_item_ ? running_queue_ : phase_queue::none;
    // One wait per queue lets next stop at the first match. The throw comes before the list or the
    // token count changes.
    if (q != phase_queue::none &&
        std::any_of(waits_.begin(), waits_.end(), [q](wait const& w) { return w.queue == q; }))
        throw std::logic_error("a phase that waits in its place waits once at a time");
    waits_.push_back(wait{++last_token_, q, i, std::move(rest), false, nullptr});
    return last_token_;
}

held_places::rest_function held_places::give_back(std::uint64_t token) {
    auto const it = find(token);
    // A reset within begin leaves the token unknown; the empty function then tells go_on_after to
    // run nothing.
    if (it == waits_.end()) return {};
    rest_function rest = std::move(it->rest);
    waits_.erase(it);
    return rest;
}

std::optional<held_places::turn> held_places::ready(std::uint64_t token, std::exception_ptr error) {
    auto const it = find(token);
    if (it == waits_.end()) return std::nullopt;
    // The place stays taken though the work is done: the rest goes on when next looks at this
    // queue, not from here.
    if (it->queue != phase_queue::none) {
        it->ready = true;
        it->error = std::move(error);
        return std::nullopt;
    }
    turn now{false, true, std::move(it->i), std::move(it->rest), std::move(error)};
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
        // The item and its rest are destroyed with `gone`, after the list is whole again, as their
        // destructors may run other code.
        waits_.erase(it);
        return {};
    }
    if (!it->ready) return {true, false, {}, {}, {}};
    turn t{true, true, std::move(it->i), std::move(it->rest), std::move(it->error)};
    waits_.erase(it);
    return t;
}

bool held_places::holds(item_impl const* i) const noexcept {
    return std::any_of(waits_.begin(), waits_.end(), [i](wait const& w) { return w.i.impl() == i; });
}

bool held_places::holds_back(phase_queue q, item const& front, double preschedule) const {
    auto const early = [preschedule](phase_queue of) { return of == phase_queue::pre ? preschedule : 0.0; };
    return std::any_of(waits_.begin(), waits_.end(), [&](wait const& w) {
        // A wait whose item left holds nothing: its queue's next look lets
        // go of it.
        if (w.queue == phase_queue::none || w.queue == q || !w.i.is_active()) return false;
        // With preschedule 3, a pre wait for 10 is due at 7: a run item at 8 gives 8 - 10 + 3 = 1
        // and is held back, one at 6 gives -1 and goes. A tie is held back.
        double const after =
            kerrow::as_seconds(front.when().system() - w.i.when().system()) - early(q) + early(w.queue);
        return after >= 0;
    });
}

bool held_places::wants_a_look() const noexcept {
    return std::any_of(waits_.begin(), waits_.end(),
                       [](wait const& w) { return w.queue != phase_queue::none && (w.ready || !w.i.is_active()); });
}

void held_places::let_go_of_all() noexcept {
    // The list is empty before the items and rests are destroyed. Tokens count on, so a late end
    // cannot match a newer wait.
    std::vector<wait> const gone = std::move(waits_);
    waits_.clear();
}

// -- the end of the work -----------------------------------------------------

namespace detail {

void wait_end::finish(std::exception_ptr e) noexcept {
    {
        // The first end wins. The lock is released before the engine is called.
        std::lock_guard const lock(mutex);
        if (ended) return;
        ended = true;
        if (within) {
            error = std::move(e);
            return;
        }
    }
    try {
        if (auto const core = engine.lock()) core->place_ready(token, std::move(e));
    } catch (...) {
        // The engine is ending: no place is kept any more.
    }
}

bool wait_end::begun(std::exception_ptr& e) noexcept {
    std::lock_guard const lock(mutex);
    // Cleared under the same lock that reads `ended`, so an end from another thread is either
    // reported here or sent to the engine, not both or neither.
    within = false;
    if (!ended) return true;
    e = std::move(error);
    return false;
}

} // namespace detail

// The counted part of a phase_end: its last copy let go of ends the work.
struct phase_end::token {
    explicit token(std::shared_ptr<detail::wait_end> e) noexcept : end(std::move(e)) {}
    token(token const&) = delete;
    token& operator=(token const&) = delete;
    // Work dropped without a call ends as a success; after an explicit end this does nothing.
    ~token() { end->finish(nullptr); }
    std::shared_ptr<detail::wait_end> const end;
};

void phase_end::operator()(std::exception_ptr error) const {
    if (token_) token_->end->finish(std::move(error));
}

// -- the item's side -----------------------------------------------------------

bool item::go_on_after(std::function<void(phase_end)> const& begin, std::function<void(item const&)> rest) const {
    std::shared_ptr<engine_core> const engine = p_->f_.engine_ref.lock();
    if (!engine) {
        // No engine, no place to keep: the rest at once.
        if (rest) rest(*this);
        return false;
    }
    held_places& places = engine->places();
    std::uint64_t const token = places.hold(*this, std::move(rest));
    auto const end = std::make_shared<detail::wait_end>(engine, token);
    try {
        // If begin keeps no copy, the last one goes within this statement and the work counts as
        // ended within.
        begin(phase_end(std::make_shared<phase_end::token>(end)));
    } catch (...) {
        // An end that comes later finds no wait.
        places.give_back(token);
        throw;
    }
    std::exception_ptr error;
    if (end->begun(error)) return true;
    // Ended within: at once, in the phase's own call.
    std::function<void(item const&)> const now = places.give_back(token);
    if (error) std::rethrow_exception(error);
    if (now) now(*this);
    return false;
}

bool item::waits_in_place() const noexcept {
    if (!p_ || !is_active()) return false;
    std::shared_ptr<engine_core> const engine = p_->f_.engine_ref.lock();
    return engine && engine->places().holds(p_.get());
}

} // namespace tollary::schedule
