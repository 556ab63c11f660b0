#pragma once

#include <functional>
#include <optional>
#include <string>

#include "kerrow/log/logger.hpp"
#include "sequencer/moment.hpp"
#include "sequencer/timecode_clock_manager.hpp"
#include "timeline_error/timeline_error.hpp"

namespace tollary::plugin {

// Gives the current reading of one timecode clock, nothing while it does
// not run.
using clock_reader = std::function<std::optional<schedule::timecode_clock_manager::reading>()>;

// `base` moved by the offset `text`, tried in this order:
// - "h:m:s.f" or "h:m:s,f": decimal seconds (nanosecond resolution);
// - a time span of the base library (decimal seconds);
// - a frame timecode at the rate of the reader's clock, when the reader
//   gives a reading and `base` has a timecode on that clock; the result
//   carries only that clock's timecode;
// - a frame timecode at `frame_rate`.
// timeline_error "Invalid timecode format (<text>)" when no form fits or
// the offset leaves the range of moments. Progress at level 95.
schedule::moment moment_from_timecode(schedule::moment const& base, std::string const& text,
                                      clock_reader const& reader, float frame_rate,
                                      kerrow::logger_ptr const& logger);

} // namespace tollary::plugin
