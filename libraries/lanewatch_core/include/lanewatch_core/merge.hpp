#pragma once
// Merging the engine layers that serve one channel layer into it: engines
// that agree combine their scene uses; a disagreement is logged once (20)
// and makes the channel layer unknown.

#include "lanewatch_shared/state.hpp"

#include "kerrow/log/logger.hpp"

namespace tollary::plugin::lanewatch {

void report_conflict(kerrow::logger_base& logger, layer_state& channel);
// `engine` is a copy (copy_layer_state) whose content may be moved out.
void merge_engine_layer(kerrow::logger_base& logger, layer_state& channel, layer_state& engine);

} // namespace tollary::plugin::lanewatch
