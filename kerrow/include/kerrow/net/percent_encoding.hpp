#pragma once

#include <string>
#include <string_view>

namespace kerrow {

// Percent-encodes every byte but the unreserved characters of RFC 3986
// (letters, digits, "-", ".", "_", "~"); "/" and "%" are always encoded.
std::string pct_encode(std::string_view text);
// Percent-encodes only the bytes listed in `special`; all others stay.
std::string pct_encode(std::string_view text, std::string_view special);
// A path (a tree path, an entry name) as the path part of a URI: every
// byte that RFC 3986 does not allow in a segment as it stands (all but the
// unreserved characters, the sub-delimiters, ":" and "@") is encoded, "%"
// too; "/" stays the separator. pct_decode gives the path back.
std::string pct_encode_path(std::string_view path);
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
