/*
 * Turns arbitrary strings into valid XML names and tests whether a string already is one. Text is
 * read as UTF-8 through decode, and each code point is checked against a strict character set in
 * first position and a wider one after it. escape returns a name unchanged if it passes either
 * whole-string check, and otherwise rebuilds it, copying allowed characters and replacing others
 * with words between underscores. The element and attribute entry points give the same result.
 */
#include "kerrow/xml/name_escape.hpp"

#include <cstdint>

namespace kerrow::xml {

namespace {

bool is_name_start_char(char32_t c) noexcept {
    return c == ':' || (c >= 'A' && c <= 'Z') || c == '_' || (c >= 'a' && c <= 'z') ||
           (c >= 0xC0 && c <= 0xD6) || (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0x2FF) ||
           (c >= 0x370 && c <= 0x37D) || (c >= 0x37F && c <= 0x1FFF) || (c >= 0x200C && c <= 0x200D) ||
           (c >= 0x2070 && c <= 0x218F) || (c >= 0x2C00 && c <= 0x2FEF) || (c >= 0x3001 && c <= 0xD7FF) ||
           (c >= 0xF900 && c <= 0xFDCF) || (c >= 0xFDF0 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0xEFFFF);
}

bool is_name_char(char32_t c) noexcept {
    return is_name_start_char(c) || c == '-' || c == '.' || (c >= '0' && c <= '9') || c == 0xB7 ||
           (c >= 0x300 && c <= 0x36F) || (c >= 0x203F && c <= 0x2040);
}

// Above 0x10FFFF, the highest value decode lets through, so it cannot be mistaken for a decoded
// character.
constexpr char32_t bad_sequence = 0xFFFFFFFF;

// Decodes one UTF-8 sequence at `pos`; returns bad_sequence (and consumes
// one byte) for anything that is not a well-formed shortest encoding.
char32_t decode(std::string_view s, std::size_t& pos) noexcept {
    // Needs pos < s.size(). The cast matters where char is signed: a byte from 0x80 up would be
    // negative and pass for ASCII below.
    auto b = static_cast<unsigned char>(s[pos]);
    if (b < 0x80) {
        ++pos;
        return b;
    }
    int extra;
    char32_t c;
    // 0xC0 and 0xC1 could only start overlong forms, so they are left out here and two-byte
    // sequences need no overlong check later.
    if (b >= 0xC2 && b <= 0xDF) {
        extra = 1;
        c = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
        extra = 2;
        c = b & 0x0F;
    } else if (b >= 0xF0 && b <= 0xF4) {
        extra = 3;
        c = b & 0x07;
    } else {
        ++pos;
        return bad_sequence;
    }
    if (pos + extra >= s.size()) { // cut short
        ++pos;
        return bad_sequence;
    }
    for (int i = 1; i <= extra; ++i) {
        auto cb = static_cast<unsigned char>(s[pos + i]);
        if ((cb & 0xC0) != 0x80) {
            ++pos;
            return bad_sequence;
        }
        // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC, and pos then
        // moves by three.
        c = (c << 6) | (cb & 0x3F);
    }
    bool overlong = (extra == 2 && c < 0x800) || (extra == 3 && c < 0x10000);
    if (overlong || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
        ++pos;
        return bad_sequence;
    }
    pos += extra + 1;
    return c;
}

void append_hex_word(std::string& out, std::uint32_t value) {
    static char const digits[] = "0123456789ABCDEF";
    char buf[8];
    int n = 0;
    // Digits come out lowest first and are written back in reverse. Running the body once before
    // the test gives zero a digit, "_x0_"; eight digits hold any 32-bit value.
    do {
        buf[n++] = digits[value & 0xF];
        value >>= 4;
    } while (value);
    out += "_x";
    while (n) out += buf[--n];
    out += '_';
}

bool is_plain_ascii_name(std::string_view s) noexcept {
    auto start = [](unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == ':'; };
    if (s.empty() || !start(static_cast<unsigned char>(s[0]))) return false;
    for (unsigned char c : s)
        if (!(start(c) || (c >= '0' && c <= '9') || c == '-' || c == '.')) return false;
    return true;
}

std::string escape(std::string const& name) {
    // A cheap ASCII test that spares common names the decoding; names with other letters are
    // settled by the full check below.
    if (is_plain_ascii_name(name)) return name;
    if (name.empty()) return "_EMPTY_";
    if (is_valid_xml_name(name)) return name;
    std::string out;
    out.reserve(name.size() + 8);
    std::size_t pos = 0;
    bool first = true;
    while (pos < name.size()) {
        std::size_t begin = pos;
        char32_t c = decode(name, pos);
        if (c == bad_sequence) {
            // One byte was consumed, so a broken sequence is written byte by byte: a lone E2 82
            // becomes "_xE2__x82_".
            append_hex_word(out, static_cast<unsigned char>(name[begin]));
        } else if (first ? is_name_start_char(c) : is_name_char(c)) {
            // Copies the original bytes, so the character needs no encoding back to UTF-8.
            out.append(name, begin, pos - begin);
        } else if (first && is_name_char(c)) {
            // Allowed later in a name but not at its start, so an underscore goes before it: "1a"
            // becomes "_1a".
            out += '_';
            out.append(name, begin, pos - begin);
        } else if (c == ' ') {
            out += "_SPACE_";
        } else if (c == '/') {
            out += "_SLASH_";
        } else {
            // The code point in hex, not its bytes: "a$b" becomes "a_x24_b".
            append_hex_word(out, c);
        }
        first = false;
    }
    return out;
}

} // namespace

bool is_valid_xml_name(std::string_view name) noexcept {
    if (name.empty()) return false;
    std::size_t pos = 0;
    bool first = true;
    while (pos < name.size()) {
        char32_t c = decode(name, pos);
        if (c == bad_sequence) return false;
        if (first ? !is_name_start_char(c) : !is_name_char(c)) return false;
        first = false;
    }
    return true;
}

std::string xml_escape_non_valid_element_characters_with_special_words(std::string const& name) {
    return escape(name);
}

std::string xml_escape_non_valid_attribute_characters_with_special_words(std::string const& name) {
    return escape(name);
}

} // namespace kerrow::xml
