#include "kerrow/core/utf8.hpp"

namespace kerrow {

bool utf8_validate(std::string_view text) noexcept {
    std::size_t i = 0;
    std::size_t const n = text.size();
    while (i < n) {
        auto const b = static_cast<unsigned char>(text[i]);
        if (b < 0x80) {
            ++i;
            continue;
        }
        std::size_t length;
        unsigned char lo = 0x80, hi = 0xBF; // range of the second byte
        if (b >= 0xC2 && b <= 0xDF) {
            length = 2;
        } else if (b >= 0xE0 && b <= 0xEF) {
            length = 3;
            if (b == 0xE0) lo = 0xA0;      // overlong
            if (b == 0xED) hi = 0x9F;      // surrogates
        } else if (b >= 0xF0 && b <= 0xF4) {
            length = 4;
            if (b == 0xF0) lo = 0x90;      // overlong
            if (b == 0xF4) hi = 0x8F;      // above U+10FFFF
        } else {
            return false;
        }
        if (n - i < length) return false;
        auto const second = static_cast<unsigned char>(text[i + 1]);
        if (second < lo || second > hi) return false;
        for (std::size_t k = 2; k < length; ++k) {
            auto const c = static_cast<unsigned char>(text[i + k]);
            if (c < 0x80 || c > 0xBF) return false;
        }
        i += length;
    }
    return true;
}

std::size_t latin1_size_as_utf8(std::string_view text) noexcept {
    std::size_t size = text.size();
    for (char c : text)
        if (static_cast<unsigned char>(c) >= 0x80) ++size;
    return size;
}

std::string latin1_to_utf8(std::string_view text) {
    std::string out;
    out.reserve(latin1_size_as_utf8(text));
    for (char c : text) {
        auto const b = static_cast<unsigned char>(c);
        if (b < 0x80) {
            out += c;
        } else {
            out += static_cast<char>(0xC0 | (b >> 6));
            out += static_cast<char>(0x80 | (b & 0x3F));
        }
    }
    return out;
}

} // namespace kerrow
