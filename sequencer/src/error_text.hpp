#pragma once

#include <exception>
#include <string>

namespace tollary::schedule {

// What an exception says, for a log line: its what(), or "unknown
// exception" for one that is no std::exception.
std::string error_text(std::exception_ptr const& error);

} // namespace tollary::schedule
