/*
 * Repeats a callback by queuing one delayed task at a time, each run queuing the next. Cancelling
 * is final, because the flag it sets also turns later starts into no-ops.
 */
#include "timer.hpp"

namespace tollary::plugin::clockfire {

timer::timer(kerrow::weak_task_serializer serializer, std::function<void()> callback, kerrow::timedelta period,
             std::string name)
    : serializer_(std::move(serializer)), callback_(std::move(callback)), period_(period), name_(std::move(name)) {}

void timer::cancel() {
    cancelled_ = true;
    pending_.cancel();
    pending_ = kerrow::task_handle();
}

void timer::schedule(kerrow::timedelta delay) {
    if (cancelled_) return;
    std::weak_ptr<timer> self = weak_from_this();
    pending_ = kerrow::add_cancelable_task(
        serializer_,
        [self] {
            if (std::shared_ptr<timer> t = self.lock()) t->fire();
        },
        name_, delay);
}

void timer::fire() {
    if (cancelled_) return;
    // The next delay counts from the callback's return. A callback that cancels the timer ends it,
    // as schedule checks the flag again.
    callback_();
    schedule(period_);
}

} // namespace tollary::plugin::clockfire
