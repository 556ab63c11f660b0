/*
 * Percent-encodes and decodes text byte by byte. The encoders share encode_all_but and differ only
 * in the test that says which bytes stay as they are; the decoder is lenient and copies a
 * malformed escape through.
 */
#include "kerrow/net/percent_encoding.hpp"

namespace kerrow {

namespace {

constexpr char hex_digits[] = "0123456789ABCDEF";

bool unreserved(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Sized in one pass and filled in a second: the texts of links and
// thumbnail requests of a feed are encoded per entry.
template <class Kept>
std::string encode_all_but(std::string_view text, Kept kept) {
    // An escaped byte takes three characters instead of one: "a b" needs 3 + 2 = 5 for "a%20b".
    // The test must answer alike in both passes, since the second writes through a bare pointer
    // into exactly this space.
    std::size_t size = text.size();
    for (char ch : text)
        if (!kept(static_cast<unsigned char>(ch))) size += 2;
    std::string out(size, '\0');
    char* to = out.data();
    for (char ch : text) {
        auto c = static_cast<unsigned char>(ch);
        if (kept(c)) {
            *to++ = ch;
        } else {
            *to++ = '%';
            *to++ = hex_digits[c >> 4];
            *to++ = hex_digits[c & 15];
        }
    }
    return out;
}

} // namespace

std::string pct_encode(std::string_view text) { return encode_all_but(text, unreserved); }

std::string pct_encode(std::string_view text, std::string_view special) {
    return encode_all_but(text, [special](unsigned char c) {
        return special.find(static_cast<char>(c)) == std::string_view::npos;
    });
}

std::string pct_encode_path(std::string_view path) {
    // The slash is kept, so a whole path can be passed. The percent sign is not: "a%20b" becomes
    // "a%2520b", so pass only paths that are not yet encoded.
    static constexpr std::string_view kept_in_segments = "!$&'()*+,;=:@/";
    return encode_all_but(path, [](unsigned char c) {
        return unreserved(c) || kept_in_segments.find(static_cast<char>(c)) != std::string_view::npos;
    });
}

std::string pct_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Two characters must follow the percent sign; a "%4" at the end is copied as it stands.
        // Decoding is a single pass: "%2541" gives "%41", not "A".
        if (text[i] == '%' && i + 2 < text.size()) {
            int hi = hex_value(text[i + 1]);
            int lo = hex_value(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out += static_cast<char>(hi * 16 + lo);
                i += 2;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

std::string url_escape(std::string_view text, std::string_view special) {
    // Alone in a path segment these two would mean the current and the parent directory.
    if (text == ".") return "%2E";
    if (text == "..") return "%2E%2E";
    std::string with_percent(special);
    // Escaping the percent sign too is what lets url_unescape give back the exact text.
    with_percent += '%';
    return pct_encode(text, with_percent);
}

std::string url_unescape(std::string_view text) { return pct_decode(text); }

} // namespace kerrow
