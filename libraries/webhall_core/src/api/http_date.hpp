#pragma once

// The Date field of the server's answers: the current second as an HTTP
// date (IMF-fixdate, "Sun, 06 Nov 1994 08:49:37 GMT"), as every answer of
// an origin server with a clock carries it.

#include <ctime>
#include <string_view>

namespace tollary::plugin::webhall::api {

// The text of `t`, always 29 characters (English names, whatever the locale).
std::string_view http_date(std::time_t t, char (&buffer)[30]);

// The text of now (NUL-ended), made again at most once a second on each
// thread; valid on the calling thread until its next call.
char const* http_date_now();

} // namespace tollary::plugin::webhall::api
