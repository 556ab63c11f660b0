#pragma once

#include "avpcl_boards/timecode_reader.hpp"
#include "kerrow/log/logger.hpp"
#include "timecode/location.hpp"

namespace tollary::plugin::avpcl {

// 24, 25 or 30 for the card's rate codes 36, 37, 48 and 176; else 0.
int frame_rate_of(std::uint32_t rate_code) noexcept;

// A timecode tuple as a location: the word's eight digits as text (a digit
// above 9 gives a character after "9"), at the tuple's rate; with drop
// frame ";" before the frames and the rate over 1.001. A word or rate
// (0) that gives no location logs "Bad value for timecode: 0x..." at
// level 20 and gives 00:00:00:00 at 25.
timecode::location location_of(timecode_tuple const& tuple, kerrow::logger_ptr const& logger);

// The card's last timecode as a location; 00:00:00:00 at 25 before the
// first one.
timecode::location read_clock_location(timecode_reader const& reader, kerrow::logger_ptr const& logger);

} // namespace tollary::plugin::avpcl
