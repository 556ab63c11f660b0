#pragma once

// Helpers of the crash-report tests: child processes with captured output,
// and one-shot TCP exchanges on 127.0.0.1.

#include <chrono>
#include <mutex>
#include <ostream>
#include <streambuf>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>
#include <time.h>

namespace crashtrail_test {

// A process started with its standard input, output and error on pipes.
class child_process {
public:
    explicit child_process(std::vector<std::string> argv);
    ~child_process();
    child_process(child_process const&) = delete;
    child_process& operator=(child_process const&) = delete;

    pid_t pid() const { return pid_; }
    // The next line of standard output, without its line end; nothing when
    // the output ends or the time is up (a guard against hanging tests).
    std::optional<std::string> read_line(std::chrono::seconds limit = std::chrono::seconds(30));
    // Everything the process writes to standard error until it ends.
    std::string read_all_stderr();
    std::string read_all_stdout();
    void close_stdin();
    // Waits for the process to end; returns the wait status.
    int wait();

private:
    pid_t pid_ = -1;
    int in_ = -1, out_ = -1, err_ = -1;
    std::string pending_;
    bool reaped_ = false;
    int status_ = 0;
};

// Sends `bytes` on a fresh connection to 127.0.0.1:port and returns all that
// arrives until the peer closes (a reset counts as closing).
std::string round_trip(std::uint16_t port, std::string const& bytes, std::string const& host = "127.0.0.1");

// Connects, sends `bytes` and closes without reading.
void send_and_close(std::uint16_t port, std::string const& bytes);

// An ostream that one thread writes while another reads what it holds.
class shared_text_stream : private std::streambuf, public std::ostream {
public:
    shared_text_stream() : std::ostream(static_cast<std::streambuf*>(this)) {}
    std::string text() const {
        std::lock_guard lock(mutex_);
        return text_;
    }
    std::size_t count(std::string const& needle) const;

private:
    std::streambuf::int_type overflow(std::streambuf::int_type c) override {
        if (c != std::streambuf::traits_type::eof()) {
            std::lock_guard lock(mutex_);
            text_.push_back(static_cast<char>(c));
        }
        return std::streambuf::traits_type::not_eof(c);
    }
    std::streamsize xsputn(char const* s, std::streamsize n) override {
        std::lock_guard lock(mutex_);
        text_.append(s, static_cast<std::size_t>(n));
        return n;
    }
    mutable std::mutex mutex_;
    std::string text_;
};

// Extracts N from "Crashtrail server is listening to port N.".
std::optional<std::uint16_t> listening_port(std::string const& line);

// Calls `done` until it is true or the guard time is up; returns its last answer.
template <class F> bool eventually(F done, std::chrono::seconds limit = std::chrono::seconds(30)) {
    auto const until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        struct timespec pause = {0, 10'000'000};
        ::nanosleep(&pause, nullptr);
    }
    return true;
}

} // namespace crashtrail_test
