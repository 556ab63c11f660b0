#pragma once

#include <functional>
#include <memory>
#include <string>

#include "kerrow/time/time.hpp"

namespace kerrow {

using task_function = std::function<void()>;

// Handle of a task added with add_cancelable_task. Copies share the task;
// an empty handle cancels nothing.
class task_handle {
public:
    task_handle() = default;

    // The task will not run unless it has already started; what it holds is
    // released here, on the calling thread.
    void cancel() const;
    // Neither run nor canceled yet.
    bool pending() const;
    explicit operator bool() const noexcept { return state_ != nullptr; }

private:
    friend class task_serializer;
    struct state;
    explicit task_handle(std::shared_ptr<state> s) : state_(std::move(s)) {}
    std::shared_ptr<state> state_;
};

// An ordered queue of named tasks: the tasks of one serializer run one at a
// time, in the order they were added, on the serializer's own thread, never
// inside the call that adds them. add_task may be called from any thread;
// the name serves diagnostics.
class task_serializer {
public:
    task_serializer() = default;
    task_serializer(task_serializer const&) = default;
    task_serializer& operator=(task_serializer const&) = default;
    virtual ~task_serializer();

    virtual void add_task(task_function task, std::string const& name) = 0;
    // Runs the task once `delay` has passed (at or after that time).
    virtual void add_delayed_task(task_function task, std::string const& name, timedelta delay) = 0;

    // A delayed task that the returned handle can cancel until it runs.
    task_handle add_cancelable_task(task_function task, std::string const& name, timedelta delay);
};

using task_serializer_ptr = std::shared_ptr<task_serializer>;
using weak_task_serializer = std::weak_ptr<task_serializer>;

// The weak forms: add the task when the serializer still exists. They answer
// false (an empty handle) when it is gone; the task is then dropped.
bool add_task(weak_task_serializer const& serializer, task_function task, std::string const& name);
bool add_delayed_task(weak_task_serializer const& serializer, task_function task, std::string const& name,
                      timedelta delay);
task_handle add_cancelable_task(weak_task_serializer const& serializer, task_function task, std::string const& name,
                                timedelta delay);

} // namespace kerrow
