#pragma once

#include <exception>
#include <string>

namespace kerrow {

// What `error` says: its what(), or `unknown` for one that is no
// std::exception (a work's failure, for the line its end answers).
std::string error_text(std::exception_ptr const& error, char const* unknown = "unknown exception");

} // namespace kerrow
