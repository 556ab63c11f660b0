#pragma once

// The reverse-proxy fields that set the scheme, authority and path prefix
// of a request's links, and the request URI built on them.
//
// prefix-list    = value *( OWS "," OWS value )
// forwarded-list = forwarded-element *( OWS "," OWS forwarded-element )
// forwarded-element = [ token "=" value ] *( ";" [ token "=" value ] )
// value = token / quoted-string (RFC 7230 3.2.6); no blanks around "=" and ";".

#include "kerrow/log/logger.hpp"
#include "kerrow/net/uri_reference.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tollary::plugin::webhall {

// The values, or nothing when the whole text is no prefix-list.
std::optional<std::vector<std::string>> parse_prefix_list(std::string_view text);
// The pairs in order, or nothing when the whole text is no forwarded-list.
std::optional<std::vector<std::pair<std::string, std::string>>> parse_forwarded_list(std::string_view text);

// What the base URI is made of; each list in the order received.
struct base_uri_fields {
    std::optional<std::string> host;
    std::string target;
    std::optional<std::string> x_forwarded_proto; // the first field
    std::optional<std::string> x_forwarded_host;  // the first field
    std::vector<std::string> x_forwarded_prefix;  // every field
    std::vector<std::string> forwarded;           // every field
};

// Scheme, authority and path prefix (ending in "/") of a request. Fields
// that fail their grammar are skipped with a level-20 line.
kerrow::net::URI compute_base_uri(base_uri_fields const& fields, kerrow::net::URI const& server_uri,
                                  std::optional<kerrow::net::URI> const& rewrite_uri,
                                  kerrow::logger_ptr const& logger);

// The request target under the base URI; runs of "/" become one.
kerrow::net::URI compute_request_uri(std::string const& target, kerrow::net::URI const& base_uri);

// A request target: an origin-form target ("/a//b?q") is all path and
// query, even when it begins with "//"; others are read as URIs.
kerrow::net::URI parse_target(std::string_view target);

// Joins two path parts with exactly one "/" between them.
std::string join_path(std::string_view left, std::string_view right);

} // namespace tollary::plugin::webhall
