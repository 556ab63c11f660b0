#pragma once

// A filter's text worked out ahead of its flatten (filter_impl::ready_ahead,
// item::ready_to_flatten): what the flatten reads is read then, on the
// loop; the rest, pure computation over what was read, is worked out on
// the engine's thread pool when the input is large, at once when it is
// small, and kept on the item the flatten runs in (the filter item's
// parent) until that flatten takes it. So the flatten gives what it would
// have given at the instant its source was read, in one short piece, and
// reads nothing twice.

#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "kerrow/core/body.hpp"
#include "sequencer/item.hpp"
#include "sequencer/off_loop.hpp"

namespace tollary::schedule {

namespace detail {
template <class R>
struct readied_outcome final : kerrow::body {
    off_loop_outcome<R> outcome;
};
} // namespace detail

// Keeps `outcome` for the flatten of `element` in `context` (a filter
// item's parent and element).
template <class R>
void keep_for_flatten(item const& context, trevo::node const& element, off_loop_outcome<R> outcome) {
    if (!context) return;
    auto kept = std::make_shared<detail::readied_outcome<R>>();
    kept->outcome = std::move(outcome);
    context.keep_readied(element, std::move(kept));
}

// What was kept for the flatten of the filter item `i`, taken out (the
// error its work threw is thrown); nothing when none was kept.
template <class R>
std::optional<R> take_for_flatten(item const& i) {
    item const context = i.parent();
    if (!context) return std::nullopt;
    auto const kept = std::dynamic_pointer_cast<detail::readied_outcome<R>>(context.take_readied(i.element()));
    if (!kept) return std::nullopt;
    return kept->outcome.take();
}

// `work` worked out now, on the loop, for the flatten of the filter item
// `i` and kept (what it throws too); false: nothing to wait for.
template <class R>
bool keep_for_flatten_now(item const& i, std::function<R()> const& work) {
    off_loop_outcome<R> outcome;
    try {
        outcome.value.emplace(work());
    } catch (...) {
        outcome.error = std::current_exception();
    }
    keep_for_flatten(i.parent(), i.element(), std::move(outcome));
    return false;
}

// `work` (the computation over what the filter read for its item `i`)
// worked out for the flatten of `i`: when `measure` is at least the door's
// `at_least`, on the engine's thread pool, kept, then `done` called in a
// task of the engine, and true answered; else (or when no pool takes it)
// at once, kept, and false answered (`done` never called). What `work`
// throws is kept, and thrown by the flatten that takes it. `work` must
// hold only what any thread may read and let go of (texts, snapshots).
template <class R>
bool ready_for_flatten(item const& i, std::string const& door, std::size_t measure, std::function<R()> work,
                       std::function<void()> done) {
    sequencer const engine = i.get_sequencer();
    if (!engine || measure < off_loop_sizes_of(door).at_least) return keep_for_flatten_now(i, work);
    auto const shared_work = std::make_shared<std::function<R()>>(std::move(work));
    // Both held weakly: what an engine gone meanwhile leaves to the pool
    // thread holds no node of the tree.
    std::function<void(off_loop_outcome<R>&)> then = [context = weak_item(i.parent()),
                                                      element = trevo::weak_node(i.element()),
                                                      done = std::move(done)](off_loop_outcome<R>& outcome) {
        // The item the flatten runs in (or its element) may be gone
        // (cancelled): its flatten never comes, nothing is kept.
        item const c = context.lock();
        trevo::node const e = element.try_lock();
        if (c && e) keep_for_flatten(c, e, std::move(outcome));
        done();
    };
    if (work_off_loop<R>(
            engine, door, [shared_work] { return (*shared_work)(); }, std::move(then)))
        return true;
    return keep_for_flatten_now(i, *shared_work);
}

} // namespace tollary::schedule
