#include "websocket_bridge/settings.hpp"

#include <boost/lexical_cast.hpp>

#include <string>

namespace tollary::plugin::pennork_websocket {

opcode_mode read_opcode_setting(std::optional<std::string_view> text) {
    if (!text)
        return opcode_mode::text;
    if (*text == "text")
        return opcode_mode::text;
    if (*text == "binary")
        return opcode_mode::binary;
    throw configuration_error_exception("Invalid opcode '" + std::string(*text) + "'");
}

std::int64_t read_port_setting(std::string_view text, std::int64_t default_value) {
    if (text.empty()) {
        if (default_value == 0)
            throw configuration_error_exception("Missing port configuration");
        return default_value;
    }
    return boost::lexical_cast<std::int32_t>(text.data(), text.size());
}

namespace {

std::uint16_t checked_port(std::int64_t value, std::int64_t lowest) {
    if (value < lowest || value > 65535)
        throw configuration_error_exception("Port out of range: " + std::to_string(value));
    return static_cast<std::uint16_t>(value);
}

} // namespace

port_settings resolve_port_settings(std::string_view local_port_text, std::string_view port_text) {
    std::int64_t local_port = read_port_setting(local_port_text, 0);
    std::int64_t port = read_port_setting(port_text, local_port + 1);
    port_settings result;
    result.local_port = checked_port(local_port, 1);
    result.port = checked_port(port, 0);
    return result;
}

} // namespace tollary::plugin::pennork_websocket
