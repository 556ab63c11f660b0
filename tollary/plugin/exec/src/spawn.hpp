#pragma once

// Starting a program from a command line, and reaping it later.

#include <sys/types.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace boost::asio {
class io_context;
}

namespace exec_spawn {

// A program that could not be started; the text is "spawn: CreateProcessA: "
// and the system's reason.
class spawn_error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Starts the program that the command line names (split by
// kerrow::split_command_line, the first argument found on PATH), with no
// shell in between, the engine's environment and current directory, the
// default signal mask and dispositions, and only the descriptors 0 to 2.
// Returns its process id; does not wait for it. spawn_error for an empty
// line, an argument holding a NUL byte, or a program that cannot be run.
pid_t spawn(std::string const& command_line);
// The same with the arguments already split.
pid_t spawn(std::vector<std::string> arguments);

// Reaps the child once it has ended, from a handler of `io`; no thread
// waits for it. Any thread.
void reap_when_done(boost::asio::io_context& io, pid_t child);
// The same without a loop: a short-lived thread of its own waits.
void reap_on_a_thread(pid_t child);

} // namespace exec_spawn
