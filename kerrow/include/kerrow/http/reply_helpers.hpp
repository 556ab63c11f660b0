#pragma once

// Short answers. Each sets the status and, with a message, Content-Type
// "text/html" and the message as body.

#include "kerrow/http/method.hpp"
#include "kerrow/http/reply.hpp"

#include <string>

namespace kerrow::http {

// Status and Content-Type; the caller writes the body.
std::ostream& reply_start(reply& rep, int status, mime_type const& type);

void not_found(reply& rep, std::string const& message);
void bad_request(reply& rep, std::string const& message);
void forbidden(reply& rep, std::string const& message);
void internal_server_error(reply& rep, std::string const& message);
void not_implemented(reply& rep, std::string const& message);
void unsupported_media_type(reply& rep, std::string const& message);
// 204, no body.
void no_content(reply& rep);
// 405 with the Allow field.
void not_allowed(reply& rep, method_set methods);

} // namespace kerrow::http
