#pragma once

// A pty pair made by socat (the handler opens `device`, the automation
// peer `far_end`) and the story line peer, tests/peers/story_automation.py.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>

#include "kerrow/testing/command.hpp"
#include "kerrow/testing/temp_dir.hpp"
#include "sequencer/testing/plugin_test_host.hpp"

namespace storyport_test {

using namespace std::chrono_literals;

struct pty_pair {
    kerrow::testing::temp_dir dir{"storyport"};
    std::string device = (dir.path() / "device").string();
    std::string far_end = (dir.path() / "far").string();
    pid_t pid = -1;

    pty_pair() {
        std::string const command = "exec socat pty,raw,echo=0,link=" + device + " pty,raw,echo=0,link=" + far_end;
        pid = fork();
        if (pid == 0) {
            execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        auto const end = std::chrono::steady_clock::now() + 10s;
        while (!(std::filesystem::exists(device) && std::filesystem::exists(far_end))) {
            if (std::chrono::steady_clock::now() > end) throw std::runtime_error("socat made no ptys");
            std::this_thread::sleep_for(5ms);
        }
    }
    ~pty_pair() {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
    pty_pair(pty_pair const&) = delete;
    pty_pair& operator=(pty_pair const&) = delete;
};

inline std::string shell_quote(std::string const& s) {
    std::string out = "'";
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// Runs the peer on the far end to its end while the test thread runs the
// engine; its standard output.
inline std::string run_peer(tollary::schedule::testing::plugin_test_host& host, std::string const& far_end,
                            std::vector<std::string> const& steps) {
    std::string command = "/usr/bin/python3 " + std::string(TOLLARY_SOURCE_DIR) +
                          "/tests/peers/story_automation.py --serial " + shell_quote(far_end);
    for (auto const& s : steps) command += " " + shell_quote(s);
    command += " 2>&1";
    auto peer = std::async(std::launch::async, [command] { return kerrow::testing::run_command(command).output; });
    while (peer.wait_for(2ms) != std::future_status::ready) host.settle();
    return peer.get();
}

} // namespace storyport_test
