#pragma once
// What the channel-state actor knows about engines: every engine layer it
// has seen, with the channel that controls it, and per channel the engine
// layers that serve it. Engine thread only.

#include "lanewatch_core/plexo_state.hpp"
#include "lanewatch_core/resolved_renderer.hpp"

#include <map>
#include <set>
#include <string>
#include <utility>

namespace tollary::plugin::lanewatch {

struct engine_layer_entry {
    plexo_state state;
    // Empty while no channel controls the engine layer.
    std::string profile;
    std::string channel;
};

// (profile, channel), profile first.
using channel_key = std::pair<std::string, std::string>;

struct internal_state {
    std::map<resolved_renderer, engine_layer_entry> engines;
    std::map<channel_key, std::set<resolved_renderer>> channel_engines;
};

// "front", "middle", "back", "mvcp", else "unknown".
char const* layer_name(int layer);

} // namespace tollary::plugin::lanewatch
