// The entry of the plug-in "lanewarmup": an element handled by it is a
// container that works out, before a playlist runs, on which channels its
// elements would run (lanewarmup.hpp).

#include "lanewarmup.hpp"

#include "sequencer/plugin_skeleton.hpp"

namespace {

tollary::plugin::plugin_definition const definition =
    tollary::plugin::plugin_definition()
        .actor("lanewarmup", tollary::plugin::make_actor_handler<tollary::plugin::lanewarmup>("lanewarmup"))
        .handler("lanewarmup", "lanewarmup")
        .initialize_actor("lanewarmup", "lanewarmup");

} // namespace

TOLLARY_DEFINE_PLUGIN(definition)
