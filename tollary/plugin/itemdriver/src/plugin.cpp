// The plug-in "itemdriver": the actor factory and the handler entry of the
// same name.

#include "itemdriver/itemdriver.hpp"
#include "sequencer/plugin_skeleton.hpp"

namespace tollary::plugin {
namespace {

plugin_definition const definition =
    plugin_definition()
        .actor("itemdriver", make_actor_handler<itemdriver>("tollary::plugin::itemdriver"))
        .handler("itemdriver", "itemdriver")
        .initialize_actor("itemdriver", "itemdriver");

} // namespace
} // namespace tollary::plugin

TOLLARY_DEFINE_PLUGIN(tollary::plugin::definition)
