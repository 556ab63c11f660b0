// The entry points of for.qpx; the handler is in for_core.

#include "for/for_handler.hpp"

TOLLARY_DEFINE_PLUGIN(tollary::plugin::for_plugin())
