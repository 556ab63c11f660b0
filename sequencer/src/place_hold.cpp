#include "sequencer/place_hold.hpp"

#include <memory>
#include <stdexcept>
#include <utility>

#include "item_access.hpp"
#include "sequencer/item_queue.hpp"
#include "sequencer/sequencer.hpp"
#include "sequencer/sequencer_impl.hpp"
#include "trevo/document_lock.hpp"

namespace tollary::schedule {

using access = item_access;

place_hold::place_hold(item const& i, held_phase phase) : phase_(phase) {
    if (!i) throw std::invalid_argument("place_hold: no item");
    auto& f = access::of(i);
    item_container* queue = nullptr;
    if (phase == held_phase::pre) {
        if (auto engine = f.engine_ref.lock()) queue = &engine->pre_queue();
    } else {
        queue = phase == held_phase::run ? f.run_queue : f.post_queue;
    }
    // No engine: nothing to keep a place in. An item deactivated within its
    // phase (by the phase's own work) is not taken back into the queue.
    if (!queue || !i.is_active()) return;
    // Its key is what it was when the phase took it: its place.
    access::enter(i, queue);
    if (f.current_container != queue) return; // refused (no element, too deep)
    f.held_in_place = true;
    item_ = i;
}

place_hold& place_hold::operator=(place_hold&& o) noexcept {
    if (this != &o) {
        release();
        item_ = std::move(o.item_);
        phase_ = o.phase_;
        o.item_ = weak_item();
    }
    return *this;
}

item place_hold::held() const {
    item i = item_.lock();
    return i && access::of(i).held_in_place ? i : item();
}

void place_hold::release() noexcept {
    item const i = held();
    item_ = weak_item();
    if (!i) return;
    access::enter(i, nullptr);
    // The run loop may sleep with nothing else due.
    if (auto engine = access::of(i).engine_ref.lock()) engine->notify();
}

void place_hold::fail(std::exception_ptr const& error) noexcept {
    item const i = item_.lock();
    release();
    if (!i || !i.is_active() || !error) return;
    try {
        sequencer const engine = i.get_sequencer();
        if (!engine) return;
        static char const* const names[] = {"pre", "run", "post"};
        engine.impl().phase_failed(names[static_cast<int>(phase_)], i, i.action_handler(), error);
    } catch (...) {
        // Its report could not be made: the item goes as it is.
    }
}

bool is_held_in_place(item const& i) noexcept { return i && access::of(i).held_in_place; }

bool phase_in_pieces(item const& i, held_phase phase, kerrow::pieces_of how, phase_piece piece) {
    sequencer const engine = i.get_sequencer();
    if (!engine) throw std::logic_error("phase_in_pieces: the item has no engine");
    struct shared {
        place_hold hold;
        weak_item within; // the item, while the call is under way
        bool first = true;
        std::exception_ptr early;
    };
    auto state = std::make_shared<shared>();
    state->within = i;
    trevo::document const doc = i.element()->get_document();
    bool const over = kerrow::run_in_pieces(
        engine.asio(), std::move(how),
        [state, piece = std::move(piece)](kerrow::piece& p) {
            if (!piece(p, state->first ? state->within.lock() : state->hold.held())) return false;
            state->hold.release();
            return true;
        },
        [state, doc](std::exception_ptr const& error) {
            if (!error) return;
            if (state->first) {
                state->early = error;
                return;
            }
            trevo::document_lock const lock(doc);
            state->hold.fail(error);
        });
    state->first = false;
    state->within = weak_item();
    if (state->early) std::rethrow_exception(std::exchange(state->early, nullptr));
    if (!over) state->hold = place_hold(i, phase);
    return over;
}

} // namespace tollary::schedule
