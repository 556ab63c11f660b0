#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

#include "timecode/errors.hpp"

namespace tollary::timecode::detail {

// Whole frames per second of a frequency for the text forms: the frequency
// rounded up (29.97 -> 30). Only positive finite frequencies have text
// forms; any other gives failed_conversion rather than a division by zero.
inline std::uint32_t text_framerate(double frequency) {
    if (!(frequency > 0) || !std::isfinite(frequency)) throw failed_conversion();
    double r = std::ceil(frequency);
    if (r > static_cast<double>(std::numeric_limits<std::uint32_t>::max())) throw failed_conversion();
    return static_cast<std::uint32_t>(r);
}

} // namespace tollary::timecode::detail
