// The plug-in "step": the step filter and its handler entry.

#include "sequencer/plugin_skeleton.hpp"
#include "step.hpp"

namespace tollary::plugin {
namespace {

plugin_definition const definition = plugin_definition()
                                         .filter("step", make_filter_handler<step>("step"))
                                         .handler("step", "step")
                                         .initialize_filter("step", "step");

} // namespace
} // namespace tollary::plugin

TOLLARY_DEFINE_PLUGIN(tollary::plugin::definition)
