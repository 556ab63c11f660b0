#pragma once

// Time information of a newsroom event: the text the users typed for when
// a graphic comes in and, after a "-", when it goes out ("0:15-0:30",
// "00:01:10.12-00:01:20"). It is read through a list of masks made of the
// letters t (hours), m (minutes), s (seconds), f (frames) and the
// separators ":" and ".", and written as normalised timecodes
// ("hh:mm:ss:ff") and a take duration in seconds.

#include <string>

namespace tollary::plugin::shapewright {

struct decoded_time_info {
    std::string masks;    // the mask list as given
    std::string in;       // normalised, or empty
    std::string out;      // normalised, or empty
    std::string duration; // seconds, the default duration, or empty
};

// The mask used when none of the list fits a value.
inline constexpr char const* default_timecode_mask = "tt:mm:ss:ff";

// The value with one "0" in front when the mask's third character and the
// value's second are separators ("5:30" against "mm:ss" is "05:30").
std::string pad_to_mask(std::string const& mask, std::string const& value);
// The padded value has the mask's length and its separators where the
// mask has them.
bool matches_mask(std::string const& mask, std::string const& value);
// The first mask of the comma-separated list (empty pieces dropped, blanks
// kept) that matches; otherwise the default mask, after a line on the
// standard error stream.
std::string choose_mask(std::string const& masks, std::string const& value);
// "hh:mm:ss:ff" from the value read through the mask: the first digit of a
// field is its tens, every further one before the next separator its
// units. Empty when the value is shorter than the mask or does not fit it.
std::string normalise(std::string const& value, std::string const& mask);
// Out minus in in seconds (at most four significant digits) when both are
// given, the rate is above 0 and the difference is positive; otherwise the
// default duration.
std::string take_duration(std::string const& in, std::string const& out, std::string const& default_duration,
                          int frame_rate);
// The whole decoding: in before the first "-", out after it.
decoded_time_info decode_time_info(std::string const& text, std::string const& masks,
                                   std::string const& default_duration, int frame_rate);

} // namespace tollary::plugin::shapewright
