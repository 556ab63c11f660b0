#pragma once
// Addresses as the feed's log lines show them.

#include "kerrow/net/uri.hpp"

#include <string>
#include <string_view>

namespace tollary::plugin::quenby {

// The text of the address with the password of its user information (a
// STOMP passcode) shown as "<redacted>".
std::string address_for_log(std::string_view text);
std::string address_for_log(kerrow::net::uri const& address);

} // namespace tollary::plugin::quenby
