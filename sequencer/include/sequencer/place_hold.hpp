#pragma once

#include <exception>
#include <functional>

#include "kerrow/async/run_in_pieces.hpp"
#include "sequencer/item.hpp"

namespace tollary::schedule {

// The phase of an item that waits in that phase's queue.
enum class held_phase { pre, run, post };

// What a handler keeps while its phase of an item waits for work (off the
// loop, in pieces) before it is over, so that the item keeps its place in
// the run order. Made inside the phase, it puts the item back where it
// was in that phase's queue, held there: no item behind it in that queue
// has its phase until the hold is let go of. The engine's other queues go
// on meanwhile (a held run holds the takes behind it; the pre and post
// phases of other items go on).
//
// An item no longer active (deactivated within its phase) is not held.
//
// Letting go (release, or the end of the hold) takes the item out of the
// queue: its phase is over, and what the handler does next (another
// queue) comes after. A phase whose work failed ends through fail(), as a
// phase that threw then does. An item that left the queue meanwhile (deactivated,
// taken by a reset, moved by anyone) is held no more, and letting go of
// it then does nothing.
//
// Made, released and destroyed on the engine thread under the document
// lock (a chain of pieces with the document's piece_lock lets go of what
// it holds there).
class place_hold {
public:
    place_hold() noexcept = default;
    place_hold(item const& i, held_phase phase);
    ~place_hold() { release(); }
    place_hold(place_hold&& o) noexcept : item_(std::move(o.item_)), phase_(o.phase_) { o.item_ = weak_item(); }
    place_hold& operator=(place_hold&& o) noexcept;
    place_hold(place_hold const&) = delete;
    place_hold& operator=(place_hold const&) = delete;

    // Lets the item go on: out of its queue, and the engine told.
    void release() noexcept;
    // Lets go, the phase ended by `error` as by a throw of the phase
    // itself: the handler failed, the item deactivated ("fail: ...") and
    // reported. Nothing for an item no longer active.
    void fail(std::exception_ptr const& error) noexcept;
    // The item while it is still held there, else null.
    item held() const;

private:
    weak_item item_;
    held_phase phase_ = held_phase::pre;
};

// Whether `i` waits in its queue, held by a place_hold.
bool is_held_in_place(item const& i) noexcept;

// One piece of a phase's work: true once it is all done. `waiting` is the
// item while its phase still waits for the work (within the phase, then
// held in its place); null once it left its queue (deactivated, taken by
// a reset): the work then lets go of what it made and ends.
using phase_piece = std::function<bool(kerrow::piece&, item const& waiting)>;

// The work of a phase of `i` in pieces on the engine's loop, through
// kerrow::run_in_pieces (`how` with its hold, the document's piece_lock):
// the first piece within the call, the item keeping its place (a
// place_hold) while pieces are left, let go of after the last. A failure
// ends the phase as a throw of its own would: that of the first piece is
// thrown from here (after the runner's log line), a later one goes through
// place_hold::fail. True when the work was done within the call.
bool phase_in_pieces(item const& i, held_phase phase, kerrow::pieces_of how, phase_piece piece);

} // namespace tollary::schedule
