/*
 * A sleep that another thread can cut short; the interrupt stays in force for later sleeps until
 * reset().
 */
#include "kerrow/async/interruptable_sleep.hpp"

#include <chrono>

namespace kerrow {

bool interruptable_sleep_impl::sleep(timedelta d) {
    // A century is "for ever" and keeps now() + d from overflowing.
    constexpr timedelta longest = timedelta::seconds(100LL * 365 * 86400);
    if (d > longest) d = longest;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::nanoseconds(d.count());
    std::unique_lock lock(mutex_);
    // The flag is looked at before waiting too, so an interrupt that came first ends the sleep at
    // once, while a spurious wakeup does not.
    wake_.wait_until(lock, deadline, [this] { return interrupted_; });
    return !interrupted_;
}

void interruptable_sleep_impl::interrupt() {
    {
        std::lock_guard lock(mutex_);
        interrupted_ = true;
    }
    wake_.notify_all();
}

void interruptable_sleep_impl::reset() {
    std::lock_guard lock(mutex_);
    interrupted_ = false;
}

bool interruptable_sleep_impl::is_interrupted() const {
    std::lock_guard lock(mutex_);
    return interrupted_;
}

} // namespace kerrow
