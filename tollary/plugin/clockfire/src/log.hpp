#pragma once

#include "kerrow/log/logger.hpp"

namespace tollary::plugin::clockfire {

// One line at `level`, composed only when the logger takes that level.
template <class... T>
void log_at(kerrow::logger_ptr const& logger, int level, T const&... parts) {
    if (!logger || !logger->should_log(level)) return;
    kerrow::log_line line = logger->stream(level);
    (line << ... << parts);
    line << "\n";
}

} // namespace tollary::plugin::clockfire
