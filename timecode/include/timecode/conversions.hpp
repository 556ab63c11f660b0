#pragma once

#include <cstdint>
#include <string>

#include "kerrow/time/time.hpp"
#include "timecode/duration.hpp"
#include "timecode/errors.hpp"
#include "timecode/location.hpp"

namespace tollary::timecode {

// Decimal seconds ("10", "0.5", "1.", ".5"; truncated to whole frames) or
// a timecode "hh:mm:ss:ff" / "hh:mm:ss;ff" with two digits per field.
// Throws make_location_bad_input.
location make_location(std::string const& text, double frequency);

// The distance from frame 0 to make_location (text, frequency). Throws
// make_duration_bad_input.
duration make_duration(std::string const& text, double frequency);

// A time span in frames, rounded to the nearest frame or truncated. Spans
// below zero or beyond 2^32 - 1 frames throw make_duration_bad_input.
duration make_duration(kerrow::timedelta span, double frequency, bool nearest);

// Drop-frame text at 29.97 and 59.94, non-drop text at any other rate.
std::string make_timecode(location const& l);
std::string make_timecode(std::uint32_t position, float frequency);

} // namespace tollary::timecode
