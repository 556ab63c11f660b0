#pragma once

#include <cstdint>
#include <iosfwd>
#include <stdexcept>
#include <string>
#include <string_view>

namespace kerrow::net {

// A URI text whose port is not a decimal number.
class invalid_port_number_exception : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The plain address value that HTTP requests are made of: scheme, host,
// path (which keeps the query and fragment) and port (0 when absent).
//
// Text form: scheme and "://" when the scheme is not empty, the host, ":"
// and the port when the port is not 0, then the path unchanged.
struct uri {
    std::string scheme;
    std::string host;
    std::string path;
    std::int32_t port = 0;

    uri() = default;
    uri(std::string scheme_, std::string host_, std::string path_, std::int32_t port_ = 0)
        : scheme(std::move(scheme_)), host(std::move(host_)), path(std::move(path_)), port(port_) {}
    // Same as parse().
    explicit uri(std::string_view text);

    // "scheme://host:port/path?query". Without "://" the whole text is a
    // path. The port follows the last ":" of the host part (not inside an
    // IPv6 literal in brackets, not inside user information before "@");
    // anything but 1 to 5 digits up to 65535 there throws
    // invalid_port_number_exception "Invalid port number from <text>.".
    static uri parse(std::string_view text);

    bool empty() const noexcept { return scheme.empty() && host.empty() && path.empty() && port == 0; }
    std::string string() const;

    friend bool operator==(uri const&, uri const&) = default;
};

std::string uri_to_string(uri const& u);
std::ostream& operator<<(std::ostream& out, uri const& u);

} // namespace kerrow::net
