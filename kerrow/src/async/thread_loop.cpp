/*
 * Runs a looping_function on a named thread: begin() once, then iterate() and sleep() in turn
 * until a stop, then end(). The runner's constructor waits until begin() is over, and its
 * destructor stops the loop. Stopping works by a shared flag, the function's own stop() and an
 * interrupt of the thread's handle, which cuts short sleeps made through it. Exceptions from the
 * steps are logged and do not end the thread.
 */
#include "kerrow/async/thread_loop.hpp"

#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <iostream>

#include "kerrow/async/thread_name.hpp"

namespace kerrow::thread {

struct thread_handle::state {
    std::string name;
    std::atomic<long> id{0};
    interruptable_sleep_impl sleeper;
};

std::string const& thread_handle::name() const {
    static std::string const none;
    return state_ ? state_->name : none;
}

long thread_handle::id() const { return state_ ? state_->id.load() : 0; }

void thread_handle::interrupt() const {
    if (state_) state_->sleeper.interrupt();
}

bool thread_handle::interrupted() const { return state_ && state_->sleeper.is_interrupted(); }

bool thread_handle::sleep_for(timedelta d) const {
    // False also stands for an interrupted sleep, so a caller that stops on false stops here too.
    if (!state_) return false;
    return state_->sleeper.sleep(d);
}

looping_function::~looping_function() = default;
void looping_function::begin(thread_handle const&) {}
void looping_function::sleep() {}
void looping_function::stop() {}
void looping_function::end() {}

looping_function_with_sleep::looping_function_with_sleep(std::int64_t interval_ms) : interval_ms_(interval_ms) {}

void looping_function_with_sleep::begin(thread_handle const& self) {
    std::lock_guard lock(mutex_);
    thread_ = self;
}

thread_handle looping_function_with_sleep::recorded_thread() const {
    std::lock_guard lock(mutex_);
    return thread_;
}

void looping_function_with_sleep::sleep() {
    // A copy, so that mutex_ is free during the sleep and stop() can get at the handle.
    thread_handle self = recorded_thread();
    if (!self) return;
    constexpr std::int64_t slice_ms = 100;
    // An interval of 250 ms is slept as 100, 100 and 50; zero or less does not sleep.
    for (std::int64_t left = interval_ms_; left > 0; left -= slice_ms)
        if (!self.sleep_for(timedelta::milliseconds(std::min(left, slice_ms)))) return;
}

// Before begin() the recorded handle is empty and this does nothing.
void looping_function_with_sleep::stop() { recorded_thread().interrupt(); }

namespace {

void log_step_failure(logger_ptr const& logger, std::string const& thread, char const* step, char const* what) {
    if (!logger || !logger->should_log(20)) return;
    logger->stream(20) << "Exception in thread \"" << thread << "\" (" << step << "): " << what << "\n";
}

template <class F> void guarded(logger_ptr const& logger, std::string const& thread, char const* step, F&& f) {
    try {
        f();
    } catch (std::exception const& e) {
        log_step_failure(logger, thread, step, e.what());
    } catch (...) {
        log_step_failure(logger, thread, step, "unknown exception");
    }
}

} // namespace

scoped_thread_loop_runner::scoped_thread_loop_runner(std::shared_ptr<looping_function> function, std::string name)
    : function_(std::move(function)), stop_(std::make_shared<std::atomic<bool>>(false)) {
    auto s = std::make_shared<thread_handle::state>();
    s->name = std::move(name);
    handle_ = thread_handle(s);

    struct startup {
        std::mutex mutex;
        std::condition_variable cv;
        bool started = false;
    };
    // Shared, because the constructor may return while the thread is still inside notify_all().
    auto start = std::make_shared<startup>();
    logger_ptr logger = get_logger_context();

    // The thread holds only shared state, so it may outlive this object
    // when it is detached.
    thread_ = std::thread([function = function_, handle = handle_, stop = stop_, start, logger] {
        scoped_logger_context context(logger);
        // Stored before the start is reported, so id() is set once the constructor returns.
        handle.state_->id = static_cast<long>(::gettid());
        set_current_thread_name(handle.name());
        std::clog << ("Thread \"" + handle.name() + "\" started.\n") << std::flush;
        guarded(logger, handle.name(), "begin", [&] { function->begin(handle); });
        {
            std::lock_guard lock(start->mutex);
            start->started = true;
        }
        // Reached even when begin() threw, so the constructor does not wait for ever.
        start->cv.notify_all();
        while (!stop->load()) {
            bool ended = false;
            guarded(logger, handle.name(), "iterate", [&] {
                try {
                    function->iterate();
                } catch (stop_iterate_exception const&) {
                    // Caught inside guarded() so that this way of ending the loop is not logged as
                    // a failure; end() still runs.
                    ended = true;
                }
            });
            // Looked at again so that a stop during iterate() does not have to sit through a
            // sleep.
            if (ended || stop->load()) break;
            guarded(logger, handle.name(), "sleep", [&] { function->sleep(); });
        }
        guarded(logger, handle.name(), "end", [&] { function->end(); });
        std::clog << ("Thread \"" + handle.name() + "\" exited.\n") << std::flush;
    });

    std::unique_lock lock(start->mutex);
    // begin() must not wait for the creating thread, which is held here until it is done.
    start->cv.wait(lock, [&] { return start->started; });
}

scoped_thread_loop_runner::~scoped_thread_loop_runner() { stop(); }

void scoped_thread_loop_runner::stop() {
    // After a join or detach the thread is no longer joinable, so a second stop() does nothing.
    if (!thread_.joinable()) return;
    // Set before the wakeups below, so that a loop woken by them finds it.
    stop_->store(true);
    try {
        function_->stop();
    } catch (...) {
        // The flag and the interrupt below still end the loop.
    }
    handle_.interrupt();
    // A thread cannot join itself. This happens when one of the function's steps stops or destroys
    // the runner; the detached thread then leaves the loop after that step.
    if (thread_.get_id() == std::this_thread::get_id())
        thread_.detach();
    else
        thread_.join();
}

} // namespace kerrow::thread
