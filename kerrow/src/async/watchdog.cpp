/*
 * Calls a watcher's callback once its activity counter has stood still for the time-out. A looping
 * thread runs check(), which compares the counters with the values last seen, collects the silent
 * watchers under mutex_, then calls them one at a time with mutex_ released. The same mutex guards
 * the entry list, the stop flag and the note of which callback is running; remove() relies on that
 * note.
 */
#include "kerrow/async/watchdog.hpp"

#include <algorithm>
#include <exception>

#include "kerrow/async/thread_loop.hpp"

namespace kerrow {

namespace {

class watchdog_loop : public thread::looping_function_with_sleep {
public:
    watchdog_loop(watchdog_impl& dog, std::int64_t interval_ms)
        : looping_function_with_sleep(interval_ms), dog_(dog) {}
    // Nothing can be due at start, so the first round waits one interval.
    void iterate() override {
        if (first_)
            first_ = false;
        else
            dog_.check();
    }

private:
    watchdog_impl& dog_;
    bool first_ = true;
};

} // namespace

watchdog_impl::watchdog_impl() : watchdog_impl(timedelta::seconds(5)) {}

watchdog_impl::watchdog_impl(timedelta timeout, timedelta check_interval, std::shared_ptr<clock> time_source,
                             logger_ptr logger)
    : timeout_(timeout), time_source_(time_source ? std::move(time_source) : get_system_clock()),
      logger_(logger ? std::move(logger) : get_logger_context()) {
    // Nanoseconds to milliseconds, at least 1: an interval of 400000 ns would divide to 0.
    std::int64_t interval_ms = std::max<std::int64_t>(1, check_interval.count() / 1000000);
    // Made last, after the time-out, clock and logger that check() reads through the reference
    // passed here.
    runner_ = std::make_unique<thread::scoped_thread_loop_runner>(std::make_shared<watchdog_loop>(*this, interval_ms),
                                                                  "watchdog");
}

watchdog_impl::~watchdog_impl() { stop(); }

void watchdog_impl::stop() {
    {
        std::lock_guard lock(mutex_);
        stopped_ = true;
    }
    // A round in progress needs mutex_ to finish, so it is released before the runner is stopped.
    if (runner_) runner_->stop();
}

void watchdog_impl::add(watcher* w) {
    std::lock_guard lock(mutex_);
    // The present count is the baseline, so a new watcher gets a full time-out before it can be
    // due.
    entries_.push_back(entry{w, w->activity_.load(std::memory_order_relaxed), time_source_->monotonic().count()});
}

void watchdog_impl::remove(watcher* w) {
    std::unique_lock lock(mutex_);
    std::erase_if(entries_, [w](entry const& e) { return e.w == w; });
    // Waits out a callback running on another thread, so that the watcher can be destroyed
    // afterwards. Inside the watcher's own callback this wait would never end, hence the thread
    // test.
    if (calling_ == w && calling_thread_ != std::this_thread::get_id())
        idle_.wait(lock, [&] { return calling_ != w; });
}

void watchdog_impl::check() {
    // Keeps rounds apart, as calling_ has room for one watcher.
    std::lock_guard round(check_mutex_);
    std::int64_t const now = time_source_->monotonic().count();
    std::vector<watcher*> due;
    {
        std::lock_guard lock(mutex_);
        if (stopped_) return;
        for (auto& e : entries_) {
            std::uint64_t activity = e.w->activity_.load(std::memory_order_relaxed);
            if (activity != e.seen) {
                e.seen = activity;
                // Silence counts from the round that saw the change: with a time-out of 5 s,
                // activity at 1 s seen at 3 s makes the watcher due from 8 s on.
                e.quiet_since = now;
            } else if (now - e.quiet_since >= timeout_.count()) {
                // The next call needs another full time-out of silence.
                e.quiet_since = now;
                due.push_back(e.w);
            }
        }
    }
    for (watcher* w : due) {
        std::function<void()> callback;
        {
            std::lock_guard lock(mutex_);
            // Removed meanwhile: the pointer may be gone, do not touch it.
            if (stopped_ ||
                std::none_of(entries_.begin(), entries_.end(), [w](entry const& e) { return e.w == w; }))
                continue;
            // Copied under the lock, so set_callback() can replace the original while the copy
            // runs.
            callback = w->callback_;
            calling_ = w;
            calling_thread_ = std::this_thread::get_id();
        }
        if (callback) {
            try {
                callback();
            } catch (std::exception const& e) {
                if (logger_->should_log(20)) logger_->stream(20) << "Exception in watchdog callback: " << e.what() << "\n";
            } catch (...) {
                if (logger_->should_log(20)) logger_->stream(20) << "Exception in watchdog callback: unknown exception\n";
            }
        }
        {
            std::lock_guard lock(mutex_);
            calling_ = nullptr;
        }
        idle_.notify_all();
    }
}

watcher::watcher(std::shared_ptr<watchdog_impl> watchdog) : watchdog_(std::move(watchdog)) {
    if (watchdog_) watchdog_->add(this);
}

watcher::~watcher() { remove(); }

void watcher::set_callback(std::function<void()> callback) {
    if (!watchdog_) {
        callback_ = std::move(callback);
        return;
    }
    {
        std::lock_guard lock(watchdog_->mutex_);
        callback_.swap(callback);
    }
    // The old callback is released here, outside the lock.
}

void watcher::remove() {
    if (watchdog_) watchdog_->remove(this);
}

} // namespace kerrow
