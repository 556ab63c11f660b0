#include "kerrow/http/errors.hpp"

namespace kerrow::http {

client_error::client_error(std::string code, std::string reason, std::string message)
    : http_error(code + " " + reason), code_(std::move(code)), reason_(std::move(reason)),
      message_(std::move(message)) {}

server_error::server_error(std::string message)
    : client_error("500", "Internal Server Error", std::move(message)) {}

not_found_error::not_found_error(std::string message) : client_error("404", "Not Found", std::move(message)) {}

precondition_failed_error::precondition_failed_error(std::string message)
    : client_error("412", "Precondition Failed", std::move(message)) {}

} // namespace kerrow::http
