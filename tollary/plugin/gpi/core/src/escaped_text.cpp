#include "gpi/escaped_text.hpp"

namespace tollary::plugin {

void write_escaped_text(std::ostream& out, std::string_view text) { out << escaped_text(text); }

std::string escaped_text(std::string_view text) {
    static char const hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    for (char const ch : text) {
        auto const c = static_cast<unsigned char>(ch);
        switch (c) {
        case 0: out += "\\0"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        default:
            if (c >= 32 && c <= 126) {
                out += ch;
            } else {
                out += "\\x";
                out += hex[c >> 4];
                out += hex[c & 15];
            }
        }
    }
    return out;
}

} // namespace tollary::plugin
