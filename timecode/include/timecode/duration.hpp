#pragma once

#include <cstdint>

namespace tollary::timecode {

// A signed distance in frames at a frame frequency (frames per second).
class duration {
public:
    duration(int diff, double frequency) noexcept : diff(diff), frequency(frequency) {}

    std::int32_t get_diff() const noexcept { return diff; }
    double get_frequency() const noexcept { return frequency; }

    // Both fields equal; frequencies compare exactly, so NaN never equals.
    bool operator==(duration const& o) const noexcept { return diff == o.diff && frequency == o.frequency; }

    // diff * 1e9 / frequency, rounded half away from zero. Throws
    // boost::math::rounding_error beyond the int64 range or for frequency 0.
    std::int64_t as_nanoseconds() const;

private:
    std::int32_t diff;
    double frequency;
};

} // namespace tollary::timecode
