/*
 * Reads the current moment as timer time together with the timecode clocks' positions, and waits
 * for a target time by polling a timer.
 */
#include "sequencer/moment_timer.hpp"
#include "sequencer/synchronizer.hpp"
#include "sequencer/timecode_clock_manager.hpp"

namespace tollary::schedule {

moment_timer::~moment_timer() = default;

system_timer_with_timecodes::system_timer_with_timecodes(std::shared_ptr<kerrow::timer> timer,
                                                         std::shared_ptr<timecode_clock_manager> clocks)
    : timer_(timer ? std::move(timer) : kerrow::get_system_timer()), clocks_(std::move(clocks)) {}

system_timer_with_timecodes::~system_timer_with_timecodes() = default;

moment system_timer_with_timecodes::now() const {
    auto codes = clocks_ ? timecode_locations::from_pairs(clocks_->get_all_clocks())
                         : timecode_locations::from_pairs({});
    return moment(timer_->now(), std::move(codes));
}

synchronizer::~synchronizer() = default;

// Spins without sleeping, so it occupies the thread until the target. Returns the number of clock
// readings: 1 if the target has already passed, 4 if three readings came too early.
int standard_synchronizer::wait_until(kerrow::timer& timer, kerrow::time target) {
    int readings = 1;
    while (timer.now() < target) ++readings;
    return readings;
}

void standard_synchronizer::recalibrate(kerrow::timer& timer) { kerrow::recalibrate_timer(timer); }

} // namespace tollary::schedule
