/*
 * A preview_peer owns one child process for its lifetime: the constructor returns once the child
 * has printed its port and PID, so url() and the control calls work from then on, and the
 * destructor ends it.
 */
#pragma once
// Runs a stand-in server of tests/peers (preview_server.py by default,
// asset_store.py) and talks to its control paths with curl.

#include "kerrow/testing/command.hpp"

#include <signal.h>
#include <sys/types.h>

#include <cstdio>
#include <stdexcept>
#include <string>

namespace webhall_test {

inline std::string run_command(std::string const& command) { return kerrow::testing::run_command(command).output; }

class preview_peer {
public:
    explicit preview_peer(std::string const& script = "preview_server.py") {
        pipe_ = popen(("exec /usr/bin/python3 " TOLLARY_SOURCE_DIR "/tests/peers/" + script).c_str(), "r");
        char line[256] = {};
        if (!pipe_ || !fgets(line, sizeof line, pipe_) || std::sscanf(line, "PORT %d PID %d", &port_, &pid_) != 2)
            throw std::runtime_error("preview_server.py did not start");
    }
    ~preview_peer() {
        // SIGTERM goes first because pclose waits for the child to exit and would otherwise block
        // on a server that is still running.
        if (pid_ > 0) kill(pid_, SIGTERM);
        if (pipe_) pclose(pipe_);
    }
    preview_peer(preview_peer const&) = delete;
    preview_peer& operator=(preview_peer const&) = delete;

    int port() const { return port_; }
    std::string url(std::string const& path = "/service") const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }
    std::string get(std::string const& path) const { return run_command("curl -s --max-time 5 " + url(path)); }
    void mode(std::string const& m) const { run_command("curl -s --max-time 5 " + url("/_mode/" + m)); }
    // The leading 0 turns an empty curl output into 0, where stoi would throw; "03" still reads as
    // 3.
    int count() const { return std::stoi("0" + run_command("curl -s --max-time 5 " + url("/_count"))); }

private:
    FILE* pipe_ = nullptr;
    int port_ = 0;
    int pid_ = 0;
};

} // namespace webhall_test
