#pragma once

#include <chrono>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

#include <boost/asio/io_context.hpp>

#include "kerrow/async/piece_chains.hpp"
#include "kerrow/async/task_serializer.hpp"
#include "kerrow/core/life_guard.hpp"
#include "kerrow/log/logger.hpp"

namespace kerrow {

// The sizes of work done a piece at a time on an event loop. Each door has
// one of these (a global that tests shrink, and look in between).
struct piece_sizes {
    // Work of at most so many steps is done at once, not in pieces (where
    // the door counts steps).
    std::size_t at_once = 0;
    // The clock is read after so many steps.
    std::size_t steps_per_look = 256;
    std::chrono::microseconds piece_time{1000};
    // Called on the loop, inside the piece's hold, after each piece that
    // leaves more to do: a test changes things there. What it throws is the
    // work's error, as a throw of the piece's own would be.
    std::function<void()> between{};
};

// What the end of a chain gets when the chain ended with its work
// unfinished and no error of the work's own (a quiet end): its owner gone
// before a piece, its serializer gone, its loop ended with a piece queued,
// its wait never resumed. The text says which.
class pieces_dropped : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Whether `error` is a pieces_dropped.
bool is_pieces_dropped(std::exception_ptr const& error) noexcept;

namespace detail {
struct piece_chain;
}

// Called, at most once, to go on with a chain of pieces that waits (for
// work off the loop, a reply): the next piece is posted to the loop. Any
// thread may call it. Dropped uncalled, it ends the chain: its end gets
// pieces_dropped. Called after the work ended meanwhile (`between` threw
// after the piece that waits), it runs nothing: the work off the loop must
// hold what it uses itself.
class resume_pieces {
public:
    resume_pieces() = default;
    void operator()() const;
    explicit operator bool() const noexcept { return chain_ != nullptr; }

private:
    friend class piece;
    explicit resume_pieces(std::shared_ptr<detail::piece_chain> chain) : chain_(std::move(chain)) {}
    std::shared_ptr<detail::piece_chain> chain_;
};

// What one piece of the work is given.
class piece {
public:
    // When this piece should end: the door's piece time divided among the
    // loop's chains under way (piece_chains).
    std::chrono::steady_clock::time_point until() const noexcept { return until_; }
    bool time_up() const noexcept { return std::chrono::steady_clock::now() >= until_; }
    piece_sizes const& sizes() const noexcept { return *sizes_; }
    // The work waits after this piece instead of going on behind the ready
    // I/O: its next piece comes once `resume` is called. Asked once a piece,
    // and only by a piece that leaves more to do. The work itself must not
    // keep what it is given (that would keep it for ever).
    resume_pieces wait();

private:
    friend struct detail::piece_chain;
    piece(std::chrono::steady_clock::time_point until, piece_sizes const* sizes,
          std::shared_ptr<detail::piece_chain> chain)
        : until_(until), sizes_(sizes), chain_(std::move(chain)) {}
    std::chrono::steady_clock::time_point until_;
    piece_sizes const* sizes_;
    std::shared_ptr<detail::piece_chain> chain_;
    bool waits_ = false;
};

// One piece of the work: true once it is all done.
using piece_function = std::function<bool(piece&)>;
// The work's end, called once however the chain ends, out of the hold:
// with null when the last piece is done, else with what a piece threw, an
// error of the runner's own (asking the owner, posting the next piece), or
// pieces_dropped. Where it runs: see post_in_pieces.
using pieces_end = std::function<void(std::exception_ptr)>;

// How a chain of pieces runs.
struct pieces_of {
    // What the work is, for the log line of its failure ("the clip list").
    std::string what;
    // Read at each piece; null: the defaults.
    piece_sizes const* sizes = nullptr;
    // Made for each piece and kept while it runs, and while the work and
    // its end are let go of (the document lock). It must not refer to the
    // work's own state, which may go while it is held.
    std::function<std::shared_ptr<void>()> hold{};
    // Its owner, asked before each piece: null means it is gone, and the
    // chain ends (the work let go of under the hold, then the end called
    // with pieces_dropped). What it gives is kept until the piece and an
    // end called after it are over. An end called otherwise (with
    // pieces_dropped, or an error met outside a piece) is not given it:
    // an end that touches the owner's state looks whether it lives.
    std::function<std::shared_ptr<void const>()> owner{};
    // Where the next piece goes: a task of this serializer (in order with
    // its other tasks) instead of behind the ready I/O of the loop. A
    // serializer gone ends the chain with pieces_dropped.
    weak_task_serializer tasks{};
    // Where a failure is logged; null: the context's logger.
    logger_ptr logger{};
};

// The owner forms of `pieces_of::owner`.
template <class T> std::function<std::shared_ptr<void const>()> owned_by(std::weak_ptr<T> owner) {
    return [owner = std::move(owner)]() -> std::shared_ptr<void const> { return owner.lock(); };
}
std::function<std::shared_ptr<void const>()> owned_by(life_guard::flag life);

// Runs `piece` on `io` (the loop's thread) until it says it is done, each
// piece posted behind the ready I/O (asio queues the I/O completions its
// epoll finds behind every handler posted before that epoll: a piece
// posted at once kept a client's read, ready meanwhile, waiting behind a
// whole piece too), counted among the loop's chains of pieces from its
// first piece to its last, each under `how.hold`.
//
// Every way the chain ends calls `end` once (when given). An exception
// from a piece (or from `between`), from the owner or from posting the
// next piece ends the work: it is logged once at level 20 with
// `how.what`, the piece function is let go of under the hold, and `end`
// gets the error, so that what waits for the work answers as a request
// failing then would and goes on. A quiet end (the owner, the serializer
// or the loop gone, a wait dropped) gives it pieces_dropped, unlogged.
// Nothing of the work runs after it; a chain is no longer counted once it
// ended.
//
// Where the end runs, always out of the hold:
// - at once, on the loop, when the chain ends in its piece's turn (after
//   the last piece, a piece that threw, an owner found gone, a next piece
//   that cannot be posted), the owner held when the piece had it;
// - else posted to the loop as a handler of its own (behind the ready
//   work; not to `how.tasks`), never within the call that let the chain
//   go: a first piece that cannot be posted (within post_in_pieces), a
//   resume that cannot post or is dropped (on any thread), a queued piece
//   that a serializer drops;
// - once the loop is gone or going (the io_context's destructor has begun:
//   the loop takes no handler any more), at once where the chain is let
//   go of: within the io_context's destructor, on its thread, as asio
//   destroys a queued piece or end; or, later, on the thread that drops or
//   calls a resume; a chain begun then ends within post_in_pieces or
//   run_in_pieces, no piece run. The end then runs on no loop: what it
//   posts to `io` during the destructor is destroyed unrun, and after the
//   destructor it must not touch `io` or anything of it (a chain outlives
//   its loop only through a resume kept elsewhere). The same when posting
//   the end itself throws, and, within the call, when not even the chain
//   can be made (no memory).
// A chain whose resume is kept for ever, uncalled, waits for ever.
//
// The first piece is posted too.
void post_in_pieces(boost::asio::io_context& io, pieces_of how, piece_function piece, pieces_end end = {});

// As post_in_pieces, the first piece within the call (under the hold, as
// the others). True when the work ended within the call (`end` was called
// there, as after a piece on the loop).
bool run_in_pieces(boost::asio::io_context& io, pieces_of how, piece_function piece, pieces_end end = {});

// Work that counts its steps: `steps(n)` does up to n, true once all is
// done; the clock is read between (every `steps_per_look`). Posted as
// post_in_pieces; `steps` is let go of under the hold.
using piece_steps = std::function<bool(std::size_t)>;
void steps_in_pieces(boost::asio::io_context& io, pieces_of how, piece_steps steps, pieces_end end = {});
// As steps_in_pieces, the first piece within the call (as run_in_pieces).
bool run_steps_in_pieces(boost::asio::io_context& io, pieces_of how, piece_steps steps, pieces_end end = {});

// The same, the steps of `work`: `step(*work, n)`.
template <class Work, class Step>
void steps_in_pieces(boost::asio::io_context& io, pieces_of how, std::shared_ptr<Work> work, Step step) {
    steps_in_pieces(io, std::move(how),
                    piece_steps([work = std::move(work), step = std::move(step)](std::size_t n) mutable {
                        return step(*work, n);
                    }));
}

} // namespace kerrow
