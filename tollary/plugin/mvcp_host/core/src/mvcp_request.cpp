/*
 * Ends a request without a server reply, giving its requester a status line in the form it
 * expects.
 */
#include "mvcp/mvcp_request.hpp"

namespace tollary::plugin::mvcp {

multi_line_sink::~multi_line_sink() = default;

void mvcp_request::fail(std::string const& status_line) const {
    if (line_by_line) {
        if (on_line) {
            on_line(status_line);
            // The end mark follows so that a line-by-line requester knows nothing more will come.
            on_line(reply_end_mark);
        }
    } else if (on_reply) {
        on_reply(status_line, {});
    }
}

} // namespace tollary::plugin::mvcp
