#pragma once

// Blocking IPv4 TCP sockets for thread-per-connection servers: a listening
// socket bound on every interface, and a stream buffer over a connected
// socket whose reads wait at most a timeout (so a reading thread notices a
// stop request) and whose writes never raise SIGPIPE.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <stdexcept>
#include <streambuf>
#include <string>

namespace kerrow::net {

// The text, ": " and the system's description of the error number.
std::string oserror_message(std::string const& text, int error_number);

// A failed socket operation; `code` is the errno of the failure.
class socket_error : public std::runtime_error {
public:
    socket_error(std::string const& text, int code);
    int code() const noexcept { return code_; }

private:
    int code_;
};

// An IPv4 stream socket, closed by its destructor. Movable, not copyable.
class socket {
public:
    // A new socket; throws socket_error when none can be made.
    socket();
    // Takes ownership of an open descriptor (-1 for none).
    explicit socket(int fd) noexcept : fd_(fd) {}
    socket(socket&& other) noexcept : fd_(other.release()) {}
    socket& operator=(socket&& other) noexcept;
    socket(socket const&) = delete;
    socket& operator=(socket const&) = delete;
    ~socket();

    int fd() const noexcept { return fd_; }
    // Gives the descriptor up without closing it.
    int release() noexcept;
    // Shuts both directions down, then closes; nothing for no descriptor.
    void close() noexcept;

    // Listens with the given backlog; throws socket_error on failure.
    void listen(int backlog);
    // The next connection: its descriptor, and the peer's dotted IPv4
    // address and port; -1 (errno kept) when accept fails.
    int accept(std::string& peer_ip, int& peer_port) noexcept;
    // The local port (0 when unknown), for sockets bound to port 0.
    int local_port() const noexcept;

private:
    int fd_ = -1;
};

// Shuts both directions of a descriptor down and closes it.
void shutdown_and_close(int fd) noexcept;

// The local address of a port on every interface (INADDR_ANY).
class inet_address {
public:
    explicit inet_address(int port) noexcept : port_(port) {}
    int port() const noexcept { return port_; }
    // Binds the socket (address reuse on); throws socket_error naming the
    // port and the reason.
    void bind(socket& s) const;

private:
    int port_;
};

// A stream buffer over a connected socket, which it owns and closes.
// Reads wait at most the timeout: a read that finds no data in that time
// returns end-of-file without making the buffer bad. The buffer turns bad
// once the peer has closed or the socket failed; in_avail() is then
// negative. Writes go out as handed to sputn, with MSG_NOSIGNAL; a failed
// or short write makes the buffer bad and sputn returns what was written.
// Once bad, nothing more is written (a peer that closed its end reads
// nothing more either).
// One reading thread and one writing thread may use it at once; shutdown
// may be called from any thread.
class socketbuf : public std::streambuf {
public:
    explicit socketbuf(int fd);
    socketbuf(socketbuf const&) = delete;
    socketbuf& operator=(socketbuf const&) = delete;
    ~socketbuf() override;

    void setTimeout(double seconds) noexcept;
    bool bad() const noexcept;
    int fd() const noexcept { return fd_; }
    // Shuts both directions down (the descriptor stays open until the
    // destructor): blocked reads and writes of other threads return.
    void shutdown() noexcept;
    // The errno of the failure that made the buffer bad (0 for end of input).
    int error() const noexcept;
    // What made the buffer bad, for a message: the system's text of the
    // error, or for an end of input whether the peer closed its end or
    // shutdown() was called; empty while the buffer is good.
    std::string failure() const;

protected:
    int_type underflow() override;
    std::streamsize showmanyc() override;
    std::streamsize xsputn(char const* s, std::streamsize n) override;
    int_type overflow(int_type c) override;

private:
    void mark_bad(int error) noexcept;

    int fd_;
    std::atomic_int timeout_ms_{0};
    // The time-out is the socket's SO_RCVTIMEO (set by setTimeout).
    std::atomic_bool kernel_timeout_{false};
    std::atomic_bool bad_{false};
    std::atomic_bool shut_down_{false};
    std::atomic_int error_{0};
    char in_[8192];
};

} // namespace kerrow::net
