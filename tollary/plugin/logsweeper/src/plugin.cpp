// The entry of the plug-in "logsweeper": the actor that deletes old daily
// log files (remove_logs.hpp).

#include "remove_logs.hpp"

#include "sequencer/plugin_skeleton.hpp"

namespace {

tollary::plugin::plugin_definition const definition =
    tollary::plugin::plugin_definition()
        .actor("logsweeper", tollary::plugin::make_actor_handler<tollary::plugin::remove_logs>("remove_logs"))
        .handler("logsweeper", "logsweeper")
        .initialize_actor("logsweeper", "logsweeper");

} // namespace

TOLLARY_DEFINE_PLUGIN(definition)
