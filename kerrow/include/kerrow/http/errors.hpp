#pragma once

// Failures that lookups and resources throw and the HTTP server answers
// with their status, reason and message.

#include "kerrow/protocols/http/http_error.hpp"

#include <string>

namespace kerrow::http {

// what(): code, blank, reason ("404 Not Found"); message(): the body.
class client_error : public http_error {
public:
    client_error(std::string code, std::string reason, std::string message);
    std::string const& code() const noexcept { return code_; }
    std::string const& reason() const noexcept { return reason_; }
    std::string const& message() const noexcept { return message_; }

private:
    std::string code_;
    std::string reason_;
    std::string message_;
};

// "500", "Internal Server Error".
class server_error : public client_error {
public:
    explicit server_error(std::string message);
};

class not_found_error : public client_error {
public:
    explicit not_found_error(std::string message);
};

class precondition_failed_error : public client_error {
public:
    explicit precondition_failed_error(std::string message);
};

} // namespace kerrow::http
