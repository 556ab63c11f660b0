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

// The number of characters of the UTF-8 text [begin, end); a byte that
// starts no well-formed sequence counts as one character.
std::size_t utf8_length(char const* begin, char const* end) noexcept;

// Writes one Latin-1 byte per character of [text, text_end) into
// [out_begin, out_end), at most until either is used up: a character above
// U+00FF and a malformed byte (one character, as utf8_length counts it)
// become `replacement`. Returns the end of what was written; a buffer of
// utf8_length bytes is filled exactly.
char* utf8_to_latin1(char const* text, char const* text_end, char* out_begin, char* out_end,
                     char replacement) noexcept;

} // namespace kerrow
