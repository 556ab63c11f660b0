#pragma once

// Handlers' and filters' pure computation (a transform, a regex, an
// escape, a text written out) on the engine's thread pool, over what was
// read on the loop (texts, snapshots), its outcome handed back to the
// engine thread under the document lock.

#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "kerrow/async/run_in_pieces.hpp"
#include "sequencer/sequencer.hpp"
#include "trevo/node.hpp"

namespace tollary::schedule {

// The sizes of one door's work off the loop, one per door, found by its
// name (the plug-in and its tests share them through the engine's library).
struct off_loop_sizes {
    // An input whose measure (the door's: bytes of a text, a subtree's
    // weight) is below this is worked out on the loop, at once: no thread
    // hop for a short text.
    std::size_t at_least = 64 * 1024;
    // Called on the pool thread before the work, after what it works on
    // was read: tests change the tree there, as another client would. What
    // it throws is the work's error.
    std::function<void()> meanwhile{};
};
off_loop_sizes& off_loop_sizes_of(std::string const& door);

// What work off the loop gave: its value, or what it threw.
template <class R>
struct off_loop_outcome {
    std::optional<R> value;
    std::exception_ptr error;
    // The value, moved out; the error thrown.
    R take() {
        if (error) std::rethrow_exception(error);
        return std::move(*value);
    }
};

// The weight of a subtree, the measure of the work of writing or
// transforming it: 64 for each node and the bytes of its tags, texts and
// attributes, counted up to `enough` (so the count costs at most that).
std::size_t subtree_weight(trevo::node const& root, std::size_t enough);

namespace detail {
// `work` on the engine's pool, then `then` in a task of the engine with
// what it threw (null when nothing).
bool post_off_loop(sequencer const& engine, std::string const& door, std::function<void()> work,
                   std::function<void(std::exception_ptr)> then);
} // namespace detail

// `work` on the engine's thread pool (kerrow::run_in_thread_pool; the
// door's `meanwhile` first), then `then(outcome)` in a task of the engine
// (its thread, the document lock). `work` holds only what any thread may
// read and let go of (snapshots, texts, its own detached trees): it is let
// go of on the pool thread; `then` on the engine thread. False when no
// pool took it: nothing runs. The engine gone meanwhile, `then` never
// runs.
template <class R>
bool work_off_loop(sequencer const& engine, std::string const& door, std::function<R()> work,
                   std::function<void(off_loop_outcome<R>&)> then) {
    auto const outcome = std::make_shared<off_loop_outcome<R>>();
    return detail::post_off_loop(
        engine, door, [outcome, work = std::move(work)] { outcome->value.emplace(work()); },
        [outcome, then = std::move(then)](std::exception_ptr error) {
            outcome->error = std::move(error);
            then(*outcome);
        });
}

// Work off the loop within a chain of pieces (kerrow::run_in_pieces, a
// phase_in_pieces): the chain waits after piece `p` (piece::wait) while
// `work` runs as work_off_loop runs it; its outcome is in the answer when
// the next piece runs (which takes it: what `work` threw is then thrown
// in that piece, the work's error). No pool to take it: worked out here,
// and the next piece follows as usual. The engine gone meanwhile, the
// chain ends quietly.
template <class R>
std::shared_ptr<off_loop_outcome<R>> wait_off_loop(kerrow::piece& p, sequencer const& engine, std::string const& door,
                                                   std::function<R()> work) {
    auto const outcome = std::make_shared<off_loop_outcome<R>>();
    kerrow::resume_pieces const resume = p.wait();
    auto const shared_work = std::make_shared<std::function<R()>>(std::move(work));
    // Taken out on the pool: what the work holds is let go of there, not
    // by whichever thread drops the last handle.
    if (work_off_loop<R>(
            engine, door,
            [shared_work] {
                std::function<R()> const taken = std::move(*shared_work);
                return taken();
            },
            [outcome, resume](off_loop_outcome<R>& made) {
                *outcome = std::move(made);
                resume();
            }))
        return outcome;
    try {
        outcome->value.emplace((*shared_work)());
    } catch (...) {
        outcome->error = std::current_exception();
    }
    resume();
    return outcome;
}

} // namespace tollary::schedule
