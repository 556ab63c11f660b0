#pragma once

#include <optional>

#include "sequencer/item.hpp"
#include "sequencer/sequencer.hpp"
#include "timecode/location.hpp"

namespace tollary::plugin::prepare {

// The item moment's timecode on the clock that the item variable
// `frame_accurate_tc_source` names; nothing when that clock gives no
// reading or the moment carries no timecode of it.
std::optional<timecode::location> frame_accurate_timecode(schedule::sequencer const& engine,
                                                          schedule::item const& i);

} // namespace tollary::plugin::prepare
