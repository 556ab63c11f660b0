// The entry of the plug-in "showprimer": its one actor, made at
// initialisation.

#include "sequencer/plugin_skeleton.hpp"
#include "showprimer/showprimer.hpp"

namespace {

using namespace tollary;

plugin::plugin_definition const definition =
    plugin::plugin_definition()
        .actor("showprimer", plugin::make_actor_handler<plugin::showprimer>("tollary::plugin::showprimer"))
        .handler("showprimer", "showprimer")
        .initialize_actor("showprimer", "showprimer");

} // namespace

TOLLARY_DEFINE_PLUGIN(definition)
