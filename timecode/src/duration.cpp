/*
 * Turns a frame distance into nanoseconds in decimal arithmetic; 50 frames at 25 give 2000000000.
 */
#include "timecode/duration.hpp"

#include "decimal.hpp"

namespace tollary::timecode {

std::int64_t duration::as_nanoseconds() const {
    detail::dec9 v = detail::dec9(diff) * detail::dec9(1000000000) / detail::dec9(frequency);
    return boost::math::llround(v);
}

} // namespace tollary::timecode
