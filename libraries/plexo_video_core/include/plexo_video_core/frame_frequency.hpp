#pragma once

// The engine's frame frequency from its refresh value and scan mode.

#include <memory>

#include "coro/promise.hpp"
#include "kerrow/log/logger.hpp"
#include "plexo_engine/command_sender.hpp"
#include "plexo_video_core/connection_manager.hpp"

namespace tollary::plugin::plexo_video_util {

// Sends both queries on the manager's current connection, from a coroutine
// on its current handler, and returns at once. The promise gets 1/R for
// scan mode "P" and 1/(2R) for "I", or the failure (plexo_exception with
// the parse or retrieve texts; the link's errors unchanged). Only a finite
// refresh value above 0 is taken.
coro::promise<double> query_scan_mode(plexo_connection_manager const& manager, plexo_util::alive_flag alive,
                                      kerrow::logger_ptr logger);

// The frequency of one pair of answers; plexo_exception with the texts.
double frame_frequency_of(std::string const& refresh_answer, std::string const& scan_mode_answer);
// The refresh value; plexo_exception "Could not parse refresh rate ...".
double parse_refresh_rate(std::string const& answer);

} // namespace tollary::plugin::plexo_video_util
