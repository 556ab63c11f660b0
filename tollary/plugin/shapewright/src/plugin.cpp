// shapewright.qpx: the newsroom playlist builder. One actor factory and the
// implicit handler entry "shapewright"; the actor exists from start-up on.

#include "sequencer/plugin_skeleton.hpp"
#include "shapewright/shapewright_actor.hpp"

namespace {

using namespace tollary;

plugin::plugin_definition const definition =
    plugin::plugin_definition()
        .actor("shapewright", plugin::make_actor_handler<plugin::shapewright::shapewright>("shapewright"))
        .handler("shapewright", "shapewright")
        .initialize_actor("shapewright", "shapewright");

} // namespace

TOLLARY_DEFINE_PLUGIN(definition)
