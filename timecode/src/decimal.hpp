#pragma once

#include <cstdint>

#include <boost/math/special_functions/round.hpp>
#include <boost/multiprecision/cpp_dec_float.hpp>

namespace tollary::timecode::detail {

// Decimal arithmetic keeps rate conversions free of binary rounding
// surprises (1 frame at 29.97 against 25 is exactly 1.1988).
using dec36 = boost::multiprecision::number<boost::multiprecision::cpp_dec_float<36>>;
using dec26 = boost::multiprecision::number<boost::multiprecision::cpp_dec_float<26>>;
using dec9 = boost::multiprecision::number<boost::multiprecision::cpp_dec_float<9>>;

// frames * to / from, multiplied first, rounded half away from zero into
// int32. A zero divisor gives an infinite or NaN quotient, which
// boost::math::iround refuses with rounding_error, as it does a result
// beyond the int32 range.
inline std::int32_t convert_frames(double frames, double to, double from) {
    dec26 v = dec26(frames) * dec26(to) / dec26(from);
    return boost::math::iround(v);
}

} // namespace tollary::timecode::detail
