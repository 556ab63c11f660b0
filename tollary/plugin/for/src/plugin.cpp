#include "for/for_handler.hpp"
#include "sequencer/plugin_skeleton.hpp"

namespace {

using namespace tollary;

plugin::plugin_definition const definition =
    plugin::plugin_definition()
        .actor("for", plugin::make_actor_handler<plugin::for_handler>("for_handler"))
        .handler("for", "for")
        .initialize_actor("for", "for");

} // namespace

TOLLARY_DEFINE_PLUGIN(definition)
