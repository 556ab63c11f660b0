#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kerrow {

// True when `text` is well-formed UTF-8: no overlong forms, no surrogates,
// nothing above U+10FFFF, no sequence cut short.
bool utf8_validate(std::string_view text) noexcept;

// The number of bytes latin1_to_utf8 makes of `text`.
std::size_t latin1_size_as_utf8(std::string_view text) noexcept;

// Every byte of `text` read as a Latin-1 (ISO 8859-1) character, written
// as UTF-8.
std::string latin1_to_utf8(std::string_view text);

} // namespace kerrow
