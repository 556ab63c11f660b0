#pragma once

#include <condition_variable>
#include <mutex>

#include "kerrow/time/time.hpp"

namespace kerrow {

// A sleep that another thread can end early. The sleep runs on the
// monotonic clock, so wall-clock jumps neither lengthen nor shorten it.
class interruptable_sleep_impl {
public:
    interruptable_sleep_impl() = default;
    interruptable_sleep_impl(interruptable_sleep_impl const&) = delete;
    interruptable_sleep_impl& operator=(interruptable_sleep_impl const&) = delete;

    // Sleeps for d; false when interrupted before or during the sleep.
    bool sleep(timedelta d);
    // Ends the current sleep and every later one until reset().
    void interrupt();
    void reset();
    bool is_interrupted() const;

private:
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    bool interrupted_ = false;
};

} // namespace kerrow
