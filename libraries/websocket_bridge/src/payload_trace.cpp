#include "websocket_bridge/payload_trace.hpp"

namespace tollary::plugin::pennork_websocket {

std::string escape_payload(std::string_view payload) {
    static char const digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(payload.size());
    for (char ch : payload) {
        auto byte = static_cast<unsigned char>(ch);
        switch (byte) {
        case 0x00: out += "\\0"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        default:
            if (byte >= 0x20 && byte < 0x7F) {
                out += ch;
            } else {
                out += "\\x";
                out += digits[byte >> 4];
                out += digits[byte & 0x0F];
            }
        }
    }
    return out;
}

} // namespace tollary::plugin::pennork_websocket
