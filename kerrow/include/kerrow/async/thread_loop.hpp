#pragma once

#include <atomic>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "kerrow/async/interruptable_sleep.hpp"
#include "kerrow/log/logger.hpp"

namespace kerrow::thread {

// What another thread may do with a looping thread: interrupt its sleeps.
// Copies refer to the same thread.
class thread_handle {
public:
    thread_handle() = default;

    std::string const& name() const;
    // Kernel thread id (gettid), 0 before the thread has started.
    long id() const;
    // Ends the thread's current and later interruptible sleeps.
    void interrupt() const;
    bool interrupted() const;
    // For the thread itself: sleeps d, false when interrupted.
    bool sleep_for(timedelta d) const;
    explicit operator bool() const noexcept { return state_ != nullptr; }

private:
    friend class scoped_thread_loop_runner;
    struct state;
    explicit thread_handle(std::shared_ptr<state> s) : state_(std::move(s)) {}
    std::shared_ptr<state> state_;
};

// Thrown by a loop body's iterate to end its loop quietly (end still
// runs), as when its input has ended.
class stop_iterate_exception : public std::exception {
public:
    char const* what() const noexcept override { return "stop iterate"; }
};

// The body of a looping thread. The runner calls begin once, then iterate
// and sleep in turn until it is stopped, then end; all on the thread. stop
// is called on the stopping thread and must make iterate or sleep return
// soon.
class looping_function {
public:
    looping_function() = default;
    looping_function(looping_function const&) = delete;
    looping_function& operator=(looping_function const&) = delete;
    virtual ~looping_function();

    virtual void begin(thread_handle const& self);
    virtual void iterate() = 0;
    virtual void sleep();
    virtual void stop();
    virtual void end();
};

// A loop body that pauses a fixed interval between iterations; the pause
// ends early when the thread is interrupted (stop does that).
class looping_function_with_sleep : public looping_function {
public:
    explicit looping_function_with_sleep(std::int64_t interval_ms);

    // Subclasses that override begin call this one first.
    void begin(thread_handle const& self) override;
    // Sleeps the interval in slices of at most 100 ms.
    void sleep() override;
    void stop() override;

    std::int64_t interval_ms() const { return interval_ms_; }

protected:
    thread_handle recorded_thread() const;

private:
    std::int64_t const interval_ms_;
    mutable std::mutex mutex_;
    thread_handle thread_;
};

// Runs a looping function on a named thread of its own for the lifetime of
// this object. The constructor returns once begin has run; destruction (or
// stop) sets the stop flag, calls the function's stop, interrupts the
// thread's sleeps and joins it. An exception from a step is logged to the
// logger context of the constructing thread and the loop goes on. The
// thread's start and exit are written to the standard log stream.
class scoped_thread_loop_runner {
public:
    scoped_thread_loop_runner(std::shared_ptr<looping_function> function, std::string name);
    ~scoped_thread_loop_runner();
    scoped_thread_loop_runner(scoped_thread_loop_runner const&) = delete;
    scoped_thread_loop_runner& operator=(scoped_thread_loop_runner const&) = delete;

    // Idempotent. Called on the loop's own thread it only asks the loop to
    // end (a thread cannot join itself); the thread is then detached.
    void stop();
    bool stop_requested() const { return stop_->load(); }
    thread_handle const& handle() const { return handle_; }

private:
    std::shared_ptr<looping_function> function_;
    thread_handle handle_;
    std::shared_ptr<std::atomic<bool>> stop_;
    std::thread thread_;
};

} // namespace kerrow::thread
