#include "twiglet/parlex_message_filter.hpp"

#include <algorithm>

namespace tollary::plugin::parlex {

namespace {

bool continuation(unsigned char c) noexcept { return c >= 0x80 && c <= 0xBF; }

// Length of the valid character starting at `at`, 0 when none is there
// (invalid, overlong, a surrogate, beyond U+10FFFF, or cut off).
std::size_t character_at(std::string_view s, std::size_t at) noexcept {
    auto const b = [&](std::size_t i) { return static_cast<unsigned char>(s[at + i]); };
    unsigned char const lead = b(0);
    std::size_t const left = s.size() - at;
    if (lead <= 0x7F) return 1;
    if (lead >= 0xC2 && lead <= 0xDF) return left >= 2 && continuation(b(1)) ? 2 : 0;
    if (lead >= 0xE0 && lead <= 0xEF) {
        if (left < 3 || !continuation(b(1)) || !continuation(b(2))) return 0;
        if (lead == 0xE0 && b(1) < 0xA0) return 0; // overlong
        if (lead == 0xED && b(1) > 0x9F) return 0; // surrogate
        return 3;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        if (left < 4 || !continuation(b(1)) || !continuation(b(2)) || !continuation(b(3))) return 0;
        if (lead == 0xF0 && b(1) < 0x90) return 0; // overlong
        if (lead == 0xF4 && b(1) > 0x8F) return 0; // beyond U+10FFFF
        return 4;
    }
    return 0;
}

} // namespace

std::size_t complete_utf8_prefix(std::string_view bytes) noexcept {
    std::size_t const n = bytes.size();
    std::size_t const lowest = n > 4 ? n - 4 : 0;
    for (std::size_t at = n; at-- > lowest;) {
        if (std::size_t const len = character_at(bytes, at)) return at + len;
    }
    // Nothing decodes near the end: the bytes before the last three cannot
    // belong to a character that is still to be completed.
    return n > 3 ? n - 3 : 0;
}

} // namespace tollary::plugin::parlex
