#include "kerrow/xml/escape.hpp"

#include "kerrow/xml/xml_ostream.hpp"
#include "xml/xml_chars.hpp"

#include <libxml/chvalid.h>

#include <array>
#include <bit>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <limits>

namespace kerrow {

namespace {

// Per byte: 1 outside printable ASCII (0x20 to 0x7F), 2 for the markup
// characters & < > ", 0 for the rest.
constexpr struct byte_classes {
    unsigned char of[256] = {};
    constexpr byte_classes() {
        for (int b = 0; b < 256; ++b) of[b] = (b < 0x20 || b >= 0x80) ? 1 : 0;
        of[static_cast<unsigned char>('&')] = 2;
        of[static_cast<unsigned char>('<')] = 2;
        of[static_cast<unsigned char>('>')] = 2;
        of[static_cast<unsigned char>('"')] = 2;
    }
} classes;

constexpr std::uint64_t ones = 0x0101010101010101ULL;
constexpr std::uint64_t highs = 0x8080808080808080ULL;

// High bit of each byte of `w` that is below `n` (n <= 128) or above 127,
// and of each byte equal to `c`. Borrows can mark bytes above a marked
// one, never below it: the lowest mark is exact.
constexpr std::uint64_t bytes_outside(std::uint64_t w, unsigned n) noexcept {
    return (w & highs) | ((w - ones * n) & ~w & highs);
}
constexpr std::uint64_t bytes_equal(std::uint64_t w, unsigned char c) noexcept {
    std::uint64_t const x = w ^ (ones * c);
    return (x - ones) & ~x & highs;
}

// Marks of the bytes of `w` that end a printable run (see printable_prefix).
constexpr std::uint64_t run_ends(std::uint64_t w, bool markup) noexcept {
    std::uint64_t m = bytes_outside(w, 0x20);
    // '"' (0x22) and '&' (0x26) differ in one bit, as do '<' (0x3C) and
    // '>' (0x3E): with that bit set, each pair is one byte value.
    if (markup) m |= bytes_equal(w | ones * 0x04, '&') | bytes_equal(w | ones * 0x02, '>');
    return m;
}

std::uint64_t load8(unsigned char const* p) noexcept {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    return w;
}

std::uint64_t load4(unsigned char const* p) noexcept {
    std::uint32_t w;
    std::memcpy(&w, p, 4);
    return w;
}

// Length of the leading run of printable ASCII; with `markup`, one that
// also holds none of & < > ". Eight bytes at a time on little-endian
// machines, where the lowest mark of a word is its first byte; the last
// bytes as one word that overlaps bytes already passed (they carry no mark),
// never reading outside the text.
[[gnu::always_inline]] inline std::size_t printable_prefix(std::string_view text, bool markup) noexcept {
    auto const* p = reinterpret_cast<unsigned char const*>(text.data());
    std::size_t const n = text.size();
    if constexpr (std::endian::native == std::endian::little) {
        if (n >= 8) {
            std::size_t i = 0;
            for (; n - i >= 8; i += 8)
                if (std::uint64_t m = run_ends(load8(p + i), markup))
                    return i + static_cast<std::size_t>(std::countr_zero(m)) / 8;
            if (i == n) return n;
            std::uint64_t const m = run_ends(load8(p + n - 8), markup);
            return m ? n - 8 + static_cast<std::size_t>(std::countr_zero(m)) / 8 : n;
        }
        if (n >= 4) {
            // Bytes 0-3 low, bytes n-4 .. n-1 high.
            std::uint64_t const m = run_ends(load4(p) | (load4(p + n - 4) << 32), markup);
            if (!m) return n;
            auto const k = static_cast<std::size_t>(std::countr_zero(m)) / 8;
            return k < 4 ? k : n - 8 + k;
        }
    }
    unsigned char const stop = markup ? 3 : 1; // classes of bytes that end the run
    std::size_t i = 0;
    while (i < n && !(classes.of[p[i]] & stop)) ++i;
    return i;
}

} // namespace

namespace xml::chars {

bool representable(std::string_view text) noexcept {
    for (std::size_t i = printable_prefix(text, false); i < text.size();) {
        auto b = static_cast<unsigned char>(text[i]);
        if (b >= 0x20 && b < 0x80) {
            ++i;
            continue;
        }
        if (!is_xml_char(next(text, i))) return false;
    }
    return true;
}

// XML 1.0 (fourth edition) letters and name characters: the tables Expat
// compiles in, which libxml2 exports.
static bool is_letter(std::uint32_t cp) noexcept {
    if (cp < 0x80) return (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z');
    return xmlIsBaseChar(cp) || xmlIsIdeographic(cp);
}

bool is_name_start(std::uint32_t cp) noexcept { return cp == '_' || cp == ':' || is_letter(cp); }

bool is_name_char(std::uint32_t cp) noexcept {
    if (cp < 0x80)
        return (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z') || (cp >= '0' && cp <= '9') || cp == '_' ||
               cp == ':' || cp == '.' || cp == '-';
    return is_letter(cp) || xmlIsDigit(cp) || xmlIsCombining(cp) || xmlIsExtender(cp);
}

namespace {
// By byte: 1 an ASCII name character, 2 one that may also start a name.
constexpr auto ascii_name_bytes = [] {
    std::array<unsigned char, 256> t{};
    for (int c = 0; c < 128; ++c) {
        bool const start = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':';
        bool const later = start || (c >= '0' && c <= '9') || c == '.' || c == '-';
        t[static_cast<std::size_t>(c)] = start ? 2 : later ? 1 : 0;
    }
    return t;
}();
} // namespace

bool is_name(std::string_view name) noexcept {
    if (name.empty()) return false;
    // Most names are ASCII (each attribute stored checks its name): a
    // table look a byte, without decoding.
    if (ascii_name_bytes[static_cast<unsigned char>(name[0])] == 2) {
        std::size_t k = 1;
        while (k < name.size() && ascii_name_bytes[static_cast<unsigned char>(name[k])] != 0) ++k;
        if (k == name.size()) return true;
    }
    std::size_t i = 0;
    if (!is_name_start(next(name, i))) return false;
    while (i < name.size())
        if (!is_name_char(next(name, i))) return false;
    return true;
}

} // namespace xml::chars

namespace {

using xml::chars::invalid;
using xml::chars::is_xml_char;
using xml::chars::next;

constexpr std::uint32_t no_limit = std::numeric_limits<std::uint32_t>::max();

// Position of the first character that escaping changes, or text.size().
std::size_t first_to_escape(std::string_view text, std::uint32_t max_char) noexcept {
    for (std::size_t i = max_char >= 0x7F ? printable_prefix(text, true) : 0; i < text.size();) {
        auto b = static_cast<unsigned char>(text[i]);
        if (b >= 0x20 && b < 0x80) {
            if (b == '&' || b == '<' || b == '>' || b == '"' || b > max_char) return i;
            ++i;
            continue;
        }
        std::size_t const start = i;
        std::uint32_t cp = next(text, i);
        if (cp < 0x20 || !is_xml_char(cp) || cp > max_char) return start;
    }
    return text.size();
}

bool needs_escaping(std::string_view text, std::uint32_t max_char) noexcept {
    return first_to_escape(text, max_char) < text.size();
}

// Where escaping writes: a growing string, or a buffer known to be large
// enough (escaped_size_bound).
struct string_sink {
    std::string& s;
    void put(char const* p, std::size_t n) { s.append(p, n); }
};
struct buffer_sink {
    char* to;
    void put(char const* p, std::size_t n) noexcept {
        xml::detail::copy_bytes(to, p, n);
        to += n;
    }
};

template <class Sink>
void put(Sink& out, std::string_view s) {
    out.put(s.data(), s.size());
}

template <class Sink>
void append_reference(Sink& out, std::uint32_t cp) {
    char buf[16] = {'&', '#'};
    char* end = std::to_chars(buf + 2, buf + sizeof buf - 1, cp).ptr;
    *end++ = ';';
    auto const n = static_cast<std::size_t>(end - buf);
    if (n > sizeof buf) __builtin_unreachable(); // tells the compiler, which warns otherwise
    out.put(buf, n);
}

// Appends the escaped form of text[from..] to `out`.
template <class Sink>
void escape_from(Sink& out, std::string_view text, std::size_t from, std::uint32_t max_char) {
    for (std::size_t i = from; i < text.size();) {
        // Printable ASCII that stays as it is goes over as one run.
        std::size_t run = i;
        if (max_char >= 0x7F) {
            run += printable_prefix(text.substr(i), true);
        } else {
            while (run < text.size()) {
                auto b = static_cast<unsigned char>(text[run]);
                if (b < 0x20 || b >= 0x80 || b == '&' || b == '<' || b == '>' || b == '"' || b > max_char) break;
                ++run;
            }
        }
        if (run > i) {
            out.put(text.data() + i, run - i);
            i = run;
            if (i == text.size()) break;
        }
        std::size_t start = i;
        std::uint32_t cp = next(text, i);
        switch (cp) {
        case '&': put(out, "&amp;"); continue;
        case '<': put(out, "&lt;"); continue;
        case '>': put(out, "&gt;"); continue;
        case '"': put(out, "&quot;"); continue;
        case '\t':
        case '\n':
        case '\r': append_reference(out, cp); continue;
        default: break;
        }
        if (cp == invalid || !is_xml_char(cp)) {
            cp = 0xFFFD;
            if (cp > max_char)
                append_reference(out, cp);
            else
                put(out, "\xEF\xBF\xBD");
        } else if (cp > max_char) {
            append_reference(out, cp);
        } else {
            put(out, text.substr(start, i - start));
        }
    }
}

void escape_from(std::string& out, std::string_view text, std::size_t from, std::uint32_t max_char) {
    string_sink sink{out};
    escape_from(sink, text, from, max_char);
}

std::string escape(std::string_view text, std::uint32_t max_char) {
    std::string out;
    out.reserve(text.size() + text.size() / 8 + 8);
    escape_from(out, text, 0, max_char);
    return out;
}

// Words for the printable ASCII characters that may not stand in a name.
char const* ascii_word(char c) noexcept {
    switch (c) {
    case ' ': return "_SPACE_";
    case '!': return "_EXCL_";
    case '"': return "_QUOT_";
    case '#': return "_HASH_";
    case '$': return "_DOLLAR_";
    case '%': return "_PERCENT_";
    case '&': return "_AMP_";
    case '\'': return "_APOS_";
    case '(': return "_LPAREN_";
    case ')': return "_RPAREN_";
    case '*': return "_STAR_";
    case '+': return "_PLUS_";
    case ',': return "_COMMA_";
    case '/': return "_SLASH_";
    case ';': return "_SEMICOLON_";
    case '<': return "_LT_";
    case '=': return "_EQUALS_";
    case '>': return "_GT_";
    case '?': return "_QUESTION_";
    case '@': return "_AT_";
    case '[': return "_LBRACKET_";
    case '\\': return "_BACKSLASH_";
    case ']': return "_RBRACKET_";
    case '^': return "_CARET_";
    case '`': return "_BACKTICK_";
    case '{': return "_LBRACE_";
    case '|': return "_BAR_";
    case '}': return "_RBRACE_";
    case '~': return "_TILDE_";
    default: return nullptr;
    }
}

void append_hex_word(std::string& out, std::uint32_t value, int min_digits) {
    static char const digits[] = "0123456789ABCDEF";
    char buf[8];
    int n = 0;
    do {
        buf[n++] = digits[value & 0xF];
        value >>= 4;
    } while (value != 0 || n < min_digits);
    out += "_x";
    while (n > 0) out += buf[--n];
    out += '_';
}

std::string escape_name(std::string_view name) {
    if (xml::chars::is_name(name)) return std::string(name);
    if (name.empty()) return "_";
    std::string out;
    out.reserve(name.size() + 8);
    for (std::size_t i = 0; i < name.size();) {
        std::size_t start = i;
        std::uint32_t cp = next(name, i);
        std::string_view piece = name.substr(start, i - start);
        if (cp != invalid && (out.empty() ? xml::chars::is_name_start(cp) : xml::chars::is_name_char(cp))) {
            out.append(piece);
            continue;
        }
        if (out.empty() && cp != invalid && xml::chars::is_name_char(cp)) {
            // Valid inside a name but not at its start (digits, "-", "."):
            // kept readable behind an underscore.
            out += '_';
            out.append(piece);
            continue;
        }
        if (cp == invalid)
            append_hex_word(out, static_cast<unsigned char>(name[start]), 2);
        else if (char const* word = cp < 0x80 ? ascii_word(static_cast<char>(cp)) : nullptr)
            out += word;
        else
            append_hex_word(out, cp, 4);
    }
    return out;
}

} // namespace

bool needs_xml_escaping(std::string_view text) { return needs_escaping(text, no_limit); }

namespace xml::chars {
bool escape_text_into(std::string& out, std::string_view text, std::uint32_t max_char) {
    std::size_t const first = first_to_escape(text, max_char);
    if (first == text.size()) return false;
    out.clear();
    out.reserve(text.size() + text.size() / 8 + 8);
    out.append(text.data(), first);
    escape_from(out, text, first, max_char);
    return true;
}

std::size_t escape_text_to(char* out, std::string_view text, std::uint32_t max_char) noexcept {
    buffer_sink sink{out};
    escape_from(sink, text, 0, max_char);
    return static_cast<std::size_t>(sink.to - out);
}
} // namespace xml::chars

std::string xml_escape_text(std::string_view text) { return escape(text, no_limit); }

char* xml_escape_text_to(char* out, std::string_view text) noexcept {
    return out + xml::chars::escape_text_to(out, text, no_limit);
}

bool replace_non_xml_characters(std::string_view text, std::string& out) {
    if (xml::chars::representable(text)) return false;
    out.clear();
    out.reserve(text.size() + 8);
    for (std::size_t i = 0; i < text.size();) {
        std::size_t const start = i;
        std::uint32_t const cp = next(text, i);
        if (cp != invalid && is_xml_char(cp))
            out.append(text.data() + start, i - start);
        else
            out += "\xEF\xBF\xBD";
    }
    return true;
}

bool needs_xml_utf8_escaping(std::string_view text, unsigned max_char) { return needs_escaping(text, max_char); }

std::string xml_escape_utf8_text(std::string_view text, unsigned max_char) { return escape(text, max_char); }

std::string xml_escape_non_valid_element_characters_with_special_words(std::string_view name) {
    return escape_name(name);
}

std::string xml_escape_non_valid_attribute_characters_with_special_words(std::string_view name) {
    return escape_name(name);
}

bool is_valid_xml_name(std::string_view name) noexcept { return xml::chars::is_name(name); }

} // namespace kerrow
