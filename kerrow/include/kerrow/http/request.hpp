#pragma once

// What lookups and resources read of one HTTP request.

#include "kerrow/http/method.hpp"
#include "kerrow/net/mime_type.hpp"
#include "kerrow/net/uri_reference.hpp"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace kerrow::http {

class request {
public:
    using query_map = std::multimap<std::string, std::string>;

    virtual ~request();
    virtual http::method method() = 0;
    // Scheme, authority and path prefix under which the client reaches the
    // server; the path ends in "/". Every absolute link is built on it.
    virtual net::URI base_uri() = 0;
    // The whole request URI under the base URI.
    virtual net::URI uri() = 0;
    virtual query_map const& query() = 0;
    // Empty when the request has none (or an unreadable one).
    virtual mime_type content_type() = 0;
    // The first field of that name (any case); "" when there is none.
    virtual std::string header(std::string const& name) = 0;
    virtual std::string remote_address() = 0;
    // The Accept field's ranges, most preferred first; empty without one.
    virtual std::vector<media_range> const& accept() = 0;
};

using request_ptr = std::shared_ptr<request>;

} // namespace kerrow::http
