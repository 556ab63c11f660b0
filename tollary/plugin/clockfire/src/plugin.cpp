/*
 * Registers the clockfire class as an actor, a handler and an actor initializer under the one name
 * "clockfire", then passes that definition to the plug-in macro.
 */
#include "clockfire.hpp"
#include "sequencer/plugin_skeleton.hpp"

namespace {

using namespace tollary;

plugin::plugin_definition const definition =
    plugin::plugin_definition()
        .actor("clockfire", plugin::make_actor_handler<plugin::clockfire::clockfire>(
                                "tollary::plugin::clockfire::clockfire"))
        .handler("clockfire", "clockfire")
        .initialize_actor("clockfire", "clockfire");

} // namespace

TOLLARY_DEFINE_PLUGIN(definition)
