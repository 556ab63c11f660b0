#pragma once

#include "kerrow/core/buffer_range.hpp"
#include "kerrow/protocols/rfc822_headers.hpp"

namespace kerrow::http {

// Splits a start line ("HTTP/1.1 404 Not Found", or "GET /x HTTP/1.1") into
// its first word, its second word and the rest (which may hold blanks and
// may be empty). A trailing CR LF is ignored. A line without the two words
// throws http_error.
void parse_start_line(buffer_range line, buffer_range& version, buffer_range& code, buffer_range& reason);

// Adds one header line ("Name: value", trailing CR LF ignored) to
// `headers`, the value without surrounding blanks. A line that starts with
// a blank or tab continues the value of the field before it. A line
// without ":" or with an empty name throws http_error.
void process_the_header_line(buffer_range line, protocols::rfc822_headers& headers);

} // namespace kerrow::http
