#include "kerrow/log/quote_for_log.hpp"

#include <ostream>
#include <sstream>

namespace kerrow {

namespace {

constexpr std::size_t whole_value_limit = 1000;
constexpr std::size_t shown_edge = 40;

void write_escaped(std::ostream& out, std::string_view text) {
    static char const digits[] = "0123456789abcdef";
    for (char const c : text) {
        auto const byte = static_cast<unsigned char>(c);
        switch (byte) {
        case 0: out << "\\0"; break;
        case '\t': out << "\\t"; break;
        case '\n': out << "\\n"; break;
        case '\r': out << "\\r"; break;
        case '"': out << "\\\""; break;
        case '\\': out << "\\\\"; break;
        default:
            if (byte < 32 || byte > 126)
                out << "\\x" << digits[byte >> 4] << digits[byte & 0xf];
            else
                out << c;
        }
    }
}

} // namespace

void write_escaped_for_log(std::ostream& out, std::string_view value) { write_escaped(out, value); }

void quote_for_log(std::ostream& out, std::string_view value) {
    out << '"';
    if (value.size() <= whole_value_limit) {
        write_escaped(out, value);
    } else {
        write_escaped(out, value.substr(0, shown_edge));
        out << "\"..." << value.size() - 2 * shown_edge << " bytes...\"";
        write_escaped(out, value.substr(value.size() - shown_edge));
    }
    out << '"';
}

std::string quote_for_log(std::string_view value) {
    std::ostringstream out;
    quote_for_log(out, value);
    return out.str();
}

} // namespace kerrow
