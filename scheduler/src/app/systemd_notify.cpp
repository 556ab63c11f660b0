/*
 * Reports service state to systemd by sending one datagram to the socket named in NOTIFY_SOCKET.
 * The helpers at the end combine a state line with a status text and pass it to notify, which
 * returns false if the variable is unset or sending fails.
 */
#include "scheduler/systemd_notify.hpp"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace tollary::systemd {

bool notify(std::string_view state) {
    char const* address = std::getenv("NOTIFY_SOCKET");
    if (!address || !*address) return false;
    std::string_view name(address);
    if (name.front() != '/' && name.front() != '@') return false;

    sockaddr_un peer{};
    peer.sun_family = AF_UNIX;
    // A name that fills sun_path exactly is still accepted and is then sent without a terminating
    // zero.
    if (name.size() > sizeof peer.sun_path) return false;
    std::memcpy(peer.sun_path, name.data(), name.size());
    // For "/run/x" the length is the offset plus 6, and 1 more for the zero; for "@abc" it is the
    // offset plus 4.
    socklen_t length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size());
    if (name.front() == '@')
        peer.sun_path[0] = '\0'; // abstract: the name's bytes without terminator
    else if (name.size() < sizeof peer.sun_path)
        ++length; // a path counts its terminating zero

    int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    ssize_t sent;
    do
        sent = ::sendto(fd, state.data(), state.size(), MSG_NOSIGNAL, reinterpret_cast<sockaddr const*>(&peer), length);
    while (sent < 0 && errno == EINTR);
    ::close(fd);
    return sent == static_cast<ssize_t>(state.size());
}

std::string status_assignment(std::string_view status) {
    std::string line = "STATUS=";
    // A newline would begin another assignment, so "a\nREADY=1" becomes "a READY=1" and remains
    // status text.
    for (char c : status) line += (c == '\n' || c == '\r') ? ' ' : c;
    return line;
}

bool notify_ready(std::string_view status) { return notify("READY=1\n" + status_assignment(status)); }

bool notify_status(std::string_view status) { return notify(status_assignment(status)); }

bool notify_stopping(std::string_view status) { return notify("STOPPING=1\n" + status_assignment(status)); }

} // namespace tollary::systemd
