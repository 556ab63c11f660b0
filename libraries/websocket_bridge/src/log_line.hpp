#pragma once

#include "host.hpp"

#include <sstream>

namespace tollary::plugin::pennork_websocket::detail {

// Composes and writes one message when `level` is accepted.
template <class... Parts>
void log_line(log_sink& log, int level, Parts const&... parts) {
    if (!log.should_log(level))
        return;
    std::ostringstream out;
    (out << ... << parts);
    log.write(level, out.str());
}

} // namespace tollary::plugin::pennork_websocket::detail
