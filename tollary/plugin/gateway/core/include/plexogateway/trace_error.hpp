#pragma once

#include <string>

namespace plexogateway {

// An error that is reported, not thrown: "ERROR: " and the text, then a
// line holding where the trace is defined, through the gateway logger's
// log_error (nothing when no logger service is registered).
void trace_error(std::string const& text);

} // namespace plexogateway
