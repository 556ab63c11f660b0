/*
 * Encodes bytes as padded base-64 and decodes it back, skipping blanks and rejecting other
 * characters outside the alphabet. Validation and both decoders share decode(), which hands the
 * bytes of each finished group of four characters to a callback, so they accept the same text.
 */
#include "kerrow/core/base64.hpp"

#include <array>
#include <ostream>

namespace kerrow {

namespace {

constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Built at compile time: the 6-bit value for each character, -1 for those outside the alphabet.
constexpr std::array<signed char, 256> make_values() {
    std::array<signed char, 256> v{};
    for (auto& x : v) x = -1;
    for (int i = 0; i < 64; ++i) v[static_cast<unsigned char>(alphabet[i])] = static_cast<signed char>(i);
    return v;
}
constexpr auto values = make_values();

constexpr bool is_blank(char c) noexcept { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Decodes into `out` through `put`; returns false on the first fault.
template <class Put>
bool decode(std::string_view text, Put&& put) {
    unsigned group[4];
    int n = 0;
    int pad = 0;
    for (char c : text) {
        if (is_blank(c)) continue;
        if (pad > 0 && n == 0) return false; // anything after the padded group
        if (c == '=') {
            // The first two characters are needed for the first byte, so "=" can only stand third
            // or fourth.
            if (n < 2) return false;
            group[n++] = 0;
            ++pad;
        } else {
            if (pad > 0) return false; // a letter after "="
            signed char v = values[static_cast<unsigned char>(c)];
            if (v < 0) return false;
            group[n++] = static_cast<unsigned>(v);
        }
        if (n == 4) {
            // "TWE=" gives 19, 22, 4 and 0, so bits is 0x4D6100 and the first 3 - 1 = 2 bytes,
            // "Ma", are put.
            unsigned bits = (group[0] << 18) | (group[1] << 12) | (group[2] << 6) | group[3];
            char bytes[3] = {static_cast<char>(bits >> 16), static_cast<char>((bits >> 8) & 0xFF),
                             static_cast<char>(bits & 0xFF)};
            put(bytes, 3 - pad);
            n = 0;
        }
    }
    // An unfinished group fails; empty or all-blank text passes and yields no bytes.
    return n == 0;
}

} // namespace

std::string b64encode(std::string_view bytes) {
    std::string out;
    // Four characters per started group of three: 4 bytes need (4 + 2) / 3 * 4 = 8.
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        // Through unsigned char, since a negative char would spread its sign over the higher bits.
        unsigned bits = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                        static_cast<unsigned char>(bytes[i + 2]);
        out += alphabet[bits >> 18];
        out += alphabet[(bits >> 12) & 63];
        out += alphabet[(bits >> 6) & 63];
        out += alphabet[bits & 63];
    }
    // One byte left gives two letters and "==", two bytes give three letters and "=".
    if (std::size_t rest = bytes.size() - i; rest > 0) {
        unsigned bits = static_cast<unsigned char>(bytes[i]) << 16;
        if (rest == 2) bits |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        out += alphabet[bits >> 18];
        out += alphabet[(bits >> 12) & 63];
        out += rest == 2 ? alphabet[(bits >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

bool b64validate(std::string_view text) {
    return decode(text, [](char const*, int) {});
}

std::string b64decode(std::string_view text) {
    std::string out;
    out.reserve(text.size() / 4 * 3);
    if (!decode(text, [&](char const* bytes, int n) { out.append(bytes, static_cast<std::size_t>(n)); }))
        throw b64_error("not valid base-64 text");
    return out;
}

void b64decode(char const* chars, std::size_t count, std::ostream& out) {
    std::string_view text(chars, count);
    // A full pass before the first write, so faulty text throws with nothing sent to the stream.
    if (!b64validate(text)) throw b64_error("not valid base-64 text");
    decode(text, [&](char const* bytes, int n) { out.write(bytes, n); });
}

} // namespace kerrow
