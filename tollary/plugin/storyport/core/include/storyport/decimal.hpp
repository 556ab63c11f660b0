#pragma once

#include <charconv>
#include <cstdint>
#include <string>

namespace tollary::plugin::omnibus {

// An optional sign and decimal digits within 64 bits, blanks and line ends
// around them allowed (settings are often written on lines of their own).
inline bool parse_decimal(std::string const& text, std::int64_t& value) {
    std::size_t const b = text.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return false;
    std::size_t const e = text.find_last_not_of(" \t\r\n") + 1;
    char const* first = text.data() + b;
    char const* const last = text.data() + e;
    if (*first == '+') {
        ++first;
        if (first == last || *first < '0' || *first > '9') return false;
    }
    auto const [end, error] = std::from_chars(first, last, value);
    return error == std::errc() && end == last;
}

} // namespace tollary::plugin::omnibus
