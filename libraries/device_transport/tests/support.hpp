#pragma once

// What the transport tests share: a receiver that records, a logger that
// keeps its lines, an I/O context on a thread, and child processes (the
// automation peer, nc, socat) with their output.

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "device_transport/transport.hpp"
#include "kerrow/log/logger.hpp"
#include "kerrow/testing/temp_dir.hpp"
#include "kerrow/testing/test_log.hpp"

namespace device_transport_test {

namespace dt = tollary::device_transport;
using namespace std::chrono_literals;

// Every write it receives, in order, and a wait for their total.
class recording_receiver : public dt::transport {
public:
    recording_receiver() : transport(kerrow::logger_ptr()) {}
    void write(std::string const& bytes) override {
        std::lock_guard<std::mutex> g(mutex_);
        chunks_.push_back(bytes);
        changed_.notify_all();
    }
    void close() override {}

    std::vector<std::string> chunks() const {
        std::lock_guard<std::mutex> g(mutex_);
        return chunks_;
    }
    std::string joined() const {
        std::lock_guard<std::mutex> g(mutex_);
        std::string all;
        for (auto const& c : chunks_) all += c;
        return all;
    }
    // True when at least `n` bytes arrived within the time.
    bool wait_for_bytes(std::size_t n, std::chrono::milliseconds limit = 5000ms) const {
        std::unique_lock<std::mutex> g(mutex_);
        return changed_.wait_for(g, limit, [&] {
            std::size_t total = 0;
            for (auto const& c : chunks_) total += c.size();
            return total >= n;
        });
    }

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<std::string> chunks_;
};

// A logger at level 100 whose lines the test reads.
using kerrow::testing::test_log;

// An I/O context run by a thread of its own until the runner goes.
class io_runner {
public:
    io_runner() : work_(boost::asio::make_work_guard(io_)), thread_([this] { io_.run(); }) {}
    ~io_runner() { stop(); }
    void stop() {
        work_.reset();
        io_.stop();
        if (thread_.joinable()) thread_.join();
    }
    boost::asio::io_context& io() { return io_; }

private:
    boost::asio::io_context io_;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
    std::thread thread_;
};

// A child process (sh -c COMMAND) whose standard output (and error) is
// collected; killed when the object goes.
class child_process {
public:
    explicit child_process(std::string const& command) {
        int fds[2];
        if (pipe(fds) != 0) throw std::runtime_error("pipe");
        pid_ = fork();
        if (pid_ == 0) {
            setpgid(0, 0);
            dup2(fds[1], 1);
            dup2(fds[1], 2);
            close(fds[0]);
            close(fds[1]);
            execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        out_ = fds[0];
        reader_ = std::thread([this] {
            char buf[4096];
            for (;;) {
                ssize_t n = ::read(out_, buf, sizeof buf);
                if (n <= 0) break;
                std::lock_guard<std::mutex> g(mutex_);
                text_.append(buf, static_cast<std::size_t>(n));
            }
        });
    }
    ~child_process() {
        kill_now();
        wait();
    }
    child_process(child_process const&) = delete;
    child_process& operator=(child_process const&) = delete;

    void kill_now() {
        if (pid_ > 0 && !status_) ::kill(-pid_, SIGKILL);
    }
    // The exit status (or 128 + signal); waits at most `limit`.
    std::optional<int> wait(std::chrono::milliseconds limit = 10000ms) {
        auto const end = std::chrono::steady_clock::now() + limit;
        while (!status_) {
            int st = 0;
            pid_t r = waitpid(pid_, &st, WNOHANG);
            if (r == pid_) {
                status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
                break;
            }
            if (std::chrono::steady_clock::now() > end) return std::nullopt;
            std::this_thread::sleep_for(5ms);
        }
        if (reader_.joinable()) {
            // The pipe ends with the group; a grandchild still holding it is killed.
            ::kill(-pid_, SIGKILL);
            reader_.join();
            close(out_);
        }
        return status_;
    }
    std::string output() const {
        std::lock_guard<std::mutex> g(mutex_);
        return text_;
    }
    bool wait_for_output(std::string const& s, std::chrono::milliseconds limit = 5000ms) const {
        auto const end = std::chrono::steady_clock::now() + limit;
        while (output().find(s) == std::string::npos) {
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(5ms);
        }
        return true;
    }

private:
    pid_t pid_ = -1;
    int out_ = -1;
    std::thread reader_;
    mutable std::mutex mutex_;
    std::string text_;
    std::optional<int> status_;
};

inline std::string peer_script() { return std::string(TOLLARY_SOURCE_DIR) + "/tests/peers/vdcp_automation.py"; }

// The automation peer with its arguments (a shell-quoted tail).
inline std::string peer(std::string const& args) { return "/usr/bin/python3 " + peer_script() + " " + args; }

// A temporary folder removed with the object.
using kerrow::testing::temp_dir;

inline std::string bytes(std::initializer_list<int> values) {
    std::string s;
    for (int v : values) s += static_cast<char>(v);
    return s;
}

} // namespace device_transport_test
