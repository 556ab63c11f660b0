#include "kerrow/protocols/framing.hpp"

namespace kerrow {

bool field_needs_count(std::string_view field) noexcept {
    if (field.empty()) return true;
    for (unsigned char c : field) {
        if (c < 0x21 || c > 0x7e || c == '{' || c == '}') return true;
    }
    return false;
}

void encode_chunk(std::string& out, std::string_view bytes) {
    out += '{';
    out += std::to_string(bytes.size());
    out += '}';
    out.append(bytes);
}

void encode_field(std::string& out, std::string_view field) {
    if (field_needs_count(field))
        encode_chunk(out, field);
    else
        out.append(field);
}

} // namespace kerrow
