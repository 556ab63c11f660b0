#pragma once

// Runs every step of a coroutine (its start and each resumption) as a task of
// a task serializer, so coroutine code runs only where that serializer runs
// its tasks. Tied in as the executor of the coroutine's handler: every
// completion that resumes the coroutine goes through dispatch().

#include "coro/yield.hpp"

#include <boost/asio/execution.hpp>
#include <boost/asio/execution_context.hpp>

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace kerrow {
class task_serializer;
}

namespace coro {

// Executors must name an execution context; serializer steps need no
// services, so they all (and executors that wrap a handler's) name this one.
inline boost::asio::execution_context& serializer_context() noexcept {
    static auto* context = new boost::asio::execution_context;
    return *context;
}

// Serializer: anything with add_task(function of no arguments, task name)
// that queues the function to run later, in order, never inside the call.
template <class Serializer>
class basic_task_serializer_handler {
public:
    struct counter {
        bool active = true;
        std::mutex mutex;
        std::int64_t busy = 0;
        std::condition_variable idle;
    };

    class executor_type;

    explicit basic_task_serializer_handler(std::weak_ptr<Serializer> serializer)
        : counter_(std::make_shared<counter>()), serializer_(std::move(serializer)) {}

    // Queues `step` as a task; a step whose serializer is gone, or that finds
    // the handler shut down when its task runs, is destroyed unrun (a dropped
    // resumption destroys its coroutine with the stack unwound).
    template <class Step>
    void dispatch(Step&& step) const {
        using step_type = std::decay_t<Step>;
        auto serializer = serializer_.lock();
        if (!serializer) {
            step_type dropped(std::forward<Step>(step));
            return;
        }
        auto held = std::make_shared<std::optional<step_type>>(std::in_place, std::forward<Step>(step));
        serializer->add_task([c = counter_, held]() { run_step(*c, *held); }, "dispatch a coroutine callback");
    }

    // Waits for a running step to end and drops every later one. Called
    // from inside a step of this handler (on the thread running it), it
    // only marks the handler inactive and returns: waiting would wait for
    // itself.
    void shutdown() const {
        std::unique_lock<std::mutex> lock(counter_->mutex);
        if (!running_here(*counter_))
            counter_->idle.wait(lock, [&] { return counter_->busy == 0; });
        counter_->active = false;
    }

    // The serializer the steps go to.
    std::weak_ptr<Serializer> const& serializer() const noexcept { return serializer_; }

    // The coroutine library calls the handler when a coroutine ends.
    void operator()() const noexcept {}

    executor_type get_executor() const noexcept;

    friend bool operator==(basic_task_serializer_handler const& a, basic_task_serializer_handler const& b) noexcept {
        return a.counter_ == b.counter_;
    }

private:
    // The counters whose steps run on this thread now, innermost first.
    struct running_mark {
        counter const* c;
        running_mark* next;
    };
    static running_mark*& running_marks() noexcept {
        thread_local running_mark* top = nullptr;
        return top;
    }
    static bool running_here(counter const& c) noexcept {
        for (auto* m = running_marks(); m; m = m->next)
            if (m->c == &c)
                return true;
        return false;
    }

    template <class Step>
    static void run_step(counter& c, std::optional<Step>& held) {
        std::optional<Step> step(std::move(held));
        held.reset();
        if (!step)
            return;
        {
            std::lock_guard<std::mutex> lock(c.mutex);
            if (!c.active)
                return; // `step` is destroyed after the lock is let go
            ++c.busy;
        }
        // Gives the count back however the step ends.
        struct busy_guard {
            counter& c;
            running_mark mark{&c, running_marks()};
            busy_guard(counter& c) : c(c) { running_marks() = &mark; }
            ~busy_guard() {
                running_marks() = mark.next;
                std::lock_guard<std::mutex> lock(c.mutex);
                if (--c.busy == 0)
                    c.idle.notify_all();
            }
        } guard{c};
        Step run(std::move(*step));
        step.reset();
        std::move(run)();
    }

    std::shared_ptr<counter> counter_;
    std::weak_ptr<Serializer> serializer_;
};

// The executor that coroutines of the handler carry: never blocking, every
// function handed to it becomes one serializer task.
template <class Serializer>
class basic_task_serializer_handler<Serializer>::executor_type {
public:
    explicit executor_type(basic_task_serializer_handler handler) noexcept : handler_(std::move(handler)) {}

    template <class Function>
    void execute(Function&& f) const {
        handler_.dispatch(std::forward<Function>(f));
    }

    boost::asio::execution_context& query(boost::asio::execution::context_t) const noexcept {
        return serializer_context();
    }

    static constexpr boost::asio::execution::blocking_t query(boost::asio::execution::blocking_t) noexcept {
        return boost::asio::execution::blocking.never;
    }

    executor_type require(boost::asio::execution::blocking_t::never_t) const noexcept { return *this; }

    basic_task_serializer_handler const& handler() const noexcept { return handler_; }

    friend bool operator==(executor_type const& a, executor_type const& b) noexcept {
        return a.handler_ == b.handler_;
    }
    friend bool operator!=(executor_type const& a, executor_type const& b) noexcept { return !(a == b); }

private:
    basic_task_serializer_handler handler_;
};

template <class Serializer>
auto basic_task_serializer_handler<Serializer>::get_executor() const noexcept -> executor_type {
    return executor_type(*this);
}

// The engine's form: steps run as tasks of a kerrow::task_serializer.
using task_serializer_handler = basic_task_serializer_handler<kerrow::task_serializer>;

} // namespace coro
