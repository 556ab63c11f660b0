#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kerrow {

// UTF-8 to UTF-16 code units. Characters above U+FFFF become surrogate
// pairs; a byte that does not start a well-formed UTF-8 sequence (a stray
// continuation byte, an overlong form, an encoded surrogate, a value above
// U+10FFFF, a cut sequence) becomes one U+FFFD and decoding goes on with
// the next byte.

// The number of code units utf8_to_utf16 writes for the text.
std::size_t utf8_size_as_utf16(std::string_view utf8) noexcept;

// Writes the code units to `out`, which has room for
// utf8_size_as_utf16(utf8) of them; returns the end of what was written.
char16_t* utf8_to_utf16(std::string_view utf8, char16_t* out) noexcept;

std::u16string utf8_to_utf16(std::string_view utf8);

} // namespace kerrow
