#pragma once

#include <string>
#include <string_view>

namespace kerrow {

// The text as the content of a JSON string (without the quotes):
// backspace, tab, line feed, form feed, carriage return, '"' and '\' get
// their short escapes, the other bytes below 0x20 become \u00XX and bytes
// that are not well-formed UTF-8 become U+FFFD, one per byte, so the result
// is valid JSON text whatever the input. Everything else, "/" included, is
// copied.
std::string escape_json_text(std::string_view text);

} // namespace kerrow
