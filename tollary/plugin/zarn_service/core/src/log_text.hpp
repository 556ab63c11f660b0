#pragma once
// Addresses and documents as the feed's log lines show them.

#include "kerrow/net/uri.hpp"

#include <cstddef>
#include <string>
#include <string_view>

namespace tollary::plugin::quenby {

// The text of the address with the password of its user information (a
// STOMP passcode) shown as "<redacted>".
std::string address_for_log(std::string_view text);
std::string address_for_log(kerrow::net::uri const& address);

// A document named in a log line: its first `characters` UTF-8 characters
// (a character is never cut), "..." when more followed, and its length,
// as in "<feed>... (5120 bytes)"; a served document can be megabytes long.
std::string document_for_log(std::string_view text, std::size_t characters = 200);

} // namespace tollary::plugin::quenby
