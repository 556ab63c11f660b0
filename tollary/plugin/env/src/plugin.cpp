/*
 * Registers the env actor and its handler, both named env, so that the engine can load them.
 */
#include "env_actor.hpp"
#include "sequencer/plugin_skeleton.hpp"

namespace {

using namespace tollary;

plugin::plugin_definition const definition =
    plugin::plugin_definition()
        .actor("env", plugin::make_actor_handler<plugin::env>("env"))
        .handler("env", "env")
        .initialize_actor("env", "env");

} // namespace

TOLLARY_DEFINE_PLUGIN(definition)
