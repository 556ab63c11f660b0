#pragma once

#include <memory>
#include <optional>
#include <string>

#include "kerrow/async/task_serializer.hpp"
#include "kerrow/log/logger.hpp"
#include "kerrow/time/clock.hpp"

namespace boost::asio {
class io_context;
}

namespace kerrow {

class simple_thread_pool;
class asyncore_owner_service;
void add_task(boost::asio::io_context& context, task_function task, std::string const& name);
bool run_in_thread_pool(boost::asio::io_context& context, task_function work, std::string const& name);

// The event loop: an asio io_context that one thread drives by calling
// process(). It is a task serializer: tasks and delayed tasks run on the
// driving thread, one at a time, in order. Every exception that leaves a
// task or any other handler of the context is caught and logged (level 20)
// and the loop goes on.
//
// Tasks (and delayed tasks once due) are the engine's own work: process()
// runs those that wait ahead of the context's other ready handlers (I/O
// completions, what is posted to the context directly), at most 32 in a
// row before one such handler. Handlers that are ready wait at most half a
// millisecond of the loop's clock from the first task run since their last
// turn: then they run until none is ready (at most 32 of them, or for half
// a millisecond). Each kind keeps its own order.
//
// A small handle: copies share the same loop, which lives as long as its
// last handle. Handlers must not hold the last handle of their own loop.
class asyncore : public task_serializer {
public:
    // Delayed tasks are due by `time_source`'s monotonic reading.
    explicit asyncore(logger_ptr logger = get_logger_context(), std::shared_ptr<clock> time_source = get_system_clock());
    ~asyncore() override;
    asyncore(asyncore const&) = default;
    asyncore& operator=(asyncore const&) = default;

    // An empty task is dropped with a level-20 message.
    void add_task(task_function task, std::string const& name) override;
    // A delay of zero or less is the same as add_task.
    void add_delayed_task(task_function task, std::string const& name, timedelta delay) override;

    // Runs what is ready; when nothing was, waits at most `max_wait` for
    // work and runs it. Returns early when work arrives (notify counts as
    // work) and answers whether any handler ran. Ready work runs until the
    // time source's monotonic reading has passed the call's moment plus
    // `max_wait`: the call never returns later than that bound plus the
    // one handler that was running when it passed (with a zero wait on a
    // moving clock, that is one handler).
    bool process(timedelta max_wait);
    // Makes a waiting process() return; callable from any thread.
    void notify();
    // How long until the earliest delayed task is due on the time source
    // (zero when it is due already); nothing when none waits. Lets a test
    // that moves a manual clock jump straight to the next task.
    std::optional<timedelta> time_to_next_delayed_task() const;

    // The pool that run_in_thread_pool posts to; held weakly (its owner,
    // the engine, outlives the work it gives it).
    void set_thread_pool(std::weak_ptr<simple_thread_pool> pool);
    // Runs the work on that pool; without one (or once it is gone) the work
    // is dropped with a level-20 line and the answer is false.
    bool run_in_thread_pool(task_function work, std::string const& name);

    boost::asio::io_context& get_io_service() const;
    // A new shared handle to this loop.
    std::shared_ptr<asyncore> get_shared_ptr() const;
    std::shared_ptr<clock> get_clock() const;
    logger_ptr get_logger() const;

private:
    friend class asyncore_owner_service;
void add_task(boost::asio::io_context& context, task_function task, std::string const& name);
bool run_in_thread_pool(boost::asio::io_context& context, task_function work, std::string const& name);
    friend void add_task(boost::asio::io_context& context, task_function task, std::string const& name);
    friend bool run_in_thread_pool(boost::asio::io_context& context, task_function work, std::string const& name);
    struct impl;
    static bool pool_run(impl& core, task_function work, std::string const& name);
    std::shared_ptr<impl> impl_;
};

// Adds `task` as a task of the asyncore whose context this is (ahead of the
// context's ready I/O completions, see above); posts it to the context
// when no asyncore owns it. For code that holds only the io_context.
void add_task(boost::asio::io_context& context, task_function task, std::string const& name);

// Runs `work` on the thread pool of the asyncore whose context this is, as
// asyncore::run_in_thread_pool does; false, with nothing run and nothing
// logged, when no asyncore owns the context, else as that call answers.
// For code that holds only the io_context.
bool run_in_thread_pool(boost::asio::io_context& context, task_function work, std::string const& name);

} // namespace kerrow
