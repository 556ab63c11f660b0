#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <system_error>

namespace kerrow::thread {

// Names the calling thread for debuggers, top and /proc (pthread_setname_np).
// The kernel keeps 15 bytes; longer names are cut there, never inside a
// UTF-8 sequence. Best effort: a failure is ignored.
void set_current_thread_name(std::string_view name);
std::string get_current_thread_name();
// The part of `name` that the kernel keeps.
std::string kernel_thread_name(std::string_view name);

// Moves the calling thread into background mode, one that a busy machine
// still serves: SCHED_BATCH (no preemption of others on wake-up), its
// nice value one step up, and the best-effort I/O class at its lowest
// level (7). Needs no privilege. Answers the first error; best effort.
std::error_code set_current_thread_background_mode();
// One step below normal: the calling thread's nice value raised by one
// (setpriority on its thread id). Best effort: a refusal is answered and
// otherwise ignored.
std::error_code set_current_thread_below_normal_priority();
// Leaves background mode: SCHED_OTHER and the I/O priority that follows
// the nice value. The nice value stays where it is (lowering it needs a
// privilege). Answers the first error; best effort.
std::error_code set_current_thread_normal_mode();

// Asks the fair scheduler to run the calling thread in slices of `slice`
// (sched_attr's sched_runtime; the kernel keeps 0.1 to 100 ms). Since
// Linux 6.12 a waking thread with a shorter slice than the running one
// preempts it, so a thread that sleeps to a deadline is not held behind a
// busy thread's whole slice (about 3 ms on 8 or more cores) once the
// machine has more runnable threads than cores. Older kernels take the
// call and ignore the value. Needs no privilege; a thread outside the
// normal policies (SCHED_FIFO, SCHED_IDLE, ...) is left as it is.
std::error_code set_current_thread_slice(std::chrono::nanoseconds slice);
// The calling thread's slice as the kernel reports it: 0 on kernels that
// keep none for the normal policies, and for a thread outside them.
std::chrono::nanoseconds current_thread_slice();

} // namespace kerrow::thread
