/*
 * Registers the element actor, its handler and its initial set-up under the single name "element"
 * for the plug-in loader.
 */
#include "element_actor.hpp"
#include "sequencer/plugin_skeleton.hpp"

namespace {

using namespace tollary;

plugin::plugin_definition const definition =
    plugin::plugin_definition()
        .actor("element", plugin::make_actor_handler<plugin::element>("element"))
        .handler("element", "element")
        .initialize_actor("element", "element");

} // namespace

TOLLARY_DEFINE_PLUGIN(definition)
