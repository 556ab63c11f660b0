#pragma once

#include <string>

#include "kerrow/net/uri.hpp"
#include "kerrow/protocols/rfc822_headers.hpp"
#include "kerrow/time/time.hpp"

namespace kerrow::protocols::http {

// An HTTP request as clients hand it over: the method text, the address,
// extra header fields and the body bytes.
struct request {
    std::string method;
    net::uri uri;
    rfc822_headers headers;
    std::string body;
    // Connect and whole-transfer limit of this request alone; zero: the
    // client's own limit. With both set the shorter one applies.
    timedelta timeout;

    request() = default;
    request(std::string method_, net::uri uri_, rfc822_headers headers_ = {}, std::string body_ = {})
        : method(std::move(method_)), uri(std::move(uri_)), headers(std::move(headers_)), body(std::move(body_)) {}

    static request GET(net::uri u, rfc822_headers headers = {});
    static request HEAD(net::uri u, rfc822_headers headers = {});
    static request POST(net::uri u, rfc822_headers headers, std::string body);
    static request PUT(net::uri u, rfc822_headers headers, std::string body);
    static request DELETE_(net::uri u, rfc822_headers headers = {});
};

} // namespace kerrow::protocols::http
