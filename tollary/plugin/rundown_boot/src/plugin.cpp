// The entry points of rundown_boot.qpx; the actor is in rundown_boot_core.

#include "rundown_boot/rundown_boot.hpp"

TOLLARY_DEFINE_PLUGIN(tollary::plugin::rundown_boot_plugin())
