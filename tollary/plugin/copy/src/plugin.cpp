// The entry points of copy.qpx; the actor is in copy_core.

#include "copy/copy_actor.hpp"

TOLLARY_DEFINE_PLUGIN(tollary::plugin::copy::copy_plugin())
