#pragma once

// Time texts of elements and schedule requests made into engine moments,
// counted from a base moment: a decimal clock time (01:02:03.5), seconds,
// a timecode on the engine's timecode clock, a timecode at a default rate.

#include <functional>
#include <optional>
#include <string>

#include "element_library/errors.hpp"
#include "kerrow/log/logger.hpp"
#include "sequencer/moment.hpp"
#include "sequencer/timecode_clock_manager.hpp"

namespace tollary::plugin {

// The engine's timecode clock: nothing, or (clock id, current location).
using timecode_clock_accessor = std::function<std::optional<schedule::timecode_clock_manager::reading>()>;

// Tries the four readings in order and logs at 95 which one it used
// (after "TIMECODE <text>"); timeline_error "Invalid timecode format
// (<text>)" when none fits. A decimal field too large for its width throws
// boost::bad_lexical_cast.
schedule::moment parse_timecode_moment(schedule::moment const& base, std::string const& text,
                                       timecode_clock_accessor const& clock, float default_frame_rate,
                                       kerrow::logger_ptr const& logger);

// base + hours:minutes:seconds (32-bit unsigned sum) + the fraction as
// nanoseconds (digits after the ninth are dropped).
schedule::moment timecode_fields_to_moment(schedule::moment const& base, std::string const& hours,
                                           std::string const& minutes, std::string const& seconds,
                                           std::string const& fraction);

} // namespace tollary::plugin
