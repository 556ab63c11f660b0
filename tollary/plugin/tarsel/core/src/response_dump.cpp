/*
 * Writes a response to a logger line by line, status first, then headers, then body, with the
 * values of credential and cookie headers replaced.
 */
#include "tarsel_core/response_dump.hpp"

#include "kerrow/protocols/rfc822_headers.hpp"

namespace tollary::plugin::dramsey3 {

namespace {

bool secret_header(std::string_view name) {
    for (std::string_view s : {"Authorization", "Proxy-Authorization", "Cookie", "Set-Cookie"})
        if (kerrow::protocols::header_name_equal(name, s)) return true;
    return false;
}

} // namespace

// A null logger is accepted and nothing is written. The level is asked again before each line, and
// a cookie header comes out as "Set-Cookie:<redacted>".
void log_response_dump(kerrow::logger_ptr const& logger, int level, kerrow::protocols::http::response const& r) {
    if (!logger) return;
    if (logger->should_log(level)) logger->stream(level) << r.status_code << " " << r.reason << "\n";
    for (auto const& field : r.headers)
        if (logger->should_log(level))
            logger->stream(level) << field.name << ":" << (secret_header(field.name) ? "<redacted>" : field.value)
                                  << "\n";
    if (logger->should_log(level)) logger->stream(level) << r.body << "\n";
}

} // namespace tollary::plugin::dramsey3
