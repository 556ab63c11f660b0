#pragma once

// The end of a span given as a duration text: the schedule player's element
// durations and the carousel's entry durations are read by this one rule.

#include <string>

#include "sequencer/moment.hpp"

namespace tollary::plugin {

// `base` plus the span that `text` names, as a moment that carries the
// system time only (no timecode readings):
// - "h:m:s:f" (four integers, each separator any one non-blank character,
//   blanks before each part allowed, anything after f ignored): h hours,
//   m minutes, s seconds and f frames of 1/`frame_rate` second; a rate that
//   is not a finite number above 0 counts as 25;
// - any other text: the base library's duration ("30", "1.5").
// A text that neither form reads, or whose span would take the result out
// of the clock's range (or whose whole seconds leave 32 bits), writes
// "Unrecognized timecode string: <text>\n" to standard error and gives
// the base unchanged.
schedule::moment add_timecode_offset(schedule::moment const& base, std::string const& text, double frame_rate);

} // namespace tollary::plugin
