// The entry points of sentinel.qpx; the actor is in sentinel_core.

#include "sentinel/sentinel.hpp"

TOLLARY_DEFINE_PLUGIN(tollary::plugin::sentinel_plugin())
