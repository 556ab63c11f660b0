#pragma once

// Test support: a port for a server that is told its port before it binds
// (a configuration file, a command line), or for a connection that is to be
// refused.
//
// Binding port 0 and closing the socket again hands out a port of the
// kernel's ephemeral range; under a loaded parallel run the kernel gives
// that port to the next outgoing connection of any process before the
// server binds it, and the server fails with EADDRINUSE (and a client of a
// "refused" port may even connect to itself). So the port is taken outside
// that range, checked by binding it the way servers do (no SO_REUSEADDR,
// so a port still in TIME_WAIT is passed over), and never handed out twice
// in one process. Test programs running side by side reserve the ports
// they hand out with a lock file each (released when the program ends), so
// two of them never pick the same port before either has bound it. Where
// the server under test can take a descriptor that
// is already listening, holding that socket for the test's life is better.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>

namespace kerrow::testing {

// An inclusive range of ports.
struct port_range {
    int low = 0;
    int high = 0;
    friend bool operator==(port_range const&, port_range const&) = default;
    bool contains(int port) const { return port >= low && port <= high; }
    int size() const { return high < low ? 0 : high - low + 1; }
};

inline constexpr port_range default_ephemeral_ports{32768, 60999};

// The text of /proc/sys/net/ipv4/ip_local_port_range ("32768\t60999\n");
// nothing when it is not two ports in order.
inline std::optional<port_range> parse_port_range(std::string_view text) {
    std::istringstream in{std::string(text)};
    long low = 0, high = 0;
    if (!(in >> low >> high)) return std::nullopt;
    std::string rest;
    if (in >> rest) return std::nullopt;
    if (low < 1 || high > 65535 || low > high) return std::nullopt;
    return port_range{static_cast<int>(low), static_cast<int>(high)};
}

inline port_range ephemeral_ports(std::string const& file = "/proc/sys/net/ipv4/ip_local_port_range") {
    std::ifstream in(file);
    std::string const text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return parse_port_range(text).value_or(default_ephemeral_ports);
}

// Where free_port looks: from 20000 up to the ephemeral range, else above
// it, else from 1024 up to it, the first with room (the largest when none
// has); below 20000 lie the fixed ports of services a developer may run.
inline port_range candidate_ports(port_range ephemeral) {
    constexpr int floor = 20000, enough = 1000;
    port_range const choices[] = {{floor, ephemeral.low - 1}, {ephemeral.high + 1, 65535}, {1024, ephemeral.low - 1}};
    port_range best{1, 0};
    for (port_range const& r : choices) {
        if (r.size() >= enough) return r;
        if (r.size() > best.size()) best = r;
    }
    if (best.size() == 0) throw std::runtime_error("free_port: the ephemeral range leaves no port outside it");
    return best;
}

enum class port_protocols { tcp, tcp_and_udp };

namespace detail {

// Binds `fd` (of `family`) to `address`:`port`, an IPv6 socket dual stack;
// what bind returns.
inline int bind_to(int fd, int family, char const* address, int port) {
    if (family == AF_INET) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<std::uint16_t>(port));
        ::inet_pton(AF_INET, address, &a.sin_addr);
        return ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    int off = 0;
    ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_port = htons(static_cast<std::uint16_t>(port));
    ::inet_pton(AF_INET6, address, &a.sin6_addr);
    return ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
}

// Binds `port` on `address` (IPv4 or, dual stack, IPv6) and lets it go.
inline bool can_bind(int family, int type, char const* address, int port) {
    int const fd = ::socket(family, type | SOCK_CLOEXEC, 0);
    if (fd < 0) return family == AF_INET6; // a system without IPv6
    bool const ok = bind_to(fd, family, address, port) == 0 || (family == AF_INET6 && errno == EADDRNOTAVAIL);
    ::close(fd);
    return ok;
}

constexpr int port_held_elsewhere = -1;
constexpr int no_port_folder = -2;

// An exclusive lock on a file named after `port`, shared by the test
// programs of the machine: the descriptor holding it, or
// port_held_elsewhere when another live program holds it, or
// no_port_folder when there is no shared folder (the bind check alone).
inline int lock_port_file(int port) {
    char const* tmp = std::getenv("TMPDIR");
    std::string const dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/tollary-test-ports";
    ::mkdir(dir.c_str(), 0777);
    std::string const file = dir + "/" + std::to_string(port);
    int const fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return no_port_folder;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return port_held_elsewhere;
    }
    return fd;
}

// Takes `port` for this process among the test programs of the machine,
// until the process ends (the descriptor stays open). False when another
// live program holds it.
inline bool reserve_port(int port) { return lock_port_file(port) != port_held_elsewhere; }

} // namespace detail

// True when servers could bind `port` now: on 127.0.0.1, on 0.0.0.0 and on
// [::] (the dual-stack listeners of some servers and peers).
inline bool port_is_bindable(int port, port_protocols protocols = port_protocols::tcp) {
    auto const all = [port](int type) {
        return detail::can_bind(AF_INET, type, "127.0.0.1", port) && detail::can_bind(AF_INET, type, "0.0.0.0", port) &&
               detail::can_bind(AF_INET6, type, "::", port);
    };
    return all(SOCK_STREAM) && (protocols == port_protocols::tcp || all(SOCK_DGRAM));
}

// A port nothing is bound to now, outside `ephemeral`, never returned
// before in this process. The search starts at a point of its own in each
// process, so that test programs running side by side rarely try the same
// ports.
inline std::uint16_t free_port(port_protocols protocols, port_range ephemeral) {
    static std::mutex mutex;
    static std::set<int> handed_out;
    static std::mt19937 random(static_cast<std::uint32_t>(::getpid()) * 2654435761u ^
                               static_cast<std::uint32_t>(
                                   std::chrono::steady_clock::now().time_since_epoch().count()));
    port_range const span = candidate_ports(ephemeral);
    std::lock_guard<std::mutex> lock(mutex);
    int const start = std::uniform_int_distribution<int>(0, span.size() - 1)(random);
    for (int step = 0; step < span.size(); ++step) {
        int const port = span.low + (start + step) % span.size();
        if (handed_out.count(port) != 0) continue;
        // Reserved before the bind check: the check binds the port for a
        // moment, which must never meet the server of the program that
        // holds it.
        int const lock = detail::lock_port_file(port);
        if (lock == detail::port_held_elsewhere) continue;
        if (!port_is_bindable(port, protocols)) {
            if (lock >= 0) ::close(lock);
            continue;
        }
        handed_out.insert(port);
        return static_cast<std::uint16_t>(port);
    }
    throw std::runtime_error("free_port: no free port in " + std::to_string(span.low) + "-" +
                             std::to_string(span.high));
}

inline std::uint16_t free_port(port_protocols protocols = port_protocols::tcp) {
    return free_port(protocols, ephemeral_ports());
}

} // namespace kerrow::testing
