// The plug-in "iterate": the iterate filter and its handler entry.

#include "iterate_filt.hpp"
#include "sequencer/plugin_skeleton.hpp"

namespace tollary::plugin {
namespace {

plugin_definition const definition = plugin_definition()
                                         .filter("iterate", make_filter_handler<iterate_filt>("iterate_filt"))
                                         .handler("iterate", "iterate")
                                         .initialize_filter("iterate", "iterate");

} // namespace
} // namespace tollary::plugin

TOLLARY_DEFINE_PLUGIN(tollary::plugin::definition)
