#pragma once

#include <functional>
#include <memory>
#include <string>

#include "coro/yield.hpp"
#include "kerrow/async/task_serializer.hpp"
#include "kerrow/core/body.hpp"
#include "sequencer/actor.hpp"
#include "sequencer/item.hpp"
#include "sequencer/moment.hpp"

// Coroutine actors: a handler writes the whole life of an item as one
// routine that starts at the item's pre time, waits for the run phase,
// acts, waits for the post phase and cleans up. Each item gets one stackful
// coroutine (the default stack size); every start and resumption is a task
// of the engine's main serializer ("dispatch a coroutine callback"), so
// routines run on the engine thread with the document lock held, one at a
// time, and may use the tree between their waits. The engine's phase calls
// never run routine code themselves.
//
// A deactivated item's coroutine is never resumed: with the item's data go
// its waiting continuations, and the coroutine is destroyed with its stack
// unwound (its locals' destructors run; its wait never returns). An
// exception that escapes a routine is logged at level 20 on the engine
// logger and deactivates the item with the status "fail: <text>"; it does
// not leave the task. The handler itself is not failed: a routine that
// wants that catches its own exceptions and calls fail or error.

namespace tollary::schedule {

class sequencer;

using coroutine_routine = std::function<void(coro::yield_context)>;

namespace detail {

// The serializer of one item's coroutine steps: each goes to the engine's
// main serializer and runs only while the item is active.
class item_handler {
public:
    item_handler(item const& i, kerrow::weak_task_serializer serializer);

    void add_task(kerrow::task_function step, std::string const& name);
    // Null once the item is gone.
    item get_item() const { return item_.lock(); }

private:
    weak_item item_;
    kerrow::weak_task_serializer serializer_;
};

// Resumes a suspended coroutine through its item handler.
using continuation = std::function<void()>;

// The per-item coroutine state, the item's handler data.
class abstract_coroutine_item_data : public kerrow::body {
public:
    ~abstract_coroutine_item_data() override;

    // A sub-item of `i` for its element, in the pre queue at `m`, whose pre
    // phase starts `routine` in a coroutine of its own.
    virtual item spawn_sub(item i, moment m, coroutine_routine routine) = 0;
    // Keeps the continuation for the next run (post) phase and moves the
    // item to the run (post) queue.
    virtual void wait_for_run_phase(item i, continuation c) = 0;
    virtual void wait_for_post_phase(item i, continuation c) = 0;
};

} // namespace detail

// The handler data of a spawned sub-item until its pre phase starts it.
class coroutine_subactor_callback : public kerrow::body {
public:
    explicit coroutine_subactor_callback(coroutine_routine routine) : routine(std::move(routine)) {}
    coroutine_routine routine;
};

// Base of handlers whose items run as coroutines.
class coroutine_actor : public actor_impl {
public:
    ~coroutine_actor() override;

    // The routine of one item, run inside the item's coroutine.
    virtual void run_coroutine(coro::yield_context yield, item i) = 0;

protected:
    explicit coroutine_actor(sequencer const& engine);

private:
    // Starts the item's coroutine (in a later task).
    void pre(item i) final;
    // Resumes the coroutine waiting for this phase (in a later task).
    void run(item i) final;
    void post(item i) final;

    kerrow::weak_task_serializer serializer_;
};

// Suspends the routine until the run phase of its item (which goes to the
// run queue); returns at once when the item has no coroutine data.
void wait_for_run_phase(coro::yield_context yield);
// The same for the post phase.
void wait_for_post_phase(coro::yield_context yield);
// A sub-item of the routine's item that runs `routine` in its own coroutine
// from its pre phase at `m`; returned at once. std::logic_error when the
// routine's item has no coroutine data.
item spawn_sub(coro::yield_context yield, moment m, coroutine_routine routine);

} // namespace tollary::schedule
