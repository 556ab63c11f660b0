#pragma once

// The take and read line protocol, without its connection: bytes cut into
// lines, a line read as COMMAND ID [TIMECODE FRAMERATE], and the command
// aliases of automation systems.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "timecode/location.hpp"

namespace tollary::plugin::cuewatch_protocol {

// Lines ended by a line feed, trailing carriage returns removed. A line
// that grows past max_line bytes without its line feed is reported once
// and dropped up to that line feed, so a peer that never ends a line
// holds at most max_line bytes here.
class line_splitter {
public:
    static constexpr std::size_t max_line = 64 * 1024;

    struct event {
        enum kind_type { line, too_long };
        kind_type kind = line;
        std::string text; // the line (kind line)
    };

    // The events of these bytes, in order, appended to `out`.
    void feed(std::string_view bytes, std::vector<event>& out);
    // Bytes of an unfinished line held now.
    std::size_t pending() const noexcept { return partial_.size(); }

private:
    std::string partial_;
    bool dropping_ = false;
};

// The line with its trailing carriage returns removed.
std::string_view strip_carriage_returns(std::string_view line);

// The fields between single blanks: two blanks in a row make an empty
// field, so does a blank at either end; the empty line is one empty field.
std::vector<std::string> split_fields(std::string_view line);

// "PROGRAM_START" and "PAGE_START" -> "take", "PROGRAM_STOP" and
// "PAGE_STOP" -> "out", "PROGRAM_LOAD" and "PAGE_LOAD" -> "read"
// (exactly, case-sensitively); any other word unchanged.
std::string translate_command(std::string const& word);

struct command_line {
    std::string id;
    std::string command; // as received
    bool has_timecode = false;
    std::uint32_t frame_rate = 0;
    timecode::location location{0, 25};
};

// A line read, or the message that rejects it.
struct parse_result {
    std::optional<command_line> line;
    std::string error;
};

// Two fields: COMMAND ID. Four: COMMAND ID TIMECODE FRAMERATE, FRAMERATE
// whole decimal digits of an unsigned 32-bit number above 0, TIMECODE any
// form the timecode library reads at that rate. The messages: "Received
// wrong syntax command, expected syntax is COMMAND ID [TIMECODE
// FRAMERATE]", "Invalid framerate in received command: " and the field,
// "Invalid timecode in received command: " and the library's reason
// (without its line end).
parse_result parse_command_line(std::string_view line);

} // namespace tollary::plugin::cuewatch_protocol
