#include "kerrow/net/percent_encoding.hpp"

namespace kerrow {

namespace {

constexpr char hex_digits[] = "0123456789ABCDEF";

void encode_byte(std::string& out, unsigned char c) {
    out += '%';
    out += hex_digits[c >> 4];
    out += hex_digits[c & 15];
}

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

} // namespace

std::string pct_encode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        auto c = static_cast<unsigned char>(ch);
        if (unreserved(c))
            out += ch;
        else
            encode_byte(out, c);
    }
    return out;
}

std::string pct_encode(std::string_view text, std::string_view special) {
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        if (special.find(ch) != std::string_view::npos)
            encode_byte(out, static_cast<unsigned char>(ch));
        else
            out += ch;
    }
    return out;
}

std::string pct_encode_path(std::string_view path) {
    static constexpr std::string_view kept_in_segments = "!$&'()*+,;=:@/";
    std::string out;
    out.reserve(path.size());
    for (char ch : path) {
        auto c = static_cast<unsigned char>(ch);
        if (unreserved(c) || kept_in_segments.find(ch) != std::string_view::npos)
            out += ch;
        else
            encode_byte(out, c);
    }
    return out;
}

std::string pct_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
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
    if (text == ".") return "%2E";
    if (text == "..") return "%2E%2E";
    std::string with_percent(special);
    with_percent += '%';
    return pct_encode(text, with_percent);
}

std::string url_unescape(std::string_view text) { return pct_decode(text); }

} // namespace kerrow
