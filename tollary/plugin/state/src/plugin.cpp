/*
 * Registers the state actor under the name "state" and makes it the handler for the element name
 * "state".
 */
#include "sequencer/plugin_skeleton.hpp"
#include "state_actor.hpp"

namespace {

using namespace tollary;

plugin::plugin_definition const definition =
    plugin::plugin_definition()
        .actor("state", plugin::make_actor_handler<plugin::state>("state"))
        .handler("state", "state")
        .initialize_actor("state", "state");

} // namespace

TOLLARY_DEFINE_PLUGIN(definition)
