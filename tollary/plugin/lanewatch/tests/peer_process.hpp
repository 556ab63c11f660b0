#pragma once
// A peer program run through the shell on a thread of its own while the
// test drives the engine; its standard output is kept.

#include <sys/wait.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>

namespace lanewatch_test {

class peer_process {
public:
    explicit peer_process(std::string command) {
        thread_ = std::thread([this, command = std::move(command)] {
            if (FILE* pipe = popen(command.c_str(), "r")) {
                char buffer[4096];
                std::size_t n;
                while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) output_.append(buffer, n);
                int const status = pclose(pipe);
                status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            done_ = true;
        });
    }
    ~peer_process() { thread_.join(); }
    peer_process(peer_process const&) = delete;
    peer_process& operator=(peer_process const&) = delete;

    bool done() const { return done_; }
    // Once done().
    std::string const& output() const { return output_; }
    int exit_code() const { return status_; }

private:
    std::string output_;
    int status_ = -1;
    std::atomic<bool> done_{false};
    std::thread thread_;
};

// In single quotes for the shell.
inline std::string quoted(std::string const& text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

} // namespace lanewatch_test
