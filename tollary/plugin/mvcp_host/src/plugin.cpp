// The engine plug-in of MVCP video servers. It declares no handler entry:
// a host runs for each entry that names the factory "mvcp_host".

#include "mvcp_host/mvcp_host.hpp"
#include "sequencer/plugin_skeleton.hpp"

namespace {

using namespace tollary;

plugin::plugin_definition const definition = plugin::plugin_definition().actor(
    "mvcp_host", plugin::make_actor_handler<plugin::mvcp::mvcp_host>("mvcp_host"));

} // namespace

TOLLARY_DEFINE_PLUGIN(definition)
