/*
 * Spaces out reconnect attempts with a delay that grows after each one until reset() restores the
 * initial delay.
 */
#include "kerrow/time/reconnect_timer.hpp"

namespace kerrow {

reconnect_timer::reconnect_timer(double initial_delay, double max_delay, time_point now)
    : delay_(initial_delay), max_delay_(max_delay), last_start_(now), next_attempt_(now),
      initial_delay_(initial_delay) {}

void reconnect_timer::reset(time_point now) {
    attempts_ = 0;
    delay_ = initial_delay_;
    last_start_ = now;
}

void reconnect_timer::attempt_made(time_point now) {
    auto const step = std::chrono::duration_cast<clock::duration>(std::chrono::duration<double>(delay_));
    last_start_ = next_attempt_ = now + step;
    // An initial delay of 1 gives steps of 1, 1, 1.2, 1.44; a max_delay_ of 0 sets no cap.
    if (attempts_ != 0) delay_ *= 1.2;
    if (max_delay_ > 0 && delay_ > max_delay_) delay_ = max_delay_;
    ++attempts_;
}

} // namespace kerrow
