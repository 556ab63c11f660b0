// The entry of the plug-in "lanepicker": its one actor, made at
// initialisation.

#include "lanepicker/lanepicker.hpp"

#include "sequencer/plugin_skeleton.hpp"

namespace {

tollary::plugin::plugin_definition const definition =
    tollary::plugin::plugin_definition()
        .actor("lanepicker",
               tollary::plugin::make_actor_handler<tollary::plugin::lanepicker>("tollary::plugin::lanepicker"))
        .handler("lanepicker", "lanepicker")
        .initialize_actor("lanepicker", "lanepicker");

} // namespace

TOLLARY_DEFINE_PLUGIN(definition)
