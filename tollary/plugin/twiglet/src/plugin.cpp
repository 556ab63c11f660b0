// The control server's plug-in: the actor "twiglet", its handler entry, and
// the actor made at start-up, so the port is open as soon as the engine
// has initialised its plug-ins.

#include "sequencer/plugin_skeleton.hpp"
#include "twiglet/twigleter.hpp"

namespace {

using namespace tollary;

plugin::plugin_definition const definition =
    plugin::plugin_definition()
        .actor("twiglet", plugin::make_actor_handler<plugin::twiglet::twigleter>("tollary::plugin::twiglet::twigleter"))
        .handler("twiglet", "twiglet")
        .initialize_actor("twiglet", "twiglet");

} // namespace

TOLLARY_DEFINE_PLUGIN(definition)
