#pragma once

// The timers of an engine connection, made through a factory so that tests
// can drive them by hand.

#include <boost/asio/io_context.hpp>
#include <boost/system/error_code.hpp>

#include <cstdint>
#include <functional>
#include <memory>

namespace tollary::plexo_engine {

class abstract_timer {
public:
    using handler = std::function<void(boost::system::error_code const&)>;

    virtual ~abstract_timer() = default;
    // Sets the expiry `microseconds` from now (clamped to the clock's range);
    // a pending wait ends with operation_aborted. Starts no wait.
    virtual void expires_from_now(std::int64_t microseconds) = 0;
    // One wait until the expiry: success when reached, operation_aborted
    // when cancelled, re-armed or destroyed. Runs on the I/O context.
    virtual void async_wait(handler h) = 0;
    // Ends a pending wait with operation_aborted; nothing when idle.
    virtual void cancel() = 0;
};

class abstract_timer_factory {
public:
    virtual ~abstract_timer_factory() = default;
    virtual std::unique_ptr<abstract_timer> create_timer(boost::asio::io_context& io) = 0;
};

// Steady-clock timers on the given I/O context.
std::unique_ptr<abstract_timer_factory> make_default_timer_factory();

} // namespace tollary::plexo_engine
