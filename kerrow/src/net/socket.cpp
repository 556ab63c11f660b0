/*
 * Wraps IPv4 TCP sockets: a socket object that owns its descriptor, and socketbuf, a stream buffer
 * over a connected one. Setting up runs from the constructor through inet_address::bind and listen
 * to accept, whose plain descriptor can then be given to a socketbuf. Set-up failures throw
 * socket_error, while socketbuf records its failures in atomics that bad(), error() and failure()
 * report.
 */
#include "kerrow/net/socket.hpp"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace kerrow::net {

namespace {

std::string description(int error_number) {
    char buffer[256];
    // GNU strerror_r answers a pointer that may or may not be the buffer.
    return strerror_r(error_number, buffer, sizeof buffer);
}

} // namespace

std::string oserror_message(std::string const& text, int error_number) {
    return text + ": " + description(error_number);
}

socket_error::socket_error(std::string const& text, int code) : std::runtime_error(text), code_(code) {}

socket::socket() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP)) {
    if (fd_ < 0) {
        // errno is saved first, because building the message may change it.
        int const e = errno;
        throw socket_error(oserror_message("Can't create TCP/IP socket", e), e);
    }
}

socket& socket::operator=(socket&& other) noexcept {
    if (this != &other) {
        // The descriptor held so far is closed before the other one is taken over; without the
        // self-check that would close the very one to keep.
        close();
        fd_ = other.release();
    }
    return *this;
}

socket::~socket() { close(); }

int socket::release() noexcept {
    int const fd = fd_;
    fd_ = -1;
    return fd;
}

void socket::close() noexcept {
    // release() sets fd_ to -1 first, so a second close or the destructor does nothing and cannot
    // hit a number that has been given out again.
    if (fd_ >= 0) shutdown_and_close(release());
}

void socket::listen(int backlog) {
    if (::listen(fd_, backlog) != 0) {
        int const e = errno;
        throw socket_error(oserror_message("Couldn't listen", e), e);
    }
}

int socket::accept(std::string& peer_ip, int& peer_port) noexcept {
    sockaddr_in peer{};
    socklen_t size = sizeof peer;
    int const fd = ::accept4(fd_, reinterpret_cast<sockaddr*>(&peer), &size, SOCK_CLOEXEC);
    // On failure the peer's address and port are left as they were. On success the caller owns the
    // returned descriptor.
    if (fd < 0) return -1;
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
    peer_ip = text;
    peer_port = ntohs(peer.sin_port);
    return fd;
}

int socket::local_port() const noexcept {
    sockaddr_in local{};
    socklen_t size = sizeof local;
    if (getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &size) != 0) return 0;
    return ntohs(local.sin_port);
}

void shutdown_and_close(int fd) noexcept {
    if (fd < 0) return;
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
}

