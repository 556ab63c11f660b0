#pragma once

#include "kerrow/time/clock.hpp"

namespace tollary::schedule {

// Paces the run phase: waits precisely for an item's moment and
// recalibrates the timer.
class synchronizer {
public:
    synchronizer() = default;
    synchronizer(synchronizer const&) = delete;
    synchronizer& operator=(synchronizer const&) = delete;
    virtual ~synchronizer();

    // Returns once the timer has reached `target`, with the number of
    // readings taken (at least 1).
    virtual int wait_until(kerrow::timer& timer, kerrow::time target) = 0;
    virtual void recalibrate(kerrow::timer& timer) = 0;
    // How long before a moment the run loop stops sleeping in its event
    // loop and polls it instead (serving I/O all the while, the document
    // lock free), so that a thread woken late still takes the moment on
    // time. None by default: the loop sleeps to the moment.
    virtual kerrow::timedelta poll_margin(kerrow::timer& timer);
};

// Spins on the timer without sleeping: the run loop waits this way only
// for the last few microseconds, under the document lock. A timer that never moves by itself (a
// manual clock) must be moved by another thread meanwhile.
class standard_synchronizer : public synchronizer {
public:
    int wait_until(kerrow::timer& timer, kerrow::time target) override;
    void recalibrate(kerrow::timer& timer) override;
};

// The engine's default: sleeps to `margin` before the target with an
// absolute deadline on CLOCK_MONOTONIC (clock_nanosleep, TIMER_ABSTIME;
// on a machine with spare cores Linux wakes such a sleep within tens of
// microseconds), then spins the margin on the timer, so the thread does
// not burn a core through the whole wait. The sleep takes the timer to
// move at the monotonic clock's pace: a clock moved by hand (one whose
// on_advance answers with a token) is only spun on, as
// standard_synchronizer does. Never returns before the timer has reached
// the target. The run loop polls its event loop through the same margin
// before a moment (poll_margin) and leaves the synchronizer only the last
// few microseconds, so the sleep is seldom needed.
class linux_synchronizer : public synchronizer {
public:
    // Covers the sleep's timer slack (50 us for a normal thread) and a
    // quick wake-up; bench/lateness_under_load measures others
    // (--margin-us), sequencer/README.md gives the figures.
    static constexpr kerrow::timedelta default_margin = kerrow::timedelta::microseconds(200);

    explicit linux_synchronizer(kerrow::timedelta margin = default_margin) noexcept;

    int wait_until(kerrow::timer& timer, kerrow::time target) override;
    void recalibrate(kerrow::timer& timer) override;
    // The margin, on a timer that moves by itself; none on a clock moved
    // by hand (polling would not bring its moment closer).
    kerrow::timedelta poll_margin(kerrow::timer& timer) override;
    kerrow::timedelta margin() const noexcept { return margin_; }

private:
    kerrow::timedelta margin_;
};

} // namespace tollary::schedule
