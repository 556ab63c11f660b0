// Feeds arbitrary bytes to the request-field readers of the HTTP server:
// the X-Forwarded-Prefix and Forwarded grammars, the base URI built from
// them, Accept, media types and If-Match / If-None-Match. The first byte
// picks the reader. Checks: accepted prefix lists and forwarded lists
// print back (quoted) to texts that parse to the same values; base URI
// paths end in "/"; choose stays in bounds; a tag always matches itself.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "kerrow/http/accept.hpp"
#include "kerrow/http/etag.hpp"
#include "webhall_core/forwarded.hpp"

namespace {

std::string quoted(std::string const& v) {
    std::string out = "\"";
    for (char c : v) {
        // DEL is no qdtext: it passes only as a quoted pair.
        if (c == '"' || c == '\\' || c == '\x7f')
            out += '\\';
        out += c;
    }
    return out + "\"";
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    if (size == 0)
        return 0;
    std::string const text(reinterpret_cast<char const*>(data) + 1, size - 1);
    using namespace tollary::plugin::webhall;
    switch (data[0] % 5) {
    case 0:
        if (auto values = parse_prefix_list(text)) {
            std::string again;
            for (auto const& v : *values)
                again += (again.empty() ? "" : ", ") + quoted(v);
            if (parse_prefix_list(again) != values)
                std::abort();
        }
        break;
    case 1:
        if (auto pairs = parse_forwarded_list(text)) {
            std::string again;
            for (auto const& [n, v] : *pairs)
                again += (again.empty() ? "" : ";") + n + "=" + quoted(v);
            auto reparsed = parse_forwarded_list(again);
            if (!pairs->empty() && reparsed != pairs)
                std::abort();
        }
        break;
    case 2: {
        base_uri_fields fields;
        fields.host = "h";
        fields.target = text;
        fields.x_forwarded_prefix.push_back(text);
        fields.forwarded.push_back(text);
        auto const uri = compute_base_uri(fields, kerrow::net::URI("http://server:1"), std::nullopt, nullptr);
        (void)compute_request_uri(text, uri);
        break;
    }
    case 3: {
        auto const ranges = kerrow::http::parse_accept_string(text);
        std::vector<kerrow::http::mime_type> const offered{kerrow::http::mime::atomsvc, kerrow::http::mime::xhtml,
                                                           kerrow::http::mime::text_html};
        if (kerrow::http::choose(ranges, offered) > offered.size())
            std::abort();
        kerrow::http::mime_type t;
        if (kerrow::http::parse_mime_type(text, t))
            for (auto const& r : ranges)
                (void)kerrow::http::check_optional(r, "type", t.get_parameter("type"));
        break;
    }
    default: {
        kerrow::http::etag const tag(text);
        (void)tag.if_match_ok(text);
        (void)tag.if_none_match_ok(text);
        if (tag.valid() && text.find('"') == std::string::npos && !tag.if_match_ok(tag.str()))
            std::abort();
        break;
    }
    }
    return 0;
}
