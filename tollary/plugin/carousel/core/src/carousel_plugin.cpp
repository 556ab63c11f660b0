// The plug-in "carousel": the carousel actor, its handler entry and the
// endless node iterator, all under that name.

#include "carousel/carousel.hpp"
#include "carousel_iterator/carousel_iterator.hpp"

namespace tollary::plugin {

plugin_definition const& carousel_plugin() {
    static plugin_definition const definition =
        plugin_definition()
            .actor("carousel", make_actor_handler<carousel>("tollary::plugin::carousel"))
            .handler("carousel", "carousel")
            .iterator("carousel", make_iterator_handler<carousel_iterator>("tollary::plugin::carousel_iterator"))
            .initialize_actor("carousel", "carousel");
    return definition;
}

} // namespace tollary::plugin
