// The entry points of markupio.qpx; the handlers are in markupio_core.

#include "markupio/markupio.hpp"

TOLLARY_DEFINE_PLUGIN(tollary::plugin::markupio::markupio_plugin())
