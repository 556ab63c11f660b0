#pragma once

// Test support: a pty pair made by socat in a temporary folder, for the
// serial-line tests. The code under test opens `device`, the peer
// `far_end`; socat relays between them. The pair goes with the object (or
// at `stop()`, which a test calls to see the line drop).

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>

#include "kerrow/testing/temp_dir.hpp"

namespace kerrow::testing {

class pty_pair {
public:
    explicit pty_pair(std::string const& prefix = "pty") : dir_(prefix) {
        std::string const command = "exec socat pty,raw,echo=0,link=" + device + " pty,raw,echo=0,link=" + far_end;
        pid_ = ::fork();
        if (pid_ < 0) throw std::runtime_error("fork failed for socat");
        if (pid_ == 0) {
            ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        // socat makes both links once its ptys are open; it never says so
        // otherwise.
        auto const end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!(std::filesystem::exists(device) && std::filesystem::exists(far_end))) {
            if (std::chrono::steady_clock::now() > end) {
                stop();
                throw std::runtime_error("socat made no ptys in " + dir_.path().string());
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    ~pty_pair() { stop(); }
    pty_pair(pty_pair const&) = delete;
    pty_pair& operator=(pty_pair const&) = delete;

    // The temporary folder that holds both links.
    std::filesystem::path const& folder() const { return dir_.path(); }

    // Ends socat: both ends are gone.
    void stop() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    temp_dir dir_;
    pid_t pid_ = -1;

public:
    std::string const device = (dir_.path() / "device").string();
    std::string const far_end = (dir_.path() / "far").string();
};

} // namespace kerrow::testing
