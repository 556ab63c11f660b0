#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/utf8_decode.hpp"
#include "kerrow/xml/escape.hpp"

// Character classes shared by the escaping functions, the writers and the
// base-64 filters.
namespace kerrow::xml::chars {

using utf8_decode::invalid;
using utf8_decode::next;

// The Char production of XML 1.0.
inline constexpr bool is_xml_char(std::uint32_t cp) noexcept {
    return cp == 0x9 || cp == 0xA || cp == 0xD || (cp >= 0x20 && cp <= 0xD7FF) || (cp >= 0xE000 && cp <= 0xFFFD) ||
           (cp >= 0x10000 && cp <= 0x10FFFF);
}

// True when XML can carry the text exactly (escaped where needed): valid
// UTF-8 of XML characters only.
bool representable(std::string_view text) noexcept;

bool is_name_start(std::uint32_t cp) noexcept;
bool is_name_char(std::uint32_t cp) noexcept;
// True for an XML 1.0 Name as Expat reads it (no namespace rules).
bool is_name(std::string_view name) noexcept;

// Text escaping as kerrow::xml_escape_text (and xml_escape_utf8_text with
// max_char): when the text needs any, `out` becomes the escaped text and
// the answer is true; otherwise `out` is left alone and the answer false.
bool escape_text_into(std::string& out, std::string_view text, std::uint32_t max_char);
// The same escaping written to `out`, which has room for
// escaped_size_bound(text.size()) bytes; answers the bytes written. Each
// input byte gives at most 8 ("&#65533;" for a byte that is not UTF-8).
std::size_t escape_text_to(char* out, std::string_view text, std::uint32_t max_char) noexcept;
inline constexpr std::size_t escaped_size_bound(std::size_t size) noexcept { return xml_escaped_size_bound(size); }
inline constexpr std::uint32_t no_char_limit = 0xFFFFFFFFu;

} // namespace kerrow::xml::chars
