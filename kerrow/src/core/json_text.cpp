/*
 * Escapes text for the inside of a JSON string, with well-formed UTF-8 as output whatever bytes
 * come in. Each round of the loop takes one character: an escape for quotes, backslashes and
 * control characters, a whole UTF-8 sequence copied as it is, or U+FFFD for a byte that starts
 * none. The surrounding quotes are left to the caller.
 */
#include "kerrow/core/json_text.hpp"

#include <cstdio>

namespace kerrow {

namespace {

// Length of the well-formed UTF-8 sequence at the start of `s`, 0 if none.
std::size_t utf8_sequence_length(std::string_view s) {
    auto const b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    // The size test comes first, so a sequence cut off by the end of s is refused without reading
    // past it.
    auto const continuation = [&](std::size_t k) { return k < s.size() && (b(k) & 0xC0) == 0x80; };
    // Needs a non-empty s, which the caller's loop condition ensures.
    unsigned char const lead = b(0);
    if (lead < 0x80) return 1;
    // C0 and C1 could only start overlong forms of ASCII, so two-byte leads begin at C2.
    if (lead >= 0xC2 && lead <= 0xDF) return continuation(1) ? 2 : 0;
    if (lead >= 0xE0 && lead <= 0xEF) {
        if (!continuation(1) || !continuation(2)) return 0;
        if (lead == 0xE0 && b(1) < 0xA0) return 0; // overlong
        if (lead == 0xED && b(1) > 0x9F) return 0; // surrogates
        return 3;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        if (!continuation(1) || !continuation(2) || !continuation(3)) return 0;
        if (lead == 0xF0 && b(1) < 0x90) return 0; // overlong
        if (lead == 0xF4 && b(1) > 0x8F) return 0; // beyond U+10FFFF
        return 4;
    }
    return 0;
}

} // namespace

std::string escape_json_text(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        unsigned char const c = static_cast<unsigned char>(text.front());
        std::size_t length = 1;
        switch (c) {
        case '\b':
            out += "\\b";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\r':
            out += "\\r";
            break;
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        default:
            if (c < 0x20) {
                char escape[8];
                std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(c));
                out += escape;
            } else if ((length = utf8_sequence_length(text)) == 0) {
                out += "\xEF\xBF\xBD"; // U+FFFD for one stray byte
                // Only one byte is skipped: E2 82 41 gives U+FFFD twice, then "A".
                length = 1;
            } else {
                out.append(text.substr(0, length));
            }
        }
        text.remove_prefix(length);
    }
    return out;
}

} // namespace kerrow
