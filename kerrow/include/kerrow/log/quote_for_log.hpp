#pragma once

#include <iosfwd>
#include <string>
#include <string_view>

namespace kerrow {

// Writes `value` quoted and escaped for a log line (NUL, tab, line feed,
// carriage return, quote and backslash with a backslash, other control and
// non-ASCII bytes as \xNN); values longer than 1000 bytes show their first
// and last 40 bytes and how many were left out.
void quote_for_log(std::ostream& out, std::string_view value);
// The same escapes, the whole value, without quotes.
void write_escaped_for_log(std::ostream& out, std::string_view value);
std::string quote_for_log(std::string_view value);

} // namespace kerrow
