#include "kerrow/core/utf8.hpp"

namespace kerrow {

namespace {

// The length of the well-formed sequence starting at text[i], or 0 when the
// byte there starts none (overlong, surrogate, above U+10FFFF, cut short).
std::size_t sequence_length(char const* text, std::size_t i, std::size_t n) noexcept {
    auto const b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) return 1;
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
        return 0;
    }
    if (n - i < length) return 0;
    auto const second = static_cast<unsigned char>(text[i + 1]);
    if (second < lo || second > hi) return 0;
    for (std::size_t k = 2; k < length; ++k) {
        auto const c = static_cast<unsigned char>(text[i + k]);
        if (c < 0x80 || c > 0xBF) return 0;
    }
    return length;
}

} // namespace

bool utf8_validate(std::string_view text) noexcept {
    for (std::size_t i = 0; i < text.size();) {
        std::size_t const length = sequence_length(text.data(), i, text.size());
        if (length == 0) return false;
        i += length;
    }
    return true;
}

std::size_t utf8_length(char const* begin, char const* end) noexcept {
    std::size_t const n = static_cast<std::size_t>(end - begin);
    std::size_t count = 0;
    for (std::size_t i = 0; i < n; ++count) {
        std::size_t const length = sequence_length(begin, i, n);
        i += length == 0 ? 1 : length;
    }
    return count;
}

char* utf8_to_latin1(char const* text, char const* text_end, char* out_begin, char* out_end,
                     char replacement) noexcept {
    std::size_t const n = static_cast<std::size_t>(text_end - text);
    char* out = out_begin;
    for (std::size_t i = 0; i < n && out != out_end;) {
        auto const b = static_cast<unsigned char>(text[i]);
        std::size_t const length = sequence_length(text, i, n);
        if (length == 1) {
            *out++ = static_cast<char>(b);
        } else if (length == 2) {
            unsigned const code = ((b & 0x1Fu) << 6) | (static_cast<unsigned char>(text[i + 1]) & 0x3Fu);
            *out++ = code <= 0xFF ? static_cast<char>(code) : replacement;
        } else {
            *out++ = replacement; // above U+00FF, or a malformed byte standing alone
        }
        i += length == 0 ? 1 : length;
    }
    return out;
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
