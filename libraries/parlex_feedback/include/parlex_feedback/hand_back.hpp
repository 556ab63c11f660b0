#pragma once

// What handlers call to tell the requesters of the work an item belongs to
// that it failed. Engine thread, document lock held.

#include <string>

#include "sequencer/item.hpp"

namespace tollary::plugin::parlex {

// Every feedback_item on the item and its ancestors takes `text` as its
// failure, unless it holds one already (the first failure is the answer).
void hand_back_failure(schedule::item const& i, std::string const& text);

} // namespace tollary::plugin::parlex
