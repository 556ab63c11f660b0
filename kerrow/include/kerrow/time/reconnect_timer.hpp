#pragma once

#include <chrono>

namespace kerrow {

// The pause between attempts to reach a peer that is away: each attempt
// pushes the next one out by the current delay, which then grows by the
// factor 1.2 (from the second attempt on) up to the maximum. A success
// resets the delay. The caller passes the time, so a test may drive the
// timer with a clock of its own. Not locked: one thread uses it.
class reconnect_timer {
public:
    using clock = std::chrono::steady_clock;
    using time_point = clock::time_point;

    // Delays in seconds; a maximum of 0 means none. Both times start at `now`.
    reconnect_timer(double initial_delay, double max_delay, time_point now);

    // Back to the initial delay and no attempts; the start time becomes
    // `now`, the next-attempt time stays.
    void reset(time_point now);
    // An attempt ended at `now`: the next one is due the current delay
    // later; then the delay grows.
    void attempt_made(time_point now);

    bool due(time_point now) const noexcept { return now >= next_attempt_; }
    time_point next_attempt() const noexcept { return next_attempt_; }
    time_point last_start() const noexcept { return last_start_; }
    // The delay the next attempt will add, in seconds.
    double delay() const noexcept { return delay_; }
    int attempts() const noexcept { return attempts_; }

private:
    double delay_;
    double max_delay_;
    time_point last_start_;
    time_point next_attempt_;
    int attempts_ = 0;
    double initial_delay_;
};

} // namespace kerrow
