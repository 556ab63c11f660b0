#pragma once

// Reading the server's clip lines (CLS lines, CADD and CCHG events) into
// what the clip list in the tree shows: transfer state and duration.

#include <string>
#include <vector>

#include "kerrow/log/logger.hpp"

namespace tollary::plugin::mvcp {

using field_list = std::vector<std::string>;

// A clip line's fields: name, format, size, resident size, start, end,
// mark in, mark out, rate, last modification, clip type.
inline constexpr std::size_t clip_field_count = 11;
extern char const* const clip_entry_names[clip_field_count];

// Empty fields appended up to eleven.
void pad_clip_fields(field_list& fields);

// `status` and `progress` of a new clip entry from its size and resident
// size ("*" or a text that is no number: "transferring", "0"; the reason
// of a bad number in `error`).
struct transfer_state {
    std::string status = "on-server";
    std::string progress = "0";
    std::string error;
};
transfer_state transfer_state_of(std::string const& size, std::string const& resident_size);

// The clip's length (mark out or end minus mark in or start) as a timecode
// text, drop frame for the rate text "29.97"; empty when a field is "*" or
// unreadable (logged at level 95). The fields are padded.
std::string calculate_duration(field_list const& clip, kerrow::logger_ptr const& logger);

} // namespace tollary::plugin::mvcp
