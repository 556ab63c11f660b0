// The plug-in "selfcue": the actor of the same name.

#include "selfcue.hpp"
#include "sequencer/plugin_skeleton.hpp"

namespace {

tollary::plugin::plugin_definition const definition =
    tollary::plugin::plugin_definition()
        .actor("selfcue", tollary::plugin::make_actor_handler<tollary::plugin::selfcue>("tollary::plugin::selfcue"))
        .handler("selfcue", "selfcue")
        .initialize_actor("selfcue", "selfcue");

} // namespace

TOLLARY_DEFINE_PLUGIN(definition)
