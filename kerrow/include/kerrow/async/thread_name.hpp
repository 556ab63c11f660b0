#pragma once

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

// Moves the calling thread into background mode: SCHED_IDLE and the idle
// I/O priority class. Answers the first error; best effort.
std::error_code set_current_thread_background_mode();
// One step below normal: the calling thread's nice value raised by one
// (setpriority on its thread id). Best effort: a refusal is answered and
// otherwise ignored.
std::error_code set_current_thread_below_normal_priority();
// Leaves background mode: SCHED_OTHER and the I/O priority that follows
// the nice value. Answers the first error; best effort.
std::error_code set_current_thread_normal_mode();

} // namespace kerrow::thread
