/*
 * Splits an absolute URI into scheme, host, port and path, and joins them again. The split is
 * coarse: path keeps the query and fragment, and host keeps any user information and the brackets
 * of an IPv6 literal. A malformed port throws, but text without a valid scheme and "://" is taken
 * whole as a path.
 */
#include "kerrow/net/uri.hpp"

#include <ostream>

namespace kerrow::net {

namespace {

bool is_scheme(std::string_view s) {
    if (s.empty()) return false;
    auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    if (!alpha(s[0])) return false;
    for (char c : s)
        if (!alpha(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return false;
    return true;
}

[[noreturn]] void bad_port(std::string_view text) {
    throw invalid_port_number_exception("Invalid port number from " + std::string(text) + ".");
}

std::int32_t read_port(std::string_view digits, std::string_view text) {
    // Five digits at most keep the sum far from overflow; 99999 is then caught by the range check.
    // Leading zeros are accepted, so "00080" is 80. A colon with nothing after it is an error.
    if (digits.empty() || digits.size() > 5) bad_port(text);
    std::int32_t port = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') bad_port(text);
        port = port * 10 + (c - '0');
    }
    if (port > 65535) bad_port(text);
    return port;
}

} // namespace

uri::uri(std::string_view text) : uri(parse(text)) {}

uri uri::parse(std::string_view text) {
    uri u;
    auto sep = text.find("://");
    if (sep == std::string_view::npos || !is_scheme(text.substr(0, sep))) {
        u.path = std::string(text);
        return u;
    }
    u.scheme = std::string(text.substr(0, sep));
    std::string_view rest = text.substr(sep + 3);
    auto path_start = rest.find_first_of("/?#");
    std::string_view authority = rest.substr(0, path_start);
    if (path_start != std::string_view::npos) u.path = std::string(rest.substr(path_start));

    // The port colon comes after any user information and after the
    // closing bracket of an IPv6 literal.
    std::size_t host_start = authority.rfind('@');
    host_start = host_start == std::string_view::npos ? 0 : host_start + 1;
    std::size_t search_from = host_start;
    if (host_start < authority.size() && authority[host_start] == '[') {
        auto close = authority.find(']', host_start);
        // Without the closing bracket no port is looked for, and the whole authority becomes the
        // host.
        search_from = close == std::string_view::npos ? authority.size() : close;
    }
    auto colon = authority.find(':', search_from);
    if (colon == std::string_view::npos) {
        u.host = std::string(authority);
    } else {
        // Cut from the start of the authority, not from host_start: "u@[::1]:81" gives the host
        // "u@[::1]" and port 81.
        u.host = std::string(authority.substr(0, colon));
        u.port = read_port(authority.substr(colon + 1), text);
    }
    return u;
}

std::string uri::string() const {
    std::string text;
    // The 10 covers "://", the colon and five digits of port.
    text.reserve(scheme.size() + host.size() + path.size() + 10);
    if (!scheme.empty()) {
        text += scheme;
        text += "://";
    }
    text += host;
    // 0 stands for no port, so an explicit ":0" is not written back.
    if (port != 0) {
        text += ':';
        text += std::to_string(port);
    }
    text += path;
    return text;
}

std::string uri_to_string(uri const& u) { return u.string(); }

std::ostream& operator<<(std::ostream& out, uri const& u) { return out << u.string(); }

} // namespace kerrow::net
