#pragma once

#include "kerrow/log/logger.hpp"

#include <cstdint>
#include <optional>
#include <string_view>

namespace tollary::crashtrail {

inline constexpr std::uint16_t default_crashtrail_server_port = 8596;

// The text of the crashtrail_server_port setting as a port: decimal digits
// after an optional '+', nothing in front, only white space after, a value
// from 1 to 65535. Anything else (0, a sign '-', out of range) is no port.
std::optional<std::uint16_t> parse_crashtrail_server_port(std::string_view text);

struct crashtrail_port_choice {
    std::uint16_t port = default_crashtrail_server_port;
    // The setting was missing or unusable: the caller writes the default
    // back into the document.
    bool fell_back = false;
};

// Reads the setting the way the launcher does: an unusable non-empty text is
// reported at level 30 ("Invalid crashtrail_server_port configuration: ..."),
// every fallback at level 50.
crashtrail_port_choice read_crashtrail_server_port(std::string_view text, kerrow::logger_base& logger);

} // namespace tollary::crashtrail
