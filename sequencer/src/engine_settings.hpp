#pragma once

#include "kerrow/log/logger.hpp"
#include "trevo/node.hpp"

namespace tollary::schedule {

// `log_level` of the settings element: a number becomes the logger's
// level; anything else is replaced in the tree by the level in force.
void read_log_level_setting(kerrow::line_logger& logger, trevo::node const& settings);

// `pre_schedule` of the settings element, the same way, into `value`.
void read_pre_schedule_setting(float& value, trevo::node const& settings);

} // namespace tollary::schedule
