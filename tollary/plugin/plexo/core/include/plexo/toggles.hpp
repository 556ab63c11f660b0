#pragma once

// Toggle objects and layer preloads: the body children "set_toggle",
// "scenecmd" (with "toggleswitch" placeholders) and "preload_layer".

#include "plexo/builder.hpp"

#include "coro/yield.hpp"
#include "trevo/node.hpp"

#include <string>

namespace tollary::plugin::plexocmd {

void set_toggle_object(standard_command_builder& builder, trevo::node const& child);
std::string scene_command(standard_command_builder& builder, trevo::node const& child, coro::yield_context yield);
// Empty, with a level-20 line, when a piece is missing.
std::string preload_layer(standard_command_builder& builder, trevo::node const& child);

} // namespace tollary::plugin::plexocmd
