#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "kerrow/time/time.hpp"

namespace kerrow {

// Source of the current time: the engine's clock and the loggers' stamps.
class timer {
public:
    timer() = default;
    timer(timer const&) = delete;
    timer& operator=(timer const&) = delete;
    virtual ~timer();

    virtual time now() const = 0;
    // Timers that follow the wall clock re-read it here; others do nothing.
    virtual void recalibrate();
};

// A timer with a monotonic reading, used for deadlines and waits: the
// monotonic reading never goes back and never follows wall-clock jumps.
class clock : public timer {
public:
    // Time since a fixed, arbitrary origin.
    virtual timedelta monotonic() const = 0;
    // Clocks moved by hand call `callback` after every move, as long as the
    // returned token is held. Clocks that move by themselves return an
    // empty token and never call.
    virtual std::shared_ptr<void> on_advance(std::function<void()> callback);
};

// The process's clock: CLOCK_MONOTONIC, and now() = monotonic + an offset to
// the wall clock that is measured at start and again on recalibrate(), so a
// wall-clock jump moves now() only when the owner recalibrates.
std::shared_ptr<clock> get_system_clock();
// The same object, as a timer.
std::shared_ptr<timer> get_system_timer();
void recalibrate_timer(timer& t);

// A clock that moves only when told; for tests and simulated runs.
class manual_clock : public clock {
public:
    // 2024-01-01T00:00:00Z unless told otherwise.
    explicit manual_clock(time start = time::from_seconds(1704067200));

    time now() const override;
    timedelta monotonic() const override;
    std::shared_ptr<void> on_advance(std::function<void()> callback) override;

    // Moves both readings forward by d (negative d is ignored) and tells
    // the subscribers.
    void advance(timedelta d);

private:
    time const start_;
    mutable std::mutex mutex_;
    timedelta elapsed_;
    std::vector<std::weak_ptr<std::function<void()>>> subscribers_;
};

} // namespace kerrow
