#pragma once

#include <cstdint>

#include "kerrow/log/logger.hpp"
#include "sequencer/moment.hpp"
#include "trevo/node.hpp"

namespace tollary::plugin {

// Tells a carousel whose whole loop took less than its minimum loop
// duration, so that one of entries that all end at once stops instead of
// going round for ever.
class loop_guard {
public:
    loop_guard(std::uint32_t minimum_milliseconds, kerrow::logger_ptr logger);

    // The loop that starts at `m` with `first` came too soon after the one
    // remembered: the same first child (still alive), a minimum above 0,
    // and `m` before the remembered start plus the minimum (logged at 85).
    bool too_fast(trevo::node const& first, schedule::moment const& m) const;
    void remember(trevo::node const& first, schedule::moment const& m);
    void reset();

    std::uint32_t minimum_milliseconds() const noexcept { return minimum_; }

private:
    std::uint32_t minimum_;
    kerrow::logger_ptr logger_;
    trevo::weak_node first_;
    schedule::moment loop_start_;
};

} // namespace tollary::plugin
