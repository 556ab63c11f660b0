#pragma once

#include <stdexcept>
#include <string>

namespace kerrow::http {

// A malformed HTTP message or a refused request.
class http_error : public std::runtime_error {
public:
    explicit http_error(std::string const& message) : std::runtime_error(message) {}
};

} // namespace kerrow::http
