/*
 * Adds cancelable tasks on top of a serializer's add_delayed_task(), and free functions that reach
 * a serializer through a weak reference. A handle and its queued wrapper share one state, whose
 * done flag lets either the run or the cancel win. The free functions return false or an empty
 * handle when the serializer is gone.
 */
#include "kerrow/async/task_serializer.hpp"

#include <mutex>

namespace kerrow {

struct task_handle::state {
    std::mutex mutex;
    task_function task;
    bool done = false; // ran, or canceled
};

void task_handle::cancel() const {
    if (!state_) return;
    // Outlives the lock, so the task's captures are destroyed with the mutex free. The queued
    // wrapper stays where it is and finds done set.
    task_function released;
    {
        std::lock_guard lock(state_->mutex);
        state_->done = true;
        released = std::move(state_->task);
    }
}

bool task_handle::pending() const {
    if (!state_) return false;
    std::lock_guard lock(state_->mutex);
    return !state_->done;
}

task_serializer::~task_serializer() = default;

task_handle task_serializer::add_cancelable_task(task_function task, std::string const& name, timedelta delay) {
    auto s = std::make_shared<task_handle::state>();
    s->task = std::move(task);
    add_delayed_task(
        [s] {
            task_function run;
            {
                std::lock_guard lock(s->mutex);
                if (s->done) return;
                // Set before the task starts, so pending() is already false while it runs, and a
                // cancel() from then on neither stops it nor waits for it.
                s->done = true;
                run = std::move(s->task);
            }
            // An empty task fails here like any other empty task would.
            run();
        },
        name, delay);
    return task_handle(std::move(s));
}

bool add_task(weak_task_serializer const& serializer, task_function task, std::string const& name) {
    auto s = serializer.lock();
    if (!s) return false;
    s->add_task(std::move(task), name);
    return true;
}

bool add_delayed_task(weak_task_serializer const& serializer, task_function task, std::string const& name,
                      timedelta delay) {
    auto s = serializer.lock();
    if (!s) return false;
    s->add_delayed_task(std::move(task), name, delay);
    return true;
}

task_handle add_cancelable_task(weak_task_serializer const& serializer, task_function task, std::string const& name,
                                timedelta delay) {
    auto s = serializer.lock();
    if (!s) return task_handle();
    return s->add_cancelable_task(std::move(task), name, delay);
}

} // namespace kerrow
