// cuewatch.qpx: the take and read line server, handler "cuewatch".

#include "cuewatch/cuewatch.hpp"
#include "sequencer/plugin_skeleton.hpp"

namespace {

tollary::plugin::plugin_definition const definition =
    tollary::plugin::plugin_definition()
        .actor("cuewatch", tollary::plugin::make_actor_handler<tollary::plugin::cuewatch>("cuewatch"))
        .handler("cuewatch", "cuewatch")
        .initialize_actor("cuewatch", "cuewatch");

} // namespace

TOLLARY_DEFINE_PLUGIN(definition)
