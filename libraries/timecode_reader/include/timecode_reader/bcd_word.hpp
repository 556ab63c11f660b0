#pragma once

#include <cstdint>
#include <string>

namespace tollary::plugin {

// A BCD timecode word: hours, minutes, seconds and frames as two BCD
// digits each, hours in the top byte. Each field is tens * 10 + units with
// all four bits of each digit taken as they are, so a digit above 9 gives
// a larger value that only the range checks see.
struct bcd_fields {
    int hours = 0;
    int minutes = 0;
    int seconds = 0;
    int frames = 0;
};

bcd_fields decode_bcd_word(std::uint32_t word) noexcept;
// Each field modulo 100, as two BCD digits.
std::uint32_t encode_bcd_word(bcd_fields const& f) noexcept;
// Eight lower-case hexadecimal digits, zero-padded ("12345619").
std::string bcd_word_text(std::uint32_t word);

// The word the virtual clock sends for a wall-clock instant (microseconds
// since 1970-01-01 00:00 UTC): the local time of day and the frame at
// 25 frames a second (nanoseconds within the second / 40 000 000).
std::uint32_t local_time_bcd_word(std::int64_t microseconds_since_epoch);

} // namespace tollary::plugin
