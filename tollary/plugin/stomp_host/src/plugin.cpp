// The engine plug-in of the STOMP server. It declares no handler entry of
// its own: a server runs for each entry that names the factory
// "stomp_host", from the moment its actor is first asked for (here for the
// entry "stomp_host", by other plug-ins for the entries they name).

#include "sequencer/plugin_skeleton.hpp"
#include "stomp_host_actor/stomp_host_actor.hpp"

namespace {

using namespace tollary;

plugin::plugin_definition const definition =
    plugin::plugin_definition()
        .actor("stomp_host", plugin::make_actor_handler<plugin::stomp::stomp_host_actor>("stomp_host"))
        .initialize_actor("stomp_host", "stomp_host");

} // namespace

TOLLARY_DEFINE_PLUGIN(definition)
