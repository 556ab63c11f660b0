/*
 * Runs an item's work as a coroutine that can pause until the item's next run or post phase. The
 * pre phase gives the item its coroutine data and spawns the routine; a wait inside the routine
 * parks a continuation in that data and queues the item for the phase, whose call then takes the
 * parked continuations out and resumes them. Steps reach the engine's task serializer through the
 * item's own handler, which holds both engine and item weakly, so a suspended coroutine does not
 * by itself keep its item alive.
 */
#include "sequencer/coroutine_actor.hpp"

#include <exception>
#include <stdexcept>
#include <utility>
#include <vector>

#include "coro/spawn.hpp"
#include "kerrow/core/error_text.hpp"
#include "sequencer/sequencer.hpp"

namespace tollary::schedule {

namespace detail {

item_handler::item_handler(item const& i, kerrow::weak_task_serializer serializer)
    : item_(i), serializer_(std::move(serializer)) {}

void item_handler::add_task(kerrow::task_function step, std::string const& name) {
    auto serializer = serializer_.lock();
    item owner = item_.lock();
    // Without an engine or an item the step is dropped (a dropped
    // resumption destroys its coroutine).
    if (!serializer || !owner) return;
    // The pending step keeps the item: between the phase call that queues
    // it and its run nothing else may hold the item.
    serializer->add_task(
        [owner = std::move(owner), step = std::move(step)]() {
            // An item deactivated between queueing and this run skips the step.
            if (owner.is_active()) step();
        },
        name);
}

abstract_coroutine_item_data::~abstract_coroutine_item_data() = default;

} // namespace detail

namespace {

using step_handler = coro::basic_task_serializer_handler<detail::item_handler>;

// The per-item data of a coroutine actor: the item's step serializer and
// the coroutines waiting for its next run and post phases.
class coroutine_item_data : public detail::abstract_coroutine_item_data {
public:
    coroutine_item_data(item const& i, kerrow::weak_task_serializer serializer)
        : steps(std::make_shared<detail::item_handler>(i, std::move(serializer))) {}

    // The new item shares the parent's element and action handler, so its pre phase arrives at the
    // same actor. The routine travels there as the item's actor data and must be set before the
    // item is queued, since pre() chooses what to run by it.
    item spawn_sub(item i, moment m, coroutine_routine routine) override {
        item sub = i.subitem(i.element());
        sub.when(m);
        sub.set_actor_data(std::make_shared<coroutine_subactor_callback>(std::move(routine)));
        sub.action_handler(i.action_handler());
        sub.move_to_pre_queue();
        return sub;
    }
    // The continuation is stored before the item is queued, so the phase finds it.
    void wait_for_run_phase(item i, detail::continuation c) override {
        run_waiters.push_back(std::move(c));
        i.move_to_run_queue();
    }
    void wait_for_post_phase(item i, detail::continuation c) override {
        post_waiters.push_back(std::move(c));
        i.move_to_post_queue();
    }

