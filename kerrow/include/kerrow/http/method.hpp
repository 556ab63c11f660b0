#pragma once

// Request methods as bits, so that a resource states the methods it allows
// as one set.

#include <string>
#include <string_view>

namespace kerrow::http {

enum method : unsigned {
    GET = 1,
    POST = 2,
    DELETE = 4,
    PUT = 8,
    TRACE = 16,
    OPTIONS = 32,
    CONNECT = 64,
    HEAD = 128,
    PATCH = 256,
    OTHER = 512,
};

using method_set = unsigned;

// The bit of a method name as received (exact case); OTHER for any other.
method method_from_text(std::string_view text) noexcept;
// The methods of a set as an Allow field value ("GET, HEAD").
std::string method_set_text(method_set methods);

} // namespace kerrow::http
