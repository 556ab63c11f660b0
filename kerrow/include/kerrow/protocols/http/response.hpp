#pragma once

#include <string>

#include "kerrow/protocols/rfc822_headers.hpp"

namespace kerrow::protocols::http {

// A received answer: the parts of the status line as texts ("HTTP/1.1",
// "200", "OK"), the header fields and the body bytes.
struct response {
    std::string version;
    std::string status_code;
    std::string reason;
    rfc822_headers headers;
    std::string body;
};

} // namespace kerrow::protocols::http
