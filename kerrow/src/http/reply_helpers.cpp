/*
 * Gives handlers one-call answers: a helper sets the status and, apart from no_content, an HTML
 * content type and a message as the body. text_reply carries the shared work and goes through
 * reply_start.
 */
#include "kerrow/http/reply_helpers.hpp"

#include "kerrow/http/accept.hpp"

namespace kerrow::http {

// Keep this order: HTTP sends status and headers ahead of the body, and the caller writes to the
// returned stream afterwards.
std::ostream& reply_start(reply& rep, int status, mime_type const& type) {
    rep.status(status);
    rep.content_type(type);
    return rep.body();
}

namespace {
void text_reply(reply& rep, int status, std::string const& message) {
    reply_start(rep, status, mime::text_html) << message;
}
} // namespace

void not_found(reply& rep, std::string const& message) { text_reply(rep, 404, message); }
void bad_request(reply& rep, std::string const& message) { text_reply(rep, 400, message); }
void forbidden(reply& rep, std::string const& message) { text_reply(rep, 403, message); }
void internal_server_error(reply& rep, std::string const& message) { text_reply(rep, 500, message); }
void not_implemented(reply& rep, std::string const& message) { text_reply(rep, 501, message); }
void unsupported_media_type(reply& rep, std::string const& message) { text_reply(rep, 415, message); }
void no_content(reply& rep) { rep.status(204); }
void not_allowed(reply& rep, method_set methods) {
    // Must be set before text_reply starts the body.
    rep.header("Allow", method_set_text(methods));
    text_reply(rep, 405, "Method not allowed");
}

} // namespace kerrow::http
