#pragma once

#include <cstdint>
#include <string>

#include "timecode/duration.hpp"

namespace tollary::timecode {

// A position in frames since the zero of a timeline, at a frame frequency
// (frames per second). Arithmetic between values of different frequencies
// counts in this location's frames; conversions round half away from zero
// and throw boost::math::rounding_error beyond the int32 range or for a
// frequency of 0.
class location {
public:
    location(std::uint32_t position, double frequency) noexcept : position(position), frequency(frequency) {}
    // Parses timecode text at the frequency rounded up (29.97 reads with
    // 30); failed_conversion when the text does not parse, has characters
    // left over, or the frequency is not a positive finite number.
    location(std::string const& text, double frequency);

    std::uint32_t get_position() const noexcept { return position; }
    double get_frequency() const noexcept { return frequency; }

    // hh:mm:ss:ff and hh:mm:ss;ff at the frequency rounded up;
    // failed_conversion when the frequency is not a positive finite number.
    std::string ndf_timecode() const;
    std::string df_timecode() const;

    // This position minus the other one converted to this frequency.
    duration operator-(location const& other) const;
    location& operator+=(duration const& d);
    location operator+(duration const& d) const;
    // Wraps modulo 2^32.
    void add_frames(std::uint32_t n) noexcept { position += n; }

    // By time in seconds (position / frequency).
    bool operator<(location const& other) const noexcept;
    bool operator>=(location const& other) const noexcept { return !(*this < other); }

private:
    std::string timecode(bool drop_frame) const;

    std::uint32_t position;
    double frequency;
};

} // namespace tollary::timecode
