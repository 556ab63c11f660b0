#include "plexo_engine/timer.hpp"

#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <limits>

namespace tollary::plexo_engine {

namespace {

class default_timer : public abstract_timer {
public:
    explicit default_timer(boost::asio::io_context& io) : timer_(io) {}

    void expires_from_now(std::int64_t microseconds) override {
        using clock = std::chrono::steady_clock;
        using rep = clock::duration::rep;
        auto const now = clock::now().time_since_epoch().count();
        // Microseconds in the clock's ticks, saturated rather than wrapped.
        constexpr auto per_us = clock::duration(std::chrono::microseconds(1)).count();
        rep delta;
        if (__builtin_mul_overflow(static_cast<rep>(microseconds), per_us, &delta))
            delta = microseconds > 0 ? std::numeric_limits<rep>::max() : std::numeric_limits<rep>::min();
        rep expiry;
        if (__builtin_add_overflow(now, delta, &expiry))
            expiry = delta > 0 ? std::numeric_limits<rep>::max() : std::numeric_limits<rep>::min();
        timer_.expires_at(clock::time_point(clock::duration(expiry)));
    }

    void async_wait(handler h) override { timer_.async_wait(std::move(h)); }

    void cancel() override { timer_.cancel(); }

private:
    boost::asio::steady_timer timer_;
};

class default_timer_factory : public abstract_timer_factory {
public:
    std::unique_ptr<abstract_timer> create_timer(boost::asio::io_context& io) override {
        return std::make_unique<default_timer>(io);
    }
};

} // namespace

std::unique_ptr<abstract_timer_factory> make_default_timer_factory() {
    return std::make_unique<default_timer_factory>();
}

} // namespace tollary::plexo_engine
