/*
 * Checks and takes apart dotted names, maps two character set names to ids whatever their case,
 * and hides passwords in PostgreSQL URIs. The functions share no state and report bad or unknown
 * input through false or an empty string, not by throwing.
 */
#include "dbdrv/names.hpp"

#include <cctype>

namespace dbdrv {

bool is_identifier(std::string_view name) noexcept {
    if (name.empty()) return false;
    // True at the start and after each dot, so "a.b" passes while ".a", "a..b" and "a." fail.
    bool part_empty = true;
    for (char c : name) {
        if (c == '.') {
            if (part_empty) return false;
            part_empty = true;
            continue;
        }
        unsigned char const u = static_cast<unsigned char>(c);
        // isalnum depends on the locale and may accept bytes from 0x80 up, hence the separate
        // ASCII limit.
        if (!(std::isalnum(u) || c == '_' || c == '$' || c == '#') || u >= 0x80) return false;
        part_empty = false;
    }
    return !part_empty;
}

std::string last_part(std::string_view name) {
    auto const dot = name.rfind('.');
    return std::string(dot == std::string_view::npos ? name : name.substr(dot + 1));
}

std::string charset_id(std::string_view name) {
    std::string upper;
    for (char c : name) upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (upper == "AL32UTF8") return "873";
    if (upper == "UTF8") return "871";
    return {};
}

std::string redacted(std::string const& tnsname) {
    for (std::string_view scheme : {"postgresql://", "postgres://"}) {
        if (tnsname.compare(0, scheme.size(), scheme) != 0) continue;
        std::string out = tnsname;
        std::size_t const start = scheme.size();
        std::size_t const end = out.find_first_of("/?", start);
        std::size_t const at = out.rfind('@', end == std::string::npos ? std::string::npos : end);
        if (at != std::string::npos && at >= start) {
            std::size_t const colon = out.find(':', start);
            if (colon != std::string::npos && colon < at) out = out.substr(0, colon + 1) + "<redacted>" + out.substr(at);
        }
        // A password among the URI's parameters.
        std::size_t const query = out.find('?');
        for (std::size_t p = query; p != std::string::npos && p < out.size();) {
            std::size_t const next = out.find('&', p + 1);
            std::string_view const item = std::string_view(out).substr(p + 1, next == std::string::npos ? std::string::npos : next - p - 1);
            if (item.substr(0, 9) == "password=") {
                // With p on the separator, the value starts 10 further on; for "?password=abc" the
                // item has 12 characters and 3 are replaced. The view into the string is stale
                // afterwards, so the next separator is searched for afresh.
                out.replace(p + 10, item.size() - 9, "<redacted>");
                p = out.find('&', p + 1);
            } else {
                p = next;
            }
        }
        return out;
    }
    return tnsname;
}

} // namespace dbdrv
