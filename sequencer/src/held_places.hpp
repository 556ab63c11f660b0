#pragma once

// The places in the run order that items' phases keep while they wait for
// work begun in them (item::go_on_after): readying ahead, work off the
// loop, pieces. Engine thread, document lock.

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "sequencer/item.hpp"

namespace tollary::schedule {

// The engine queue a phase was taken from; none: a phase (or work) of no
// queue, a task.
enum class phase_queue : std::uint8_t { pre, run, post, none };

class engine_core;

namespace detail {
// What the copies of one phase_end share: ended once, from any thread.
// While `begin` runs (within go_on_after) an end is only noted, for the
// call to go on at once; afterwards it tells the engine.
struct wait_end {
    wait_end(std::weak_ptr<engine_core> e, std::uint64_t t) : engine(std::move(e)), token(t) {}
    void finish(std::exception_ptr error) noexcept;
    // `begin` returned: true when the work is still under way, else false
    // with its error (if any) in `error`.
    bool begun(std::exception_ptr& error) noexcept;

    std::weak_ptr<engine_core> const engine;
    std::uint64_t const token;
    std::mutex mutex;
    bool within = true;
    bool ended = false;
    std::exception_ptr error;
};
} // namespace detail

class held_places {
public:
    using rest_function = std::function<void(item const&)>;

    // While it lives, the phase of `i` taken from `q` runs: a wait that
    // phase begins holds `q`.
    class running {
    public:
        running(held_places& places, phase_queue q, item const& i) noexcept;
        ~running();
        running(running const&) = delete;
        running& operator=(running const&) = delete;

    private:
        held_places& places_;
        phase_queue queue_;
        item_impl const* item_;
    };

    // A wait of `i`: it holds the queue of the phase of `i` that runs now,
    // else no queue. std::logic_error when that queue waits already (a
    // phase waits once at a time). The token names it.
    std::uint64_t hold(item const& i, rest_function rest);
    // The rest of a wait whose work ended within its beginning (or never
    // began); its place is let go of.
    rest_function give_back(std::uint64_t token);
    // A wait taken out, to go on now: its item, its rest, the work's error.
    struct turn {
        bool held = false;  // `q` waits (next)
        bool ready = false; // the rest below goes on now
        item i;
        rest_function rest;
        std::exception_ptr error;
    };
    // The wait's work is done (`error`: it failed). A wait of no queue is
    // taken out and given back to go on now; one of a queue waits for the
    // run loop (next). Nothing for a wait that is gone (let go of, its
    // item gone).
    std::optional<turn> ready(std::uint64_t token, std::exception_ptr error);

    // What the run loop finds in `q` before it takes an item of it:
    // nothing held (take items as usual), held (take none), or a wait that
    // is done, taken out to go on now. A wait whose item is no longer
    // active is let go of first.
    turn next(phase_queue q);
    // Whether a wait of `i` is held.
    bool holds(item_impl const* i) const noexcept;
    // Whether the item of `q` the run loop would take next, `front`, is
    // due no earlier than a wait held by another queue (a pre is due
    // `preschedule` seconds before its moment): it waits behind that one,
    // as behind the phase done in one piece. The wait's own queue is
    // next()'s.
    bool holds_back(phase_queue q, item const& front, double preschedule) const;

    // A held queue has something for the run loop (a wait done, or one
    // whose item left): the loop makes a pass.
    bool wants_a_look() const noexcept;
    // No wait at all.
    bool empty() const noexcept { return waits_.empty(); }
    // Every wait let go of (a reset: the items and their rests go).
    void let_go_of_all() noexcept;

private:
    struct wait {
        std::uint64_t token = 0;
        phase_queue queue = phase_queue::none;
        item i;
        rest_function rest;
        bool ready = false;
        std::exception_ptr error;
    };
    std::vector<wait>::iterator find(std::uint64_t token);

    std::vector<wait> waits_;
    std::uint64_t last_token_ = 0;
    phase_queue running_queue_ = phase_queue::none;
    item_impl const* running_item_ = nullptr;
};

} // namespace tollary::schedule
