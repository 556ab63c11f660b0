#pragma once

// The timecode offset of a render engine: renderer time of day = (system
// UTC time of day + offset) modulo 24 hours, kept above -12 h and at most
// +12 h. The last polled offset lives on the renderer handler's entry as
//
//   stored_tc  (backing="transient": never persisted)
//     tc_offset  seconds with two decimals
//     timestamp  ISO 8601 UTC of the poll
//
// and is found anew by a query that the renderer actor answers
// (tc_offset_query.hpp). Everything here runs with the document lock held.

#include <cstdint>
#include <stdexcept>
#include <string>

#include "kerrow/time/time.hpp"
#include "trevo/node.hpp"

namespace tollary::plugin {

// Removes the child `stored_tc` of `handler` when it has one.
void clear_stored_tc_offset(trevo::node const& handler);

namespace plexo_util {

// The renderer's timecode answer cannot be used.
class query_timecode_error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// No usable stored offset; the two kinds below.
class tc_offset_exception : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
// None stored, or an expired one.
class invalid_stored_tc_offset : public tc_offset_exception {
public:
    using tc_offset_exception::tc_offset_exception;
};
// A stored text that does not parse.
class unexpected_format_stored_tc_offset : public tc_offset_exception {
public:
    using tc_offset_exception::tc_offset_exception;
};

struct stored_tc_offset {
    kerrow::timedelta offset;
    kerrow::time timestamp;
};

// Makes the three entries when missing (and marks `stored_tc` transient
// on every read); invalid_stored_tc_offset "Not found stored tc offset on
// <handler>" when either text is empty, unexpected_format_stored_tc_offset
// when one does not parse.
stored_tc_offset read_stored_tc_offset(trevo::node const& handler);
void write_stored_tc_offset(trevo::node const& handler, kerrow::timedelta offset, kerrow::time timestamp);

// [-]hh:mm:ss.mmm of the whole milliseconds; hours without upper limit.
std::string format_timedelta(kerrow::timedelta d);

// Brings a difference of times of day into (-12 h, +12 h].
std::int64_t wrap_tc_offset(std::int64_t nanoseconds);

// Nanoseconds since 00:00:00 UTC of the time's calendar day.
std::int64_t utc_time_of_day(kerrow::time t);

// The time of day in nanoseconds of the first "TC=hh:mm:ss:ff" in the
// answer, read at the frame rate; query_timecode_error for an empty answer,
// one that begins "ERROR" (the answer is the message), no such timecode,
// one the timecode library refuses, and 24 hours or more.
std::int64_t parse_tc_get_answer(std::string const& answer, double frame_rate);

} // namespace plexo_util
} // namespace tollary::plugin