    std::shared_ptr<detail::item_handler> steps;
    std::vector<detail::continuation> run_waiters;
    std::vector<detail::continuation> post_waiters;
};

// The item whose coroutine `yield` belongs to; null when the coroutine
// runs elsewhere or the item's coroutine data is gone.
item item_of(coro::yield_context const& yield) {
    boost::asio::any_io_executor const executor = coro::executor_of(yield);
    // target() gives null for an executor of another type, which is how a coroutine spawned
    // elsewhere is recognised.
    auto const* steps = executor.target<step_handler::executor_type>();
    if (!steps) return item();
    auto handler = steps->handler().serializer().lock();
    return handler ? handler->get_item() : item();
}

// A routine's exception ends its item, not the engine's task.
void routine_failed(weak_item const& owner, std::exception_ptr const& error) {
    // The item may be gone by now: the failure is then only logged, through the context's logger
    // instead of the engine's.
    std::string const text = kerrow::error_text(error);
    item i = owner.lock();
    sequencer const engine = i ? i.get_sequencer() : sequencer();
    kerrow::logger_ptr logger = engine ? engine.core()->engine_logger() : kerrow::get_logger_context();
    if (logger->should_log(20)) logger->stream(20) << "Coroutine of " << i << " failed: " << text << "\n";
    if (!i) return;
    i.deactivate();
    i.status("fail: " + text);
}

// Without an item or its coroutine data this returns at once and the routine carries on without
// suspending.
template <class Continue>
void suspend_for_phase(coro::yield_context const& yield, Continue wait) {
    item i = item_of(yield);
    auto data = i ? i.get_actor_data<detail::abstract_coroutine_item_data>() : nullptr;
    if (!data) return;
    coro::detail::suspend_with(yield, [&](auto&& completion) {
        // Resuming moves the completion out, so a continuation can be called only once.
        detail::continuation resume = [completion = std::forward<decltype(completion)>(completion)]() mutable {
            coro::detail::resume(std::move(completion));
        };
        // Nothing of this frame keeps the item or its data while suspended.
        wait(*data, std::move(i), std::move(resume));
        // The frame stays on the coroutine's stack while it waits, so its locals are not
        // destroyed. A pointer left here would close a cycle: the data holds the continuation,
        // which holds the coroutine, whose stack would hold the data.
        data.reset();
    });
}

} // namespace

// -- the actor ---------------------------------------------------------------

coroutine_actor::coroutine_actor(sequencer const& engine)
    : actor_impl(trevo::node()), serializer_(engine.get_task_serializer()) {}

coroutine_actor::~coroutine_actor() = default;

void coroutine_actor::pre(item i) {
    // Read first, because set_actor_data() below replaces the callback. An item made by
    // spawn_sub() has one and runs its routine; without one the actor's run_coroutine() is used.
    auto const callback = i.get_actor_data<coroutine_subactor_callback>();
    auto const data = std::make_shared<coroutine_item_data>(i, serializer_);
    i.set_actor_data(data);
    if (serializer_.expired()) return;

    actor const self = i.action_handler(); // keeps this handler while its coroutines live
    weak_item const owner = i;
    coroutine_routine routine;
    if (callback)
        routine = std::move(callback->routine);
    else
        routine = [this, owner](coro::yield_context yield) {
            if (item held = owner.lock()) run_coroutine(std::move(yield), std::move(held));
        };
    coro::spawn(step_handler(data->steps), [self, owner, routine = std::move(routine)](coro::yield_context yield) {
        try {
            routine(yield);
        } catch (coro::forced_unwind const&) {
            // The coroutine library throws this to unwind the stack of a coroutine destroyed while
            // suspended. It must pass through, and it is not a failure of the item.
            throw;
        } catch (...) {
            routine_failed(owner, std::current_exception());
        }
    });
}

// The list is moved out before the calls, since a resumed routine may wait for the run phase again
// and add to it. Such a waiter stays for the next run instead of disturbing this loop.
void coroutine_actor::run(item i) {
    auto data = i.get_actor_data<coroutine_item_data>();
    if (!data) return;
    std::vector<detail::continuation> waiters = std::move(data->run_waiters);
    data->run_waiters.clear();
    for (detail::continuation& c : waiters) c();
}

void coroutine_actor::post(item i) {
    auto data = i.get_actor_data<coroutine_item_data>();
    if (!data) return;
    std::vector<detail::continuation> waiters = std::move(data->post_waiters);
    data->post_waiters.clear();
    for (detail::continuation& c : waiters) c();
}

// -- inside routines ---------------------------------------------------------

void wait_for_run_phase(coro::yield_context yield) {
    suspend_for_phase(yield, [](detail::abstract_coroutine_item_data& data, item i, detail::continuation c) {
        data.wait_for_run_phase(std::move(i), std::move(c));
    });
}

void wait_for_post_phase(coro::yield_context yield) {
    suspend_for_phase(yield, [](detail::abstract_coroutine_item_data& data, item i, detail::continuation c) {
        data.wait_for_post_phase(std::move(i), std::move(c));
    });
}

// Returns once the new item is queued, without waiting for its routine. Unlike the phase waits it
// throws when there is no coroutine data, as it would have no item to return.
item spawn_sub(coro::yield_context yield, moment m, coroutine_routine routine) {
    item i = item_of(yield);
    auto data = i ? i.get_actor_data<detail::abstract_coroutine_item_data>() : nullptr;
    if (!data) throw std::logic_error("spawn_sub: the routine's item has no coroutine data");
    return data->spawn_sub(i, m, std::move(routine));
}

} // namespace tollary::schedule
