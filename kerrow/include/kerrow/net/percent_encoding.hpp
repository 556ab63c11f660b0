#pragma once

#include <string>
#include <string_view>

namespace kerrow {

// Percent-encodes every byte but the unreserved characters of RFC 3986
// (letters, digits, "-", ".", "_", "~"); "/" and "%" are always encoded.
std::string pct_encode(std::string_view text);
// Percent-encodes only the bytes listed in `special`; all others stay.
std::string pct_encode(std::string_view text, std::string_view special);
// Inverse of pct_encode: "%" and two hex digits become that byte; a "%"
// without two hex digits stays as it is. "+" is not touched.
std::string pct_decode(std::string_view text);

} // namespace kerrow
