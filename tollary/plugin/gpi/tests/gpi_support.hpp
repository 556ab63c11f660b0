#pragma once

// What the GPI tests share: a socat pty pair, a peer process driven over
// its standard input (tests/peers/gpi_box.py, seamax_modules.py), and the
// host documents.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "failing_backing_file.hpp"
#include "kerrow/testing/pty_pair.hpp"
#include "kerrow/testing/temp_dir.hpp"
#include "kerrow/testing/unexpected_throws.hpp"
#include "sequencer/testing/plugin_test_host.hpp"

namespace gpi_test {

using namespace std::chrono_literals;
using kerrow::testing::unexpected_throws;
using tollary::schedule::testing::plugin_test_host;

std::string const entry = "/scheduler/gpi";

// The document: the handler entry with `settings`, then `rest` (logic).
inline std::string document(std::string const& settings, std::string const& rest = "") {
    return "<entry><scheduler><log_level>100</log_level><handler name=\"gpi\" type=\"gpi\">" + settings +
           "</handler></scheduler>" + rest + "</entry>";
}

using kerrow::testing::pty_pair;

// A child process that answers one line per command line. Replies are
// awaited while the host keeps running the engine.
class peer_process {
public:
    explicit peer_process(std::vector<std::string> const& argv) {
        int in[2], out[2];
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        // Made before the fork: the child of a threaded process may only
        // make async-signal-safe calls.
        std::vector<char*> args;
        for (auto const& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        pid_ = fork();
        if (pid_ == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            execv(args[0], args.data());
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        to_ = in[1];
        from_ = out[0];
    }
    ~peer_process() { end(); }
    peer_process(peer_process const&) = delete;
    peer_process& operator=(peer_process const&) = delete;

    // The next line of output (without its end), "" when none came in
    // 20 s; the host settles meanwhile.
    std::string line(plugin_test_host* host = nullptr) {
        auto const deadline = std::chrono::steady_clock::now() + 20s;
        for (;;) {
            auto const at = buffer_.find('\n');
            if (at != std::string::npos) {
                std::string out = buffer_.substr(0, at);
                buffer_.erase(0, at + 1);
                return out;
            }
            if (std::chrono::steady_clock::now() > deadline) return "";
            pollfd p{from_, POLLIN, 0};
            if (poll(&p, 1, 5) > 0) {
                char chunk[4096];
                ssize_t const n = read(from_, chunk, sizeof chunk);
                if (n <= 0) return "";
                buffer_.append(chunk, static_cast<std::size_t>(n));
            } else if (host) {
                host->settle();
            }
        }
    }
    std::string command(std::string const& text, plugin_test_host* host = nullptr) {
        std::string const l = text + "\n";
        (void)!write(to_, l.data(), l.size());
        return line(host);
    }
    void end() {
        if (pid_ <= 0) return;
        close(to_);
        close(from_);
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    int to_ = -1, from_ = -1;
    std::string buffer_;
};

using trevo_test::failing_backing_file;

// The triggers' base entry /sys/gpi stored in a file and not read yet: a
// trigger that is not the handler entry's own is looked for there.
inline std::string const stored_triggers = "<sys><entry name=\"gpi\" backing=\"file:///nonexistent/gpi.xml\"/></sys>";

inline std::string peer_script(std::string const& name) {
    return std::string(TOLLARY_SOURCE_DIR) + "/tests/peers/" + name;
}

inline std::string hex(std::string const& bytes) {
    static char const digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// The system call a thread of this process named `name` (of which the
// kernel keeps the first 15 bytes) is in, or -1 (none such, or running).
inline long system_call_of(std::string const& name) {
    std::string const kept = name.substr(0, 15);
    for (auto const& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string thread_name;
        if (!std::getline(comm, thread_name) || thread_name != kept) continue;
        std::ifstream call(task.path() / "syscall");
        long number = -1;
        if (call >> number) return number;
    }
    return -1;
}

// Whether that thread waits in poll (a listener blocked in its read), or
// for a lock (a futex: a listener that waits for the document lock).
inline bool waits_in_poll(std::string const& name) {
    long const call = system_call_of(name);
#ifdef SYS_poll
    if (call == SYS_poll) return true;
#endif
    return call == SYS_ppoll;
}
inline bool waits_for_a_lock(std::string const& name) { return system_call_of(name) == SYS_futex; }

} // namespace gpi_test
