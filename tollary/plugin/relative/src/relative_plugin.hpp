#pragma once

#include "sequencer/plugin_skeleton.hpp"

namespace tollary::plugin {

// The actors "relative" and "composite" and their handler entries.
plugin_definition const& relative_plugin_definition();

} // namespace tollary::plugin
