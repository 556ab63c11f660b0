#pragma once

#include <cstdint>
#include <iosfwd>

namespace tollary::timecode {

// A frame count, written and read as timecode text by the stream operators
// below at the stream's frame rate (see setframerate).
struct frame {
    frame(std::uint32_t value = 0) noexcept : value(value) {}
    operator std::uint32_t() const noexcept { return value; }

    std::uint32_t value;
};

// Whole frames per second and drop-frame mode, applied to a stream with
// operator<< or operator>>.
class setframerate_manip {
public:
    setframerate_manip(std::uint32_t framerate, bool drop_frame) noexcept
        : framerate_(framerate), drop_frame_(drop_frame) {}

    std::uint32_t framerate() const noexcept { return framerate_; }
    bool drop_frame() const noexcept { return drop_frame_; }

private:
    std::uint32_t framerate_;
    bool drop_frame_;
};

setframerate_manip setframerate(std::uint32_t framerate, bool drop_frame) noexcept;

// Gives the stream a locale that remembers the rate and the drop-frame mode
// for frame text; a stream without one writes and reads at 25, non-drop.
std::ios_base& setframerate(std::ios_base& stream, std::uint32_t framerate, bool drop_frame);

} // namespace tollary::timecode

std::ostream& operator<<(std::ostream& os, tollary::timecode::setframerate_manip const& m);
std::istream& operator>>(std::istream& is, tollary::timecode::setframerate_manip const& m);

// hh:mm:ss:ff, or hh:mm:ss;ff in drop-frame mode. A stream whose rate is 0
// gets the fail state and nothing is written.
std::ostream& operator<<(std::ostream& os, tollary::timecode::frame f);

// Reads "s", "m:s", "h:m:s" or "h:m:s:f" (separators ':', ';' or '.'; ';' or
// '.' before the frames selects drop frame). On bad text the frame is 0 and
// the stream fails (invalid value) or fails and goes bad (no number).
std::istream& operator>>(std::istream& is, tollary::timecode::frame& f);

namespace tollary::timecode {
// The operators live in the global namespace; these make them found from
// any namespace through the argument types.
using ::operator<<;
using ::operator>>;
} // namespace tollary::timecode
