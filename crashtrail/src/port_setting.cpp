#include "crashtrail/port_setting.hpp"

#include <string>

namespace tollary::crashtrail {

namespace {
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
} // namespace

std::optional<std::uint16_t> parse_crashtrail_server_port(std::string_view text) {
    while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    unsigned value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c - '0');
        if (value > 65535) return std::nullopt;
    }
    // Port 0 would make the companion listen where the client never looks.
    if (value == 0) return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

crashtrail_port_choice read_crashtrail_server_port(std::string_view text, kerrow::logger_base& logger) {
    if (auto port = parse_crashtrail_server_port(text)) return {*port, false};
    if (!text.empty() && logger.should_log(30))
        logger.write(30, "Invalid crashtrail_server_port configuration: " + std::string(text) + ".\n");
    if (logger.should_log(50))
        logger.write(50, "Fallback to default crashtrail_server_port: " +
                             std::to_string(default_crashtrail_server_port) + ".\n");
    return {default_crashtrail_server_port, true};
}

} // namespace tollary::crashtrail
