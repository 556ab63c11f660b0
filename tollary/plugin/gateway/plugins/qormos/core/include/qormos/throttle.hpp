#pragma once

// The worker's message throttle ("qor_msg_per_sec"): before a message the
// worker sleeps what is left of 1/rate seconds since the previous message
// completed (never more than one second); 0 or a text that is not a whole
// number means off. The clock and the sleep are injectable for tests.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "plexogateway/message.hpp"
#include "plexogateway/mosbuilder.hpp"

namespace tollary::gateway::qormos {

class message_throttler {
public:
    using clock_function = std::function<std::int64_t()>;         // microseconds
    using sleep_function = std::function<void(std::int64_t)>;     // microseconds
    explicit message_throttler(std::string const& rate_text, clock_function clock = {}, sleep_function sleep = {});

    // The lines name the message by its type and running id (id()).
    void before_message(plexogateway::message const& m);
    void before_message(std::string const& type, std::string const& id);
    void after_message();
    std::int32_t rate() const { return rate_; }

private:
    std::int32_t rate_ = 0;
    std::optional<std::int64_t> last_;
    clock_function clock_;
    sleep_function sleep_;
};

// "2.8.1" -> 2.8.1; anything but three whole numbers -> 2.6.0.
plexogateway::mos_version parse_mos_version(std::string const& text);

} // namespace tollary::gateway::qormos
