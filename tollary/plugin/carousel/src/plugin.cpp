// The module of the plug-in "carousel" (carousel_plugin, in the core).

#include "carousel/carousel.hpp"

TOLLARY_DEFINE_PLUGIN(tollary::plugin::carousel_plugin())
