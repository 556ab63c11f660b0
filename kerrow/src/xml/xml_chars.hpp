#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "kerrow/xml/escape.hpp"

// Character classes shared by the escaping functions, the writers and the
// base-64 filters.
namespace kerrow::xml::chars {

inline constexpr std::uint32_t invalid = 0xFFFFFFFFu;

// Decodes the UTF-8 sequence at text[i]; advances i past it. A byte that
// does not start a well-formed sequence (overlong forms, surrogates, values
// above U+10FFFF, truncated sequences) gives `invalid` and advances by one.
inline std::uint32_t next(std::string_view text, std::size_t& i) noexcept {
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    unsigned char b0 = byte(i);
    if (b0 < 0x80) {
        ++i;
        return b0;
    }
    std::size_t n = text.size() - i;
    auto cont = [&](std::size_t k, unsigned lo, unsigned hi) {
        return k < n && byte(i + k) >= lo && byte(i + k) <= hi;
    };
    if (b0 >= 0xC2 && b0 <= 0xDF && cont(1, 0x80, 0xBF)) {
        std::uint32_t cp = ((b0 & 0x1Fu) << 6) | (byte(i + 1) & 0x3Fu);
        i += 2;
        return cp;
    }
    if (b0 >= 0xE0 && b0 <= 0xEF) {
        unsigned lo = b0 == 0xE0 ? 0xA0 : 0x80;
        unsigned hi = b0 == 0xED ? 0x9F : 0xBF;
        if (cont(1, lo, hi) && cont(2, 0x80, 0xBF)) {
            std::uint32_t cp = ((b0 & 0x0Fu) << 12) | ((byte(i + 1) & 0x3Fu) << 6) | (byte(i + 2) & 0x3Fu);
            i += 3;
            return cp;
        }
    }
    if (b0 >= 0xF0 && b0 <= 0xF4) {
        unsigned lo = b0 == 0xF0 ? 0x90 : 0x80;
        unsigned hi = b0 == 0xF4 ? 0x8F : 0xBF;
        if (cont(1, lo, hi) && cont(2, 0x80, 0xBF) && cont(3, 0x80, 0xBF)) {
            std::uint32_t cp = ((b0 & 0x07u) << 18) | ((byte(i + 1) & 0x3Fu) << 12) |
                               ((byte(i + 2) & 0x3Fu) << 6) | (byte(i + 3) & 0x3Fu);
            i += 4;
            return cp;
        }
    }
    ++i;
    return invalid;
}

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
