#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <stdexcept>

namespace tollary::crashtrail {

// The companion could not be started or tied to this process.
class crashtrail_server_process_error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The running companion. Ending the handle ends the companion (SIGKILL) and
// reaps it; move-only.
class crashtrail_server_process {
public:
    crashtrail_server_process() noexcept = default;
    explicit crashtrail_server_process(pid_t pid) noexcept : pid_(pid) {}
    crashtrail_server_process(crashtrail_server_process&& other) noexcept : pid_(other.pid_) { other.pid_ = 0; }
    crashtrail_server_process& operator=(crashtrail_server_process&& other) noexcept;
    ~crashtrail_server_process() { stop(); }

    pid_t pid() const noexcept { return pid_; }
    explicit operator bool() const noexcept { return pid_ > 0; }
    // Kills and reaps the companion; nothing happens when there is none.
    void stop() noexcept;

private:
    pid_t pid_ = 0;
};

// The companion's file beside the running executable (bin/ holds both).
std::filesystem::path default_crashtrail_server_program();

// Starts `program` (an absolute path, never looked up) as
// "<program> <port> <pid of this process>". The companion is killed when the
// calling thread ends (PR_SET_PDEATHSIG), so call this from the thread that
// lives as long as the process; it may trace this process (PR_SET_PTRACER
// where Yama restricts ptrace), gets an empty signal mask and no descriptor
// but standard input, output and error; without `console` its standard
// output is /dev/null (a server that keeps its console quiet). Throws
// crashtrail_server_process_error.
crashtrail_server_process start_crashtrail_server_process(std::filesystem::path const& program, std::uint16_t port,
                                                          bool console = true);

} // namespace tollary::crashtrail
