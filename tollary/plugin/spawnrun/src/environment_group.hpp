#pragma once

#include <string>
#include <vector>

#include "kerrow/log/logger.hpp"
#include "sequencer/item.hpp"
#include "trevo/node.hpp"

// Execution groups of a profile. The profile node (the item variable
// `profile`, a path from the item's element) holds
//
//   execution_groups/GROUP/ENVIRONMENT/VARIABLE  (text: the value)
//
// and work forked over a group runs once per environment, with that
// environment's variables set on its own sub-item.

namespace tollary::plugin {

// The node the item's `profile` variable names; null when it is empty or
// names nothing.
trevo::node get_profile_node(schedule::item const& i);

// The group's node in the profile; null without a profile or a group name
// (both logged at 95 on `logger`) or when the profile lacks the group.
trevo::node get_environment_group_node(trevo::node const& profile, std::string const& group,
                                       kerrow::logger_ptr const& logger);

// The items to run under, in order: one sub-item of `i` (for its element)
// per environment of the group, carrying the environment's variables;
// with `type` only the environments that set that variable non-empty.
// Without a usable group: `i` itself, or nothing when `type` is given.
std::vector<schedule::item> get_environment_group_variables(schedule::item const& i, std::string const& group,
                                                            std::string const& type,
                                                            kerrow::logger_ptr const& logger);

} // namespace tollary::plugin
