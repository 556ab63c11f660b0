#pragma once

// Test support: runs a shell command and keeps what it printed.

#include <sys/wait.h>

#include <cstdio>
#include <string>

namespace kerrow::testing {

struct command_result {
    std::string output; // standard output
    int exit_code = -1; // -1: not started or not exited normally
};

inline command_result run_command(std::string const& command) {
    command_result result;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return result;
    char buffer[65536];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) result.output.append(buffer, n);
    int const status = ::pclose(pipe);
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

} // namespace kerrow::testing
