#pragma once

// The time windows of carousel entries: an entry with both `begin` and
// `end` (six-field time patterns, local time) plays only inside the window
// that opened at the last match of `begin` and closes at the next match
// of `end` after it. Broken patterns are reported on standard error and
// keep the entry out (carousel::check_time_window).

#include <cstdint>
#include <string>

#include "sequencer/moment.hpp"
#include "trevo/node.hpp"

namespace tollary::plugin {

struct time_window {
    bool active = true;
    // Seconds since the epoch: inside, the window's end; outside, the next
    // begin; 0 for none.
    std::int64_t next_change = 0;
};

// The entry's window at t. An entry with only one of `begin` and `end`
// prints "inconsistent use of begin/end attributes at <path>" and is
// active.
time_window evaluate_time_window(schedule::moment const& t, trevo::node const& entry);
// The same rule with given patterns, at `seconds`.
time_window evaluate_time_window(std::string const& begin, std::string const& end, std::int64_t seconds,
                                 trevo::node const& entry);

} // namespace tollary::plugin
