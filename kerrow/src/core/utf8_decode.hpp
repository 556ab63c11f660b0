#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

// Decoding one UTF-8 sequence at a time, for the UTF-16 conversions here and
// the XML character classes above core.
namespace kerrow::utf8_decode {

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

} // namespace kerrow::utf8_decode
