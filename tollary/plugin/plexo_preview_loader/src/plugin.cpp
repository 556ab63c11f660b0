// The entry point of plexo_preview_loader.qpx; the handler is in
// plexo_preview_loader_core.

#include "plexo_preview_loader/preview_loader.hpp"

TOLLARY_DEFINE_PLUGIN(tollary::plugin::plexo_preview_loader_plugin())
