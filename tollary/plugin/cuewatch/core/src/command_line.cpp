/*
 * Turns received bytes into commands in two separate steps. The splitter keeps an unfinished line
 * between calls and puts out finished and overlong lines as events, in the order they came. The
 * parser keeps no state: it cuts one line at its blanks and gives back either a command or an
 * error text, also for a bad timecode, whose exception it catches. Command words are translated in
 * a step of their own, so a parsed command still carries the word as received.
 */
#include "cuewatch/command_line.hpp"

#include <algorithm>
#include <charconv>
#include <exception>

#include "timecode/conversions.hpp"
#include "timecode/errors.hpp"

namespace tollary::plugin::cuewatch_protocol {

namespace {

std::string without_line_ends(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

// Plain decimal digits that fit 32 bits unsigned; 0 is no frame rate (the
// timecode arithmetic divides by it).
std::optional<std::uint32_t> read_frame_rate(std::string const& text) {
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
    std::uint32_t value = 0;
    auto const [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value == 0) return std::nullopt;
    return value;
}

} // namespace

void line_splitter::feed(std::string_view bytes, std::vector<event>& out) {
    while (!bytes.empty()) {
        std::size_t const lf = bytes.find('\n');
        // Without a '\n' lf is npos and substr takes all that is left, so the piece joins partial_
        // and waits: "PAGE_ST" and then "ART 7\n" come out as one line.
        std::string_view const piece = bytes.substr(0, lf);
        if (!dropping_) {
            // Measured before appending, so partial_ never grows past max_line however long the
            // peer goes on without a line end. The event goes out once, when the limit is passed;
            // dropping_ then swallows the rest, across calls, up to the next '\n'.
            if (partial_.size() + piece.size() > max_line) {
                out.push_back({event::too_long, {}});
                partial_.clear();
                dropping_ = true;
            } else {
                partial_.append(piece);
            }
        }
        if (lf == std::string_view::npos) return;
        if (!dropping_) out.push_back({event::line, std::string(strip_carriage_returns(partial_))});
        partial_.clear();
        dropping_ = false;
        bytes.remove_prefix(lf + 1);
    }
}

std::string_view strip_carriage_returns(std::string_view line) {
    while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
}

std::vector<std::string> split_fields(std::string_view line) {
    std::vector<std::string> fields;
    for (;;) {
        std::size_t const blank = line.find(' ');
        fields.emplace_back(line.substr(0, blank));
        if (blank == std::string_view::npos) return fields;
        line.remove_prefix(blank + 1);
    }
}

// Compares exactly: a word in lower case, or one not listed, comes back unchanged.
std::string translate_command(std::string const& word) {
    if (word == "PROGRAM_START" || word == "PAGE_START") return "take";
    if (word == "PROGRAM_STOP" || word == "PAGE_STOP") return "out";
    if (word == "PROGRAM_LOAD" || word == "PAGE_LOAD") return "read";
    return word;
}

parse_result parse_command_line(std::string_view line) {
    std::vector<std::string> const fields = split_fields(line);
    parse_result result;
    // Two blanks, or one at an end, make an empty field: as wrong a field
    // count as a missing one, not an empty id, frame rate or timecode.
    bool const empty_field = std::any_of(fields.begin(), fields.end(), [](auto const& f) { return f.empty(); });
    if (fields.size() == 2 && !empty_field) {
        // The id is the second field: "PAGE_START 7" gives id "7" and command "PAGE_START". The
        // rate 0 and the location are fillers, not to be used while has_timecode is false.
        result.line = command_line{fields[1], fields[0], false, 0, timecode::location(0, 25)};
        return result;
    }
    if (fields.size() != 4 || empty_field) {
        result.error = "Received wrong syntax command, expected syntax is COMMAND ID [TIMECODE FRAMERATE]";
        return result;
    }
    std::optional<std::uint32_t> const rate = read_frame_rate(fields[3]);
    if (!rate) {
        result.error = "Invalid framerate in received command: " + fields[3];
        return result;
    }
    try {
        timecode::location const at = timecode::make_location(fields[2], static_cast<double>(*rate));
        result.line = command_line{fields[1], fields[0], true, *rate, at};
    } catch (std::exception const& e) {
        // make_location_bad_input, or the library's rounding error for a
        // position beyond its range.
        result.error = "Invalid timecode in received command: " + without_line_ends(e.what());
    }
    return result;
}

} // namespace tollary::plugin::cuewatch_protocol
