#pragma once

#include <cstdint>
#include <functional>

namespace tollary::plugin {

// Where the virtual timecode clock reads the time: microseconds since
// 1970-01-01 00:00 UTC, the system clock unless a test set a source of its
// own. Safe on any thread.
std::int64_t virtual_clock_microseconds();
// An empty function gives the system clock back.
void set_virtual_clock_source(std::function<std::int64_t()> source);

} // namespace tollary::plugin
