// The renderer plug-in: the actor "plexo", the filter "plexoconf" and its
// handler entry.

#include "plexo/actor.hpp"
#include "sequencer/plugin_skeleton.hpp"

namespace {

using namespace tollary;

plugin::plugin_definition const definition =
    plugin::plugin_definition()
        .actor("plexo", plugin::make_actor_handler<plugin::plexo>("tollary::plugin::plexo"))
        .filter("plexoconf", plugin::make_filter_handler<plugin::plexo_config>("tollary::plugin::plexo_config"))
        .handler("plexoconf", "plexoconf")
        .initialize_filter("plexoconf", "plexoconf");

} // namespace

TOLLARY_DEFINE_PLUGIN(definition)
