/*
 * Builds command text for MVCP by quoting arguments and joining them with single blanks.
 */
#include "mvcp/command_line.hpp"

namespace tollary::plugin::mvcp {

std::string quote_argument(std::string const& value) {
    // Quotes an empty value too, so it keeps its place: a, empty, b c becomes a "" "b c".
    bool const quote = value.empty() || value.find_first_of(" \t") != std::string::npos || value.front() == '"' ||
                       value.back() == '"';
    return quote ? "\"" + value + "\"" : value;
}

command_line_builder& command_line_builder::add_argument(std::string const& value) {
    if (first_)
        first_ = false;
    else
        text_ << ' ';
    text_ << quote_argument(value);
    return *this;
}

bool breaks_line(std::string const& line) noexcept {
    // The explicit length 3 keeps the NUL in the searched set; a plain literal would end at it.
    return line.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos;
}

} // namespace tollary::plugin::mvcp
