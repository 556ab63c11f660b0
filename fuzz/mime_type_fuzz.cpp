// Feeds arbitrary bytes to the media-type parser (Content-Type and Accept
// texts of HTTP clients). Checks that a parsed type prints as a text that
// parses back to the same type, that type and subtype are never empty and
// that media ranges over it match without failing. Also feeds the JSON
// text escape and checks that its output holds no raw control byte.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "kerrow/core/json_text.hpp"
#include "kerrow/net/mime_type.hpp"

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    std::string_view const text(reinterpret_cast<char const*>(data), size);

    kerrow::http::mime_type t;
    if (kerrow::http::parse_mime_type(text, t)) {
        if (t.type().empty() || t.subtype().empty()) std::abort();
        std::string const printed = kerrow::http::to_string(t);
        kerrow::http::mime_type again;
        if (!kerrow::http::parse_mime_type(printed, again) || !(again == t)) std::abort();
        kerrow::http::media_range const exact(t.type(), t.subtype(), t.parameters());
        if (!exact.match(t)) std::abort();
        if (!kerrow::http::media_range(t.type(), "*").match(t)) std::abort();
        for (auto const& [name, value] : t.parameters())
            if (t.get_parameter(name) != value) std::abort();
    } else if (!t.empty()) {
        std::abort(); // a refused text leaves the value alone
    }

    std::string const escaped = kerrow::escape_json_text(text);
    for (char c : escaped)
        if (static_cast<unsigned char>(c) < 0x20) std::abort();
    return 0;
}
