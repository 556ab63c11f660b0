/*
 * Supplies wall time and monotonic time from two kinds of clock. The system clock adds a stored
 * offset to the monotonic counter, and a single shared instance serves as both clock and timer.
 * The manual clock stands still until advance() moves it, then calls its live subscribers.
 */
#include "kerrow/time/clock.hpp"

#include <atomic>
#include <ctime>

namespace kerrow {

timer::~timer() = default;
void timer::recalibrate() {}

std::shared_ptr<void> clock::on_advance(std::function<void()>) { return nullptr; }

void recalibrate_timer(timer& t) { t.recalibrate(); }

namespace {

std::int64_t read_ns(clockid_t id) {
    timespec ts{};
    ::clock_gettime(id, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

class system_clock final : public clock {
public:
    system_clock() { recalibrate(); }

    time now() const override {
        // Between recalibrations the offset is fixed, so a step of the wall clock shows here only
        // after recalibrate().
        return time::from_nanoseconds(read_ns(CLOCK_MONOTONIC) + offset_.load(std::memory_order_relaxed));
    }
    timedelta monotonic() const override { return timedelta::nanoseconds(read_ns(CLOCK_MONOTONIC)); }

    void recalibrate() override {
        // Take the wall reading between two monotonic ones and pair it with
        // their middle, which halves the error a preemption could add.
        std::int64_t before = read_ns(CLOCK_MONOTONIC);
        std::int64_t wall = read_ns(CLOCK_REALTIME);
        std::int64_t after = read_ns(CLOCK_MONOTONIC);
        // With before 100, after 110 and wall 1000 the offset is 895, so monotonic 105 maps to
        // 1000.
        offset_.store(wall - (before + (after - before) / 2), std::memory_order_relaxed);
    }

private:
    std::atomic<std::int64_t> offset_{0};
};

} // namespace

std::shared_ptr<clock> get_system_clock() {
    static auto const instance = std::make_shared<system_clock>();
    return instance;
}

std::shared_ptr<timer> get_system_timer() { return get_system_clock(); }

manual_clock::manual_clock(time start) : start_(start) {}

time manual_clock::now() const {
    std::lock_guard lock(mutex_);
    return start_ + elapsed_;
}

timedelta manual_clock::monotonic() const {
    std::lock_guard lock(mutex_);
    return elapsed_;
}

std::shared_ptr<void> manual_clock::on_advance(std::function<void()> callback) {
    auto token = std::make_shared<std::function<void()>>(std::move(callback));
    std::lock_guard lock(mutex_);
    std::erase_if(subscribers_, [](auto const& w) { return w.expired(); });
    // The list holds only a weak reference: the subscription lasts as long as the caller keeps the
    // returned token.
    subscribers_.push_back(token);
    return token;
}

void manual_clock::advance(timedelta d) {
    std::vector<std::shared_ptr<std::function<void()>>> live;
    {
        std::lock_guard lock(mutex_);
        // A zero or negative step leaves the time as it is, but subscribers are still called.
        if (d > timedelta::zero()) elapsed_ += d;
        for (auto const& w : subscribers_)
            if (auto s = w.lock()) live.push_back(std::move(s));
    }
    // Outside the lock: a subscriber may read the clock.
    for (auto const& s : live) (*s)();
}

} // namespace kerrow
