// The entry of the plug-in "upgrade": its one actor, made at
// initialisation.

#include "sequencer/plugin_skeleton.hpp"
#include "upgrade/upgrade.hpp"

namespace {

using namespace tollary;

plugin::plugin_definition const definition =
    plugin::plugin_definition()
        .actor("upgrade", plugin::make_actor_handler<schedule::upgrade>("tollary::schedule::upgrade"))
        .handler("upgrade", "upgrade")
        .initialize_actor("upgrade", "upgrade");

} // namespace

TOLLARY_DEFINE_PLUGIN(definition)
