#pragma once

// The handler settings of a WebSocket bridge, read from their texts. The
// plug-in takes the texts from the handler's settings entry; everything
// about their meaning is here.

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string_view>

namespace tollary::plugin::pennork_websocket {

// A bad setting; the message is the text shown on the handler.
class configuration_error_exception : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The message type sent towards the browser.
enum class opcode_mode { binary = 0, text = 1 };

// `opcode`: no element means text; "text" and "binary" (exact case) pick the
// mode; any other text, the empty one included, throws
// configuration_error_exception "Invalid opcode '<text>'".
opcode_mode read_opcode_setting(std::optional<std::string_view> text);

// One integer setting: the empty text gives `default_value`, and throws
// configuration_error_exception "Missing port configuration" when that is 0.
// Any other text must be a whole decimal number with an optional sign that
// fits 32 bits; otherwise boost::bad_lexical_cast is thrown (no runtime
// error: it is meant to pass the plug-in's factory).
std::int64_t read_port_setting(std::string_view text, std::int64_t default_value);

struct port_settings {
    std::uint16_t local_port = 0; // the service on 127.0.0.1
    std::uint16_t port = 0;       // the WebSocket listener; 0 lets the system choose
};

// `local_port` (required) and `port` (default: local_port + 1). Values that
// are no port are refused rather than narrowed: local_port must lie in
// 1-65535 and port in 0-65535, else configuration_error_exception
// "Port out of range: <value>".
port_settings resolve_port_settings(std::string_view local_port_text, std::string_view port_text);

} // namespace tollary::plugin::pennork_websocket
