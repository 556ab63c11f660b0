#pragma once

// The renderer's points on a front-end request's timing record: when the
// timecode read goes to the engine and when its answer comes back.

#include "sequencer/item.hpp"

namespace tollary::plugin::plexocmd {

enum operation_time_kind { sent_to_engine = 1, answered_by_engine = 2 };

// Sets that time, from the record's clock, on the nearest record of the
// item or its ancestors; nothing without one, or for another kind.
void mark_operation_time(int kind, schedule::item item);

} // namespace tollary::plugin::plexocmd