void inet_address::bind(socket& s) const {
    int on = 1;
    // Has to come before bind: it allows the port to be taken again while old connections on it
    // linger in TIME_WAIT.
    setsockopt(s.fd(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    local.sin_port = htons(static_cast<std::uint16_t>(port_));
    // The cast above wraps, turning 65536 into 0, so this check must stand before the bind. Port 0
    // itself passes and lets the kernel choose; local_port() then tells which port it was.
    if (port_ < 0 || port_ > 65535) throw socket_error("Couldn't bind port " + std::to_string(port_), EINVAL);
    if (::bind(s.fd(), reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        int const e = errno;
        throw socket_error(oserror_message("Couldn't bind port " + std::to_string(port_), e), e);
    }
}

// An empty get area sends the first read to underflow. The buffer owns the descriptor from here on
// and closes it in its destructor.
socketbuf::socketbuf(int fd) : fd_(fd) { setg(in_, in_, in_); }

socketbuf::~socketbuf() { shutdown_and_close(fd_); }

void socketbuf::setTimeout(double seconds) noexcept {
    // Rounded to whole milliseconds: 1.5 gives 1500, while 0.0004 gives 0 and so means no waiting.
    int const ms = seconds <= 0 ? 0 : static_cast<int>(seconds * 1000 + 0.5);
    timeout_ms_.store(ms);
    // The socket's own receive time-out bounds a blocking recv, so a read
    // that has to wait is one system call rather than a poll and a recv.
    // Where the option cannot be set reads poll first; without a time-out
    // (0 there would mean forever) they do not wait.
    bool kernel = false;
    if (ms > 0) {
        timeval limit{};
        limit.tv_sec = ms / 1000;
        limit.tv_usec = (ms % 1000) * 1000;
        kernel = setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit) == 0;
    } else {
        // Clears a limit set by an earlier call.
        timeval none{};
        setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &none, sizeof none);
    }
    kernel_timeout_.store(kernel);
}

bool socketbuf::bad() const noexcept { return bad_.load(); }

int socketbuf::error() const noexcept { return error_.load(); }

std::string socketbuf::failure() const {
    if (!bad()) return {};
    if (int const e = error()) return description(e);
    // A read that found the end of input: errno says nothing then.
    return shut_down_.load() ? "the connection was shut down" : "the peer closed the connection";
}

void socketbuf::shutdown() noexcept {
    // Set before the call below, so that a reader woken by it finds the flag and failure() names
    // the right cause. The descriptor stays open until the destructor, so a thread still blocked
    // on it is not left with a reused number.
    shut_down_.store(true);
    if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
}

void socketbuf::mark_bad(int error) noexcept {
    // The code goes first: a thread that sees bad_ set then also sees the error that belongs to
    // it.
    error_.store(error);
    bad_.store(true);
}

// End of file has two meanings here. After a time-out or an interrupted call the connection is
// still good and a later read may succeed; after a real error or the peer's close bad() is true as
// well.
socketbuf::int_type socketbuf::underflow() {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    if (bad()) return traits_type::eof();
    int flags = 0;
    if (!kernel_timeout_.load()) {
        int const wait_ms = timeout_ms_.load();
        if (wait_ms <= 0) {
            flags = MSG_DONTWAIT;
        } else {
            pollfd p{fd_, POLLIN, 0};
            int const ready = ::poll(&p, 1, wait_ms);
            if (ready == 0) return traits_type::eof();
            if (ready < 0) {
                if (errno != EINTR) mark_bad(errno);
                return traits_type::eof();
            }
        }
    }
    // With the kernel's time-out, EAGAIN is a read that waited it out.
    ssize_t const n = ::recv(fd_, in_, sizeof in_, flags);
    if (n > 0) {
        setg(in_, in_, in_ + n);
        return traits_type::to_int_type(*gptr());
    }
    if (n == 0)
        mark_bad(0);
    else if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)
        mark_bad(errno);
    return traits_type::eof();
}

std::streamsize socketbuf::showmanyc() {
    // -1 tells in_avail() that no more input will come, 0 only that nothing is known to be
    // waiting.
    if (bad()) return -1;
    int available = 0;
    if (ioctl(fd_, FIONREAD, &available) != 0) return 0;
    return available;
}

std::streamsize socketbuf::xsputn(char const* s, std::streamsize n) {
    std::streamsize done = 0;
    while (done < n) {
        if (bad()) break;
        // send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a write to a
        // closed connection into EPIPE instead of a SIGPIPE that would end the process.
        ssize_t const sent = ::send(fd_, s + done, static_cast<std::size_t>(n - done), MSG_NOSIGNAL);
        if (sent > 0) {
            done += sent;
            continue;
        }
        if (sent < 0 && errno == EINTR) continue;
        mark_bad(sent < 0 ? errno : EPIPE);
        break;
    }
    // May be less than n; the stream above then sets its badbit.
    return done;
}

socketbuf::int_type socketbuf::overflow(int_type c) {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    char const byte = traits_type::to_char_type(c);
    // The constructor sets up no put area, so a character written singly costs a system call of
    // its own.
    return xsputn(&byte, 1) == 1 ? c : traits_type::eof();
}

} // namespace kerrow::net
