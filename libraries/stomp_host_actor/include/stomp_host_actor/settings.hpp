#pragma once

// The number settings of the STOMP handler, read from their texts.

#include <cstdint>
#include <optional>
#include <string_view>

namespace tollary::plugin::stomp {

inline constexpr std::uint16_t default_port = 8581;
inline constexpr std::uint64_t default_max_queue_size = 64;

// The whole text as a decimal number of that width with an optional "+" or
// "-" (a minus wraps modulo 2^16 or 2^64: "-1" is 65535); nothing else, not
// even blanks. Empty text, other characters and values too wide for the
// width give nothing.
std::optional<std::uint16_t> parse_port_setting(std::string_view text);
std::optional<std::uint64_t> parse_max_queue_size_setting(std::string_view text);

} // namespace tollary::plugin::stomp
