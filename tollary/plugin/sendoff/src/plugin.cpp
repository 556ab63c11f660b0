// sendoff.qpx: the element dispatch actor "sendoff" and its implicit
// handler instance.

#include "sendoff/sendoff.hpp"
#include "sequencer/plugin_skeleton.hpp"

namespace {

tollary::plugin::plugin_definition const definition =
    tollary::plugin::plugin_definition()
        .actor("sendoff", tollary::plugin::make_actor_handler<tollary::plugin::sendoff>("sendoff"))
        .handler("sendoff", "sendoff")
        .initialize_actor("sendoff", "sendoff");

} // namespace

TOLLARY_DEFINE_PLUGIN(definition)
