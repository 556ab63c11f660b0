/*
 * Ties the actor class `command` to a handler of the same name and gives the definition to the
 * plug-in macro.
 */
#include "command/command_actor.hpp"
#include "sequencer/plugin_skeleton.hpp"

namespace {

using namespace tollary;

plugin::plugin_definition const definition =
    plugin::plugin_definition()
        .actor("command", plugin::make_actor_handler<plugin::command>("command"))
        .handler("command", "command")
        .initialize_actor("command", "command");

} // namespace

TOLLARY_DEFINE_PLUGIN(definition)
