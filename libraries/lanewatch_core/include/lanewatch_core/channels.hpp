#pragma once
// Adding and removing the profiles and channels of the published state.
// Creating or erasing an entry notifies its owner's callbacks; finding an
// existing one or missing an absent one notifies nothing. Engine thread.

#include "lanewatch_shared/state.hpp"

#include <cstddef>
#include <string>
#include <utility>

namespace tollary::plugin::lanewatch {

// The entry and whether it was created.
std::pair<profile_state&, bool> add_profile(state& s, std::string const& profile);
// A new channel shows unknown on its four layers and gets a fresh random
// version-4 id (std::runtime_error when the random source fails; nothing
// is added then).
std::pair<lanewatch&, bool> add_channel(profile_state& p, std::string const& channel);

// The number erased (0 or 1); the subtree's pending callbacks go uncalled.
std::size_t remove_profile(state& s, std::string const& profile);
std::size_t remove_channel(profile_state& p, std::string const& channel);

// A channel's layer by number: 0 front, 1 middle, 2 back, other the
// video-server layer.
layer_state& channel_layer(lanewatch& channel, int layer);

} // namespace tollary::plugin::lanewatch
