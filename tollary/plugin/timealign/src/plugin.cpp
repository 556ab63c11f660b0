// The plug-in "timealign": the time-align actor and, under the same name,
// the carousel iterator.

#include "carousel_iterator/carousel_iterator.hpp"
#include "sequencer/plugin_skeleton.hpp"
#include "timealign.hpp"

namespace tollary::plugin {
namespace {

plugin_definition const definition =
    plugin_definition()
        .actor("timealign", make_actor_handler<timealign>("tollary::plugin::timealign"))
        .handler("timealign", "timealign")
        .iterator("timealign", make_iterator_handler<carousel_iterator>("tollary::plugin::carousel_iterator"))
        .initialize_actor("timealign", "timealign");

} // namespace
} // namespace tollary::plugin

TOLLARY_DEFINE_PLUGIN(tollary::plugin::definition)
