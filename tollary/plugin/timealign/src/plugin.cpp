// The entry points of timealign.qpx; the actor is in timealign_core.

#include "timealign/timealign.hpp"

TOLLARY_DEFINE_PLUGIN(tollary::plugin::timealign_plugin())
