#pragma once

// A client that speaks raw bytes to a server on 127.0.0.1 over a
// non-blocking socket, for tests whose server runs on the test's own
// thread: every wait pumps the server in between reads.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace twiglet_testing {

// Only keeps a broken test from hanging; nothing is timed.
inline constexpr std::chrono::seconds failure_guard{60};

// Runs `step` (which lets the server work) until `done` holds; false when
// the failure guard ran out first.
inline bool pump_until(std::function<void()> const& step, std::function<bool()> const& done) {
    auto const give_up = std::chrono::steady_clock::now() + failure_guard;
    while (!done()) {
        if (std::chrono::steady_clock::now() > give_up) return false;
        step();
    }
    return true;
}

class raw_client {
public:
    raw_client(int port, std::function<void()> pump) : pump_(std::move(pump)) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<uint16_t>(port));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The kernel completes the handshake from the listen backlog; the
        // server accepts when it is pumped.
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK);
    }
    ~raw_client() { close(); }
    raw_client(raw_client const&) = delete;
    raw_client& operator=(raw_client const&) = delete;

    bool connected() const noexcept { return connected_; }

    // Sends all bytes, pumping the server while the socket is full.
    bool send(std::string_view bytes) {
        while (!bytes.empty()) {
            ssize_t const n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n > 0) {
                bytes.remove_prefix(static_cast<std::size_t>(n));
            } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
                step();
            } else {
                return false;
            }
        }
        return true;
    }

    // For a server of this process on this thread: waits, without pumping
    // it, until `count` bytes wait in the input of its end of the
    // connection, where it finds them at its next look.
    bool wait_until_in_server(std::size_t count) {
        int const server = server_end();
        return server >= 0 && pump_until([] { std::this_thread::yield(); },
                                         [&] {
                                             int waiting = 0;
                                             return ::ioctl(server, FIONREAD, &waiting) == 0 &&
                                                    static_cast<std::size_t>(waiting) >= count;
                                         });
    }

    // For a server of this process: runs `pump` until its end of the
    // connection holds none of the bytes sent, looked at between two steps
    // (so every one of them has been read and handled).
    bool wait_until_read_by_server(std::function<void()> const& pump) {
        int const server = server_end();
        return server >= 0 && pump_until(pump, [&] {
                   int waiting = -1;
                   return ::ioctl(server, FIONREAD, &waiting) == 0 && waiting == 0;
               });
    }

    // Takes what has arrived, without waiting.
    void read_available() {
        char buf[65536];
        for (;;) {
            ssize_t const n = ::recv(fd_, buf, sizeof buf, 0);
            if (n > 0) {
                received_.append(buf, static_cast<std::size_t>(n));
            } else if (n == 0) {
                eof_ = true;
                return;
            } else {
                if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) eof_ = true;
                return;
            }
        }
    }

    // Pumps and reads until `done` holds (false when the guard ran out).
    bool wait_for(std::function<bool()> const& done) {
        return pump_until([&] { step(); }, [&] {
            read_available();
            return done();
        });
    }
    bool wait_for_bytes(std::size_t count) {
        return wait_for([&] { return received_.size() >= count; });
    }
    // Waits until `count` lines (ended by CR LF) have arrived.
    bool wait_for_lines(std::size_t count) {
        return wait_for([&] { return lines().size() >= count; });
    }
    bool wait_for_eof() {
        return wait_for([&] { return eof_; });
    }

    std::string const& received() const noexcept { return received_; }
    void clear() { received_.clear(); }
    bool eof() const noexcept { return eof_; }

    // Complete lines received so far, without their CR LF.
    std::vector<std::string> lines() const {
        std::vector<std::string> out;
        std::size_t at = 0;
        for (;;) {
            std::size_t const end = received_.find("\r\n", at);
            if (end == std::string::npos) break;
            out.push_back(received_.substr(at, end - at));
            at = end + 2;
        }
        return out;
    }

    void shutdown_write() { ::shutdown(fd_, SHUT_WR); }
    // Closes at once; with unread input the peer sees a reset.
    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    int fd() const noexcept { return fd_; }

private:
    // The port of a socket's address (the same place in IPv4 and IPv6).
    static int port_of(sockaddr_storage const& a) {
        return ntohs(a.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6 const&>(a).sin6_port
                                             : reinterpret_cast<sockaddr_in const&>(a).sin_port);
    }
    // The descriptor of this process whose socket is the other end of this
    // client's connection, or -1.
    int server_end() const {
        sockaddr_storage mine{}, theirs{};
        socklen_t len = sizeof mine;
        if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&mine), &len) != 0) return -1;
        len = sizeof theirs;
        if (::getpeername(fd_, reinterpret_cast<sockaddr*>(&theirs), &len) != 0) return -1;
        for (auto const& e : std::filesystem::directory_iterator("/proc/self/fd")) {
            int const fd = std::atoi(e.path().filename().c_str());
            sockaddr_storage local{}, remote{};
            len = sizeof local;
            if (fd == fd_ || ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) != 0) continue;
            len = sizeof remote;
            if (::getpeername(fd, reinterpret_cast<sockaddr*>(&remote), &len) != 0) continue;
            if (port_of(local) == port_of(theirs) && port_of(remote) == port_of(mine)) return fd;
        }
        return -1;
    }

    void step() {
        if (pump_) pump_();
        pollfd p{fd_, POLLIN, 0};
        ::poll(&p, 1, 1);
    }

    int fd_ = -1;
    bool connected_ = false;
    bool eof_ = false;
    std::string received_;
    std::function<void()> pump_;
};

// A listening socket that holds a port for the test's life.
class port_holder {
public:
    port_holder() {
        // Dual stack where the system has IPv6, as the server listens.
        fd_ = ::socket(AF_INET6, SOCK_STREAM, 0);
        if (fd_ >= 0) {
            sockaddr_in6 addr{};
            addr.sin6_family = AF_INET6;
            addr.sin6_addr = in6addr_any;
            int off = 0;
            ::setsockopt(fd_, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
            socklen_t len = sizeof addr;
            if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && ::listen(fd_, 4) == 0 &&
                ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
                port_ = ntohs(addr.sin6_port);
                return;
            }
            ::close(fd_);
        }
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_ANY);
        socklen_t len = sizeof addr;
        ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(fd_, 4);
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
    }
    ~port_holder() { ::close(fd_); }
    port_holder(port_holder const&) = delete;
    port_holder& operator=(port_holder const&) = delete;
    int port() const noexcept { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
};

} // namespace twiglet_testing
