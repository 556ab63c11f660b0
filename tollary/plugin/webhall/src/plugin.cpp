// The engine plug-in of the HTTP interface: the actor factory "webhall",
// its handler entry, and the actor made at start-up so that the server
// listens from then on.

#include "sequencer/plugin_skeleton.hpp"
#include "webhall.hpp"

namespace {

using namespace tollary;

plugin::plugin_definition const definition =
    plugin::plugin_definition()
        .actor("webhall", plugin::make_actor_handler<plugin::webhall::webhall>("tollary::plugin::webhall::webhall"))
        .handler("webhall", "webhall")
        .initialize_actor("webhall", "webhall");

} // namespace

TOLLARY_DEFINE_PLUGIN(definition)
