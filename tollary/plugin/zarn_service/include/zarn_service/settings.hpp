#pragma once

// The settings of a zarn_service handler entry read at actor creation. Each
// is a child element of the entry read as text; reading a setting creates
// it with its default when missing (insecure_https excepted), and yes/no
// settings are "yes" exactly.

#include "kerrow/log/logger.hpp"
#include "trevo/node.hpp"

#include <optional>
#include <string>

namespace curl {
class multi;
}

namespace tollary::plugin::quenby {

// An unsigned decimal number (an optional "+" in front), the whole text and
// no more than 32 bits; nothing otherwise.
std::optional<unsigned> read_unsigned(std::string const& text);

// http/max_connections (default "1000") as the per-host connection limit,
// http/pipeline_length (default "1"; anything but 1 switches HTTP/1.1
// pipelining on with that length, which libcurl 7.88 no longer does: it
// ignores the option). A text that is no number is logged at level 20 and
// leaves libcurl's default. Throws curl::multi_exception when libcurl
// refuses an option.
void apply_http_settings(kerrow::logger_ptr const& logger, trevo::node const& http, curl::multi& multi);

// eviction_delay (default "360") in seconds; 0 when it is no number
// (logged: "eviction_delay is invalid. Disabling eviction.").
unsigned read_eviction_delay(kerrow::logger_ptr const& logger, trevo::node const& entry);

// insecure_https (never created) is exactly "yes".
bool read_insecure_https(trevo::node const& entry);

// delete (default "no") is exactly "yes".
bool read_delete_setting(trevo::node const& entry);

} // namespace tollary::plugin::quenby
