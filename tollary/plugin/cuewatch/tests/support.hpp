#pragma once

// Test support of the cuewatch tests: a line client on a plain socket (the
// test thread drives the engine while it waits), netcat as an outside
// client, the port the handler listens on, the process's descriptor count.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>

namespace cuewatch_test {

class line_client {
public:
    // Connects to 127.0.0.1 (or ::1) at the port.
    explicit line_client(int port, bool v6 = false) {
        fd_ = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
        if (fd_ < 0) throw std::runtime_error("socket");
        int r;
        if (v6) {
            sockaddr_in6 a{};
            a.sin6_family = AF_INET6;
            a.sin6_port = htons(static_cast<uint16_t>(port));
            a.sin6_addr = in6addr_loopback;
            r = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        } else {
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons(static_cast<uint16_t>(port));
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            r = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        }
        if (r != 0) {
            ::close(fd_);
            throw std::runtime_error(std::string("connect: ") + std::strerror(errno));
        }
        ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK);
    }
    ~line_client() { close(); }
    line_client(line_client const&) = delete;
    line_client& operator=(line_client const&) = delete;

    // Everything, waiting for room as long as needed (the engine reads
    // only while the test settles it: `settle` runs between tries).
    template <class Settle>
    void send(std::string const& bytes, Settle&& settle) {
        std::size_t done = 0;
        while (done < bytes.size()) {
            ssize_t const n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n > 0) {
                done += static_cast<std::size_t>(n);
            } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                settle();
            } else {
                throw std::runtime_error(std::string("send: ") + std::strerror(errno));
            }
        }
    }
    void send(std::string const& bytes) {
        send(bytes, [] {
            pollfd p{0, 0, 0};
            ::poll(&p, 0, 5);
        });
    }
    // As much as the socket takes now: 0 when it has no room.
    std::size_t try_send(std::string_view bytes) {
        ssize_t const n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
        throw std::runtime_error(std::string("send: ") + std::strerror(errno));
    }
    // What has arrived so far.
    std::string const& received() {
        char buffer[65536];
        for (;;) {
            ssize_t const n = ::recv(fd_, buffer, sizeof buffer, 0);
            if (n > 0) {
                received_.append(buffer, static_cast<std::size_t>(n));
            } else {
                if (n == 0) closed_ = true;
                break;
            }
        }
        return received_;
    }
    // The server closed its end (after received() saw it).
    bool closed() {
        received();
        return closed_;
    }
    void shutdown_write() { ::shutdown(fd_, SHUT_WR); }
    // Closes with a reset instead of the orderly end.
    void reset() {
        linger l{1, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &l, sizeof l);
        close();
    }
    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
    std::string received_;
    bool closed_ = false;
};

// The port of the "Listening on port N" line, 0 without one.
inline int listening_port(std::string const& log) {
    std::string const mark = "Listening on port ";
    auto const at = log.find(mark);
    return at == std::string::npos ? 0 : std::atoi(log.c_str() + at + mark.size());
}

inline std::size_t descriptor_count() {
    std::size_t n = 0;
    for ([[maybe_unused]] auto const& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
    return n;
}

// netcat (netcat-openbsd) sending `input` and keeping what it prints;
// `done()` once it has exited.
class netcat {
public:
    netcat(int port, std::string const& input, std::string const& options = "-N") {
        dir_ = std::filesystem::temp_directory_path() / ("cuewatch_nc_" + std::to_string(::getpid()) + "_" +
                                                         std::to_string(counter()++));
        std::filesystem::create_directories(dir_);
        std::ofstream(dir_ / "in", std::ios::binary) << input;
        // Made before the fork: the child of a threaded process may only
        // make async-signal-safe calls.
        std::string const in = (dir_ / "in").string();
        std::string const out = (dir_ / "out").string();
        std::string const p = std::to_string(port);
        pid_ = ::fork();
        if (pid_ == 0) {
            int const i = ::open(in.c_str(), O_RDONLY);
            int const o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(i, 0);
            ::dup2(o, 1);
            ::execl("/bin/nc", "nc", options.c_str(), "-w", "20", "127.0.0.1", p.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
    }
    ~netcat() {
        if (pid_ > 0 && !exited_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    netcat(netcat const&) = delete;
    netcat& operator=(netcat const&) = delete;

    bool done() {
        if (!exited_ && ::waitpid(pid_, nullptr, WNOHANG) == pid_) exited_ = true;
        return exited_;
    }
    std::string output() const {
        std::ifstream in(dir_ / "out", std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

private:
    static int& counter() {
        static int n = 0;
        return n;
    }
    std::filesystem::path dir_;
    pid_t pid_ = -1;
    bool exited_ = false;
};

} // namespace cuewatch_test
