#pragma once

// The pty pair of the serial tests (the handler opens `device`, the
// automation peer `far_end`) and the story line peer,
// tests/peers/story_automation.py.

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
#include "kerrow/testing/pty_pair.hpp"
#include "kerrow/testing/temp_dir.hpp"
#include "sequencer/testing/plugin_test_host.hpp"

namespace storyport_test {

using namespace std::chrono_literals;

using kerrow::testing::pty_pair;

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
