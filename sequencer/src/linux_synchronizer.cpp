#include <cerrno>
#include <ctime>

#include "sequencer/synchronizer.hpp"

namespace tollary::schedule {

namespace {

// Whether the timer moves by itself (a sleep brings it closer to the
// target): any timer that is not a clock moved by hand.
bool moves_by_itself(kerrow::timer& timer) {
    auto* c = dynamic_cast<kerrow::clock*>(&timer);
    return !c || !c->on_advance([] {});
}

// Sleeps until CLOCK_MONOTONIC reads `now + d` (signals do not shorten it).
void sleep_for_monotonic(kerrow::timedelta d) {
    timespec at{};
    ::clock_gettime(CLOCK_MONOTONIC, &at);
    std::int64_t const ns = at.tv_nsec + d.count();
    at.tv_sec += static_cast<time_t>(ns / 1000000000);
    at.tv_nsec = static_cast<long>(ns % 1000000000);
    while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR) {
    }
}

} // namespace

linux_synchronizer::linux_synchronizer(kerrow::timedelta margin) noexcept
    : margin_(margin < kerrow::timedelta::zero() ? kerrow::timedelta::zero() : margin) {}

int linux_synchronizer::wait_until(kerrow::timer& timer, kerrow::time target) {
    int readings = 1;
    kerrow::time const now = timer.now();
    if (now >= target) return readings;
    kerrow::timedelta const asleep = target - now - margin_;
    if (asleep > kerrow::timedelta::zero() && moves_by_itself(timer)) sleep_for_monotonic(asleep);
    do {
        ++readings;
    } while (timer.now() < target);
    return readings;
}

void linux_synchronizer::recalibrate(kerrow::timer& timer) { kerrow::recalibrate_timer(timer); }

kerrow::timedelta synchronizer::poll_margin(kerrow::timer& /*timer*/) { return kerrow::timedelta::zero(); }

kerrow::timedelta linux_synchronizer::poll_margin(kerrow::timer& timer) {
    return moves_by_itself(timer) ? margin_ : kerrow::timedelta::zero();
}

} // namespace tollary::schedule
