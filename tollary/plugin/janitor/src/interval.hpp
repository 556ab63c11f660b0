#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

#include "kerrow/log/logger.hpp"

// Janitor intervals: up to four numbers separated by ":", hours, minutes,
// seconds and hundredths ("24:00:00:00" is a day), read like a timecode at
// 100 frames per second.

namespace timecode {

// "Parse error for input to class timecode:\n    input: TEXT\n    error: REASON"
class parse_error : public std::runtime_error {
public:
    parse_error(std::string const& input, std::string const& reason);
};

class range_check_error : public parse_error {
public:
    explicit range_check_error(std::string const& input) : parse_error(input, "Range check error") {}
};

} // namespace timecode

namespace janitor {

// Whole seconds of the interval text. Hundredths are dropped with a
// warning; a text that does not read, is out of range, or would need more
// than 2^31 - 1 hundredths gives a day, with a warning.
std::int64_t interval_seconds(std::string const& text, kerrow::logger_ptr const& logger);

} // namespace janitor
