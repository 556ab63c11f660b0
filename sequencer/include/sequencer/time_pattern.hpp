#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <utility>
#include <vector>

namespace tollary::schedule {

// A pattern text with the wrong number of fields or a value outside its
// field's range. Carries no message.
class time_pattern_error : public std::exception {};

// The allowed values of one calendar field: a wildcard, or the ranges
// (low, high, both inclusive) in the order written.
struct value_pattern {
    bool any = false;
    std::vector<std::pair<std::int32_t, std::int32_t>> ranges;
};

// time_pattern_error when an end of a range lies outside [low, high]; a
// wildcard always passes, and so do ranges whose ends run downwards.
void validate_values(value_pattern& values, int low, int high);

// A crontab-like pattern of recurring local-time instants. Spaces and
// colons separate the fields; their count decides what they are:
//   2  hours minutes                (seconds 0)
//   3  hours minutes seconds
//   5  minutes hours days months weekdays   (every second of the minute)
//   6  seconds minutes hours days months weekdays
// Fields not given are wildcards. A field is "*" or a comma list of "n"
// and "a-b" items; weekdays count from 0 for Sunday, and 7 is Sunday too.
// Day and weekday must both match.
struct time_pattern {
    // time_pattern_error on a wrong field count or an out-of-range value;
    // list items that do not start with a number are reported on standard
    // error and skipped.
    explicit time_pattern(std::string text);

    value_pattern seconds;
    value_pattern minutes;
    value_pattern hours;
    value_pattern days;
    value_pattern months;
    value_pattern weekdays;
};

// The searches take and give seconds since the epoch and work in the
// machine's local time zone: a wall-clock time that a daylight-saving
// change skips never matches, one that it repeats matches twice. Both parse
// the text on every call and answer 0 for a text that is not a pattern and
// for a pattern that the search cannot satisfy (reported on standard error
// as "Unable to resolve time pattern: ").

// The earliest matching second at or after t.
std::int64_t next_matching_time(std::string const& pattern, std::int64_t t);

// The latest matching second at or before t. When the seconds are a
// wildcard and t itself does not match, the answer is the second after the
// last matching one, the end of the matching minute.
std::int64_t previous_matching_time(std::string const& pattern, std::int64_t t);

} // namespace tollary::schedule
