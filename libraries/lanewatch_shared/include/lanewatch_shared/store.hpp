#pragma once
// Where a channel-state handler keeps its state and action handler: the
// component "lanewatch" of its handler node under "/scheduler". Only weak
// references are kept; callers hold the document lock.

#include "lanewatch_shared/state.hpp"

#include "trevo/document.hpp"
#include "trevo/node.hpp"

#include <memory>
#include <ostream>
#include <string>

namespace tollary::plugin::lanewatch {

void store_state(trevo::node const& handler_node, std::shared_ptr<state> const& s,
                 std::shared_ptr<action_handler> const& handler);

// Null for a missing handler node, no stored state, or one that is gone.
std::shared_ptr<state> fetch_state(trevo::document const& doc, std::string const& handler_name);
std::shared_ptr<action_handler> fetch_action_handler(trevo::document const& doc, std::string const& handler_name);

// A plain-text dump: profiles, channels and the three renderer layers.
void debug_state(std::ostream& out, state const& s);

} // namespace tollary::plugin::lanewatch
