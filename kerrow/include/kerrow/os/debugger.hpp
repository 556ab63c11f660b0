#pragma once

namespace kerrow {

// Whether a debugger (any tracer) is attached to this process: the
// TracerPid of /proc/self/status is not 0.
bool is_debugger_present();

} // namespace kerrow
