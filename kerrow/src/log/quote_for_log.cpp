/*
 * Turns arbitrary bytes into text that stays on one log line, by escaping control characters and
 * bytes that cannot be shown. write_escaped does the work for strings and streams alike, in a form
 * chosen by log_escape. quote_for_log adds double quotes, shortens long values and uses the
 * every_byte form.
 */
#include "kerrow/log/quote_for_log.hpp"

#include <ostream>
#include <sstream>

#include "kerrow/core/utf8.hpp"

namespace kerrow {

namespace {

constexpr std::size_t whole_value_limit = 1000;
constexpr std::size_t shown_edge = 40;

// The length of the sequence its lead byte announces, 0 for a byte that
// leads none.
std::size_t announced_length(unsigned char lead) {
    // C0 and C1 could start only overlong forms, and F5 upward lies past U+10FFFF, so they count
    // as no lead.
    if (lead >= 0xc2 && lead <= 0xdf) return 2;
    if (lead >= 0xe0 && lead <= 0xef) return 3;
    if (lead >= 0xf0 && lead <= 0xf4) return 4;
    return 0;
}

// Out needs just append(data, size), which std::string has and stream_out imitates.
template <class Out> void write_escaped(Out& out, std::string_view text, log_escape form) {
    static char const digits[] = "0123456789abcdef";
    auto hex = [&](unsigned char byte) {
        char const escape[4] = {'\\', 'x', digits[byte >> 4], digits[byte & 0xf]};
        out.append(escape, 4);
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        char const c = text[i];
        auto const byte = static_cast<unsigned char>(c);
        // The keys form has no short escape for tab or NUL, which become \x09 and \x00, and it
        // leaves double quotes as they are.
        if (form == log_escape::keys) {
            switch (byte) {
            case '\n': out.append("\\n", 2); continue;
            case '\r': out.append("\\r", 2); continue;
            case 0x1b: out.append("\\e", 2); continue;
            case '\\': out.append("\\\\", 2); continue;
            default: break;
            }
            if (byte < 32 || byte > 126)
                hex(byte);
            else
                out.append(&c, 1);
            continue;
        }
        switch (byte) {
        case 0: out.append("\\0", 2); continue;
        case '\t': out.append("\\t", 2); continue;
        case '\n': out.append("\\n", 2); continue;
        case '\r': out.append("\\r", 2); continue;
        default: break;
        }
        // Each byte outside printable ASCII is escaped alone, without regard to UTF-8: the bytes
        // C3 A9 become \xc3\xa9. This is why quote_for_log can cut a value at any byte. Quotes are
        // escaped because the text is placed between quotes.
        if (form == log_escape::every_byte) {
            if (c == '"' || c == '\\') {
                char const escape[2] = {'\\', c};
                out.append(escape, 2);
            } else if (byte < 32 || byte > 126) {
                hex(byte);
            } else {
                out.append(&c, 1);
            }
            continue;
        }
        // The remaining form keeps valid UTF-8 readable; quotes and backslashes pass unchanged.
        if (byte < 32 || byte == 127) {
            hex(byte);
            continue;
        }
        if (byte < 128) {
            out.append(&c, 1);
            continue;
        }
        std::size_t const length = announced_length(byte);
        // substr clips at the end of the text, so a truncated sequence shows as a size below
        // length.
        std::string_view const sequence = text.substr(i, length);
        // U+0080 to U+009F are C2 80 to C2 9F.
        bool const c1_control = byte == 0xc2 && sequence.size() == 2 && static_cast<unsigned char>(sequence[1]) < 0xa0;
        if (length == 0 || sequence.size() < length || !utf8_validate(sequence) || c1_control) {
            // Just this byte is escaped and the next one is judged afresh: U+0085, bytes C2 85,
            // becomes \xc2\x85 because 85 leads no sequence.
            hex(byte);
            continue;
        }
        out.append(sequence.data(), length);
        // The loop's own increment adds the last step.
        i += length - 1;
    }
}

// An ostream as the writer's target.
struct stream_out {
    std::ostream& out;
    void append(char const* data, std::size_t n) { out.write(data, static_cast<std::streamsize>(n)); }
};

} // namespace

void write_escaped_for_log(std::ostream& out, std::string_view value, log_escape form) {
    stream_out target{out};
    write_escaped(target, value, form);
}

std::string escaped_for_log(std::string_view value, log_escape form) {
    std::string out;
    out.reserve(value.size());
    write_escaped(out, value, form);
    return out;
}

void quote_for_log(std::ostream& out, std::string_view value) {
    stream_out target{out};
    out << '"';
    if (value.size() <= whole_value_limit) {
        write_escaped(target, value, log_escape::every_byte);
    } else {
        write_escaped(target, value.substr(0, shown_edge), log_escape::every_byte);
        // The quotes close and reopen around the count, which keeps it apart from the value. For
        // 1001 bytes it says 921, which is 1001 less two edges of 40.
        out << "\"..." << value.size() - 2 * shown_edge << " bytes...\"";
        write_escaped(target, value.substr(value.size() - shown_edge), log_escape::every_byte);
    }
    out << '"';
}

std::string quote_for_log(std::string_view value) {
    std::ostringstream out;
    quote_for_log(out, value);
    return out.str();
}

} // namespace kerrow
