#pragma once

#include <memory>

#include "kerrow/time/clock.hpp"
#include "sequencer/moment.hpp"

namespace tollary::schedule {

class timecode_clock_manager;

// The engine clock: moments with the readings of every registered
// timecode clock.
class moment_timer {
public:
    moment_timer() = default;
    moment_timer(moment_timer const&) = delete;
    moment_timer& operator=(moment_timer const&) = delete;
    virtual ~moment_timer();

    virtual moment now() const = 0;
    virtual std::shared_ptr<kerrow::timer> base_timer() const = 0;
};

// The engine's moment_timer: a base timer (the process's monotonic system
// clock with its wall-clock offset, or a manual clock in tests) and the
// clock manager's readings, taken before the time.
class system_timer_with_timecodes : public moment_timer {
public:
    system_timer_with_timecodes(std::shared_ptr<kerrow::timer> timer, std::shared_ptr<timecode_clock_manager> clocks);
    ~system_timer_with_timecodes() override;

    moment now() const override;
    std::shared_ptr<kerrow::timer> base_timer() const override { return timer_; }

private:
    std::shared_ptr<kerrow::timer> timer_;
    std::shared_ptr<timecode_clock_manager> clocks_;
};

} // namespace tollary::schedule
