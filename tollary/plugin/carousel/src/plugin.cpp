// The plug-in "carousel": the carousel actor, its handler entry and the
// endless node iterator, all under that name.

#include "carousel/carousel.hpp"
#include "carousel_iterator/carousel_iterator.hpp"
#include "sequencer/plugin_skeleton.hpp"

namespace tollary::plugin {
namespace {

plugin_definition const definition =
    plugin_definition()
        .actor("carousel", make_actor_handler<carousel>("tollary::plugin::carousel"))
        .handler("carousel", "carousel")
        .iterator("carousel", make_iterator_handler<carousel_iterator>("tollary::plugin::carousel_iterator"))
        .initialize_actor("carousel", "carousel");

} // namespace
} // namespace tollary::plugin

TOLLARY_DEFINE_PLUGIN(tollary::plugin::definition)
