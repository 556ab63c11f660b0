#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "kerrow/log/logger.hpp"
#include "kerrow/time/clock.hpp"

namespace kerrow {

namespace thread {
class scoped_thread_loop_runner;
}

class watcher;

// Watches threads that promise to show activity: a thread of its own
// ("watchdog") checks every watcher at a fixed interval and calls the
// watcher's callback when it has shown no activity for the time-out. The
// callback then comes again only after another full time-out without
// activity, so a long stall gives one call per time-out.
class watchdog_impl {
public:
    // Time-out 5 s, checked every 500 ms, on the system clock.
    watchdog_impl();
    explicit watchdog_impl(timedelta timeout, timedelta check_interval = timedelta::milliseconds(500),
                           std::shared_ptr<clock> time_source = get_system_clock(),
                           logger_ptr logger = get_logger_context());
    ~watchdog_impl();
    watchdog_impl(watchdog_impl const&) = delete;
    watchdog_impl& operator=(watchdog_impl const&) = delete;

    // Ends the checks and joins the thread; no callback runs afterwards.
    // Idempotent.
    void stop();
    // One round of checks now, on the calling thread (the thread does this
    // every interval).
    void check();

    timedelta timeout() const { return timeout_; }

private:
    friend class watcher;
    struct entry {
        watcher* w;
        std::uint64_t seen;      // activity count at the last change
        std::int64_t quiet_since; // monotonic ns of the last change or alarm
    };

    void add(watcher* w);
    void remove(watcher* w);

    timedelta const timeout_;
    std::shared_ptr<clock> const time_source_;
    logger_ptr const logger_;
    std::mutex mutex_;
    std::condition_variable idle_;
    std::vector<entry> entries_;
    watcher* calling_ = nullptr; // whose callback runs now
    std::thread::id calling_thread_;
    std::mutex check_mutex_;     // one round at a time
    bool stopped_ = false;
    std::unique_ptr<thread::scoped_thread_loop_runner> runner_;
};

// A watched party: records activity; the watchdog calls its callback when
// there has been none for the watchdog's time-out. Derive from it or hold
// one. Derived classes call remove() first in their destructor so the
// callback never meets a half-destroyed object.
class watcher {
public:
    explicit watcher(std::shared_ptr<watchdog_impl> watchdog);
    virtual ~watcher();
    watcher(watcher const&) = delete;
    watcher& operator=(watcher const&) = delete;

    // Cheap; call it from the watched thread whenever it makes progress.
    void record_activity() noexcept { activity_.fetch_add(1, std::memory_order_relaxed); }
    // Called on the watchdog's thread; replaces any earlier one.
    void set_callback(std::function<void()> callback);
    // Withdraws from the watchdog. When it returns the callback is not
    // running (unless remove is called from the callback itself) and will
    // not be called again. Idempotent.
    void remove();

    std::shared_ptr<watchdog_impl> const& get_watchdog() const { return watchdog_; }

private:
    friend class watchdog_impl;
    std::shared_ptr<watchdog_impl> watchdog_;
    std::atomic<std::uint64_t> activity_{0};
    std::function<void()> callback_; // guarded by the watchdog's mutex
};

} // namespace kerrow
