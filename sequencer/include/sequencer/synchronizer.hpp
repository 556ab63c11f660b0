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
};

// Spins on the timer without sleeping: the run loop waits this way only
// for the last few milliseconds. A timer that never moves by itself (a
// manual clock) must be moved by another thread meanwhile.
class standard_synchronizer : public synchronizer {
public:
    int wait_until(kerrow::timer& timer, kerrow::time target) override;
    void recalibrate(kerrow::timer& timer) override;
};

} // namespace tollary::schedule
