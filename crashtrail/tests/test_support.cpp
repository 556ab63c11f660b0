/*
 * Gives the tests a child process on three pipes, blocking TCP clients and two small text
 * searches. A child_process forks and executes in its constructor; afterwards read_line takes
 * output under a deadline, the read_all calls read until the pipe ends, and wait reaps the child
 * once and keeps its status. Bytes that read_line has read but not yet returned stay in pending_,
 * which read_all_stdout puts first. The clients open a new connection for each call and throw when
 * they cannot connect.
 */
#include "test_support.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace crashtrail_test {

child_process::child_process(std::vector<std::string> argv) {
    int in[2], out[2], err[2];
    // O_CLOEXEC keeps the pipe ends out of the executed program, apart from the copies dup2 makes
    // as 0, 1 and 2. Otherwise the child would hold the write end of its own input and never see
    // it end.
    if (::pipe2(in, O_CLOEXEC) || ::pipe2(out, O_CLOEXEC) || ::pipe2(err, O_CLOEXEC))
        throw std::runtime_error("pipe failed");
    // The pointers lead into argv, which lives until the constructor returns. The list is built
    // before the fork, so the child need not allocate memory, and execv needs the null at its end.
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    // The child must never return into the test program: if execv fails, _exit ends it with status
    // 126 without running the parent's exit handlers.
    if (pid_ == 0) {
        ::dup2(in[0], 0);
        ::dup2(out[1], 1);
        ::dup2(err[1], 2);
        ::execv(args[0], args.data());
        ::_exit(126);
    }
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    // With the child's ends closed above, reads from out_ and err_ can reach end of file once the
    // last writer is gone.
    in_ = in[1];
    out_ = out[0];
    err_ = err[0];
}

child_process::~child_process() {
    // A reaped pid may already belong to another process, so it must not be signalled.
    if (!reaped_) {
        ::kill(pid_, SIGKILL);
        wait();
    }
    for (int fd : {in_, out_, err_})
        if (fd >= 0) ::close(fd);
}

std::optional<std::string> child_process::read_line(std::chrono::seconds limit) {
    // One deadline for the whole call, so output trickling in without a line end cannot extend it.
    auto const until = std::chrono::steady_clock::now() + limit;
    for (;;) {
        // Looks at kept bytes before reading, since one read may bring several lines: after
        // "a\nb\nc" the calls return "a" and "b", and "c" waits for its line end.
        auto end = pending_.find('\n');
        if (end != std::string::npos) {
            std::string line = pending_.substr(0, end);
            pending_.erase(0, end + 1);
            return line;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::nullopt;
        pollfd p{out_, POLLIN, 0};
        int ready = ::poll(&p, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return std::nullopt;
        char buffer[512];
        ssize_t got = ::read(out_, buffer, sizeof buffer);
        // An unfinished last line is not returned here but stays in pending_.
        if (got <= 0) return std::nullopt;
        pending_.append(buffer, static_cast<std::size_t>(got));
    }
}

namespace {
std::string drain(int fd) {
    std::string text;
    char buffer[512];
    for (;;) {
        ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return text;
        text.append(buffer, static_cast<std::size_t>(got));
    }
}
} // namespace

std::string child_process::read_all_stderr() { return drain(err_); }
std::string child_process::read_all_stdout() { return pending_ + drain(out_); }

void child_process::close_stdin() {
    if (in_ >= 0) ::close(in_);
    // Makes a second call and the destructor skip a number that may since have been given to
    // another file.
    in_ = -1;
}

int child_process::wait() {
    if (!reaped_) {
        // Retries only when a signal interrupts the wait. The result is the raw status, to be
        // taken apart with WIFEXITED and its kin.
        while (::waitpid(pid_, &status_, 0) < 0 && errno == EINTR) {
        }
        reaped_ = true;
    }
    return status_;
}

std::string round_trip(std::uint16_t port, std::string const& bytes, std::string const& host) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error("socket failed");
    // A guard against a hanging test, not a measure of speed.
    timeval guard{30, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &guard, sizeof guard);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    ::inet_pton(AF_INET, host.c_str(), &address.sin_addr);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        throw std::runtime_error("connect failed: " + std::string(std::strerror(errno)));
    }
    for (std::size_t sent = 0; sent < bytes.size();) {
        // MSG_NOSIGNAL turns writing to a closed peer into an error return; otherwise SIGPIPE
        // would kill the test program.
        ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break; // the peer may close early; what it sent still counts
        sent += static_cast<std::size_t>(n);
    }
    std::string reply;
    char buffer[4096];
    for (;;) {
        ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got < 0 && errno == EINTR) continue;
        // This is how the receive timeout shows up. Throwing keeps a hanging server apart from one
        // that closes without a reply.
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            ::close(fd);
            throw std::runtime_error("no end of reply within the guard time");
        }
        if (got <= 0) break;
        reply.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    return reply;
}

void send_and_close(std::uint16_t port, std::string const& bytes) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    ::inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        throw std::runtime_error("connect failed: " + std::string(std::strerror(errno)));
    }
    // With empty bytes the server sees a connection that opens and closes without data.
    if (!bytes.empty()) ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    ::close(fd);
}

std::size_t shared_text_stream::count(std::string const& needle) const {
    std::string const all = text();
    std::size_t n = 0;
    // Searches one copy of the text, so writes made meanwhile do not disturb the count. Matches do
    // not overlap, and needle must not be empty or the search would not advance.
    for (auto at = all.find(needle); at != std::string::npos; at = all.find(needle, at + needle.size())) ++n;
    return n;
}

std::optional<std::uint16_t> listening_port(std::string const& line) {
    std::string const prefix = "Crashtrail server is listening to port ";
    // The 2 stands for at least one character of the number and the final dot. For a line ending
    // in "8080." the part cut out below is "8080".
    if (line.rfind(prefix, 0) != 0 || line.size() < prefix.size() + 2 || line.back() != '.') return std::nullopt;
    return static_cast<std::uint16_t>(std::stoul(line.substr(prefix.size(), line.size() - prefix.size() - 1)));
}

} // namespace crashtrail_test
