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

// One tree entry name from an outside id: the bytes in `special` and "%"
// are percent-encoded, and a name exactly "." or ".." gets its dots encoded,
// so the result never walks up or across the tree. url_unescape gives the
// id back.
std::string url_escape(std::string_view text, std::string_view special);
std::string url_unescape(std::string_view text);

} // namespace kerrow
