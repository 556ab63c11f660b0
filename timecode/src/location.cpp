/*
 * Turns frame positions into timecode text and back, and does arithmetic between positions at
 * different rates. Text passes through a string stream that must get its rate from setframerate
 * before the frame is read or written. Arithmetic first converts the other operand's frames to
 * this location's rate, which the result keeps.
 */
#include "timecode/location.hpp"

#include <sstream>

#include "decimal.hpp"
#include "rate.hpp"
#include "timecode/errors.hpp"
#include "timecode/frame.hpp"

namespace tollary::timecode {

location::location(std::string const& text, double frequency) : position(0), frequency(frequency) {
    std::uint32_t rate = detail::text_framerate(frequency);
    std::istringstream is(text);
    setframerate(is, rate, false);
    frame f;
    is >> f;
    // Leftover text is refused through eof: "10" is read to the end, while "00:00:01:00 " stops
    // before the space.
    if (is.fail() || is.bad() || !is.eof()) throw failed_conversion();
    position = f;
}

std::string location::ndf_timecode() const { return timecode(false); }

std::string location::df_timecode() const { return timecode(true); }

std::string location::timecode(bool drop_frame) const {
    std::uint32_t rate = detail::text_framerate(frequency);
    std::ostringstream os;
    setframerate(os, rate, drop_frame);
    os << frame(position);
    if (!os) throw failed_conversion();
    return std::move(os).str();
}

duration location::operator-(location const& other) const {
    std::int32_t v = detail::convert_frames(other.position, frequency, other.frequency);
    // The unsigned subtraction wraps, so 0 - 1 gives 4294967295, which the cast turns into -1.
    return duration(static_cast<std::int32_t>(position - static_cast<std::uint32_t>(v)), frequency);
}

location& location::operator+=(duration const& d) {
    std::int32_t v = detail::convert_frames(d.get_diff(), frequency, d.get_frequency());
    position += static_cast<std::uint32_t>(v);
    return *this;
}

location location::operator+(duration const& d) const {
    location l(*this);
    l += d;
    return l;
}

bool location::operator<(location const& other) const noexcept {
    return other.position / other.frequency > position / frequency;
}

} // namespace tollary::timecode
