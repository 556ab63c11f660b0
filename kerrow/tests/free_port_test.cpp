/*
 * Checks a picker of free ports for tests: reading the system's ephemeral range, choosing
 * candidates outside it, probing with real binds, and reserving what is handed out. The parsing
 * and range arithmetic run from tables, the rest on real sockets. A small holder occupies a port
 * for one scope, in one test to make the probe fail and in another to show that a port handed out
 * can be used. Reservations last beyond the call, which the repeated draws and the forked child
 * depend on.
 */
#include "kerrow/testing/free_port.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "kerrow/testing/temp_dir.hpp"

namespace {

using kerrow::testing::port_protocols;
using kerrow::testing::port_range;

TEST(free_port, reads_the_range_file) {
    struct row {
        char const* text;
        std::optional<port_range> range;
    };
    // Any white space may separate or surround the two numbers, and equal bounds make a range of
    // one port. Reversed bounds, a zero, a number above 65535 or a third number make the whole
    // text invalid.
    std::vector<row> const rows{
        {"32768\t60999\n", port_range{32768, 60999}},
        {"1024 65535", port_range{1024, 65535}},
        {"  40000   40000  \n", port_range{40000, 40000}},
        {"", std::nullopt},
        {"32768", std::nullopt},
        {"60999 32768", std::nullopt},
        {"0 60999", std::nullopt},
        {"32768 70000", std::nullopt},
        {"32768 60999 7", std::nullopt},
        {"low high", std::nullopt},
    };
    for (auto const& r : rows) {
        SCOPED_TRACE(r.text);
        EXPECT_EQ(kerrow::testing::parse_port_range(r.text), r.range);
    }

    kerrow::testing::temp_dir dir("free-port");
    std::ofstream(dir / "range") << "40000\t50000\n";
    std::ofstream(dir / "broken") << "nonsense\n";
    EXPECT_EQ(kerrow::testing::ephemeral_ports((dir / "range").string()), (port_range{40000, 50000}));
    // A malformed file and a missing one both lead to the default range, not to an error.
    EXPECT_EQ(kerrow::testing::ephemeral_ports((dir / "broken").string()), kerrow::testing::default_ephemeral_ports);
    EXPECT_EQ(kerrow::testing::ephemeral_ports((dir / "missing").string()), kerrow::testing::default_ephemeral_ports);
}

TEST(free_port, draws_below_the_ephemeral_range_else_above_it) {
    struct row {
        port_range ephemeral;
        port_range candidates;
    };
    // Fourth row: 20000 to 20499 is 500 ports and 64801 to 65535 is 735, both too few, so the
    // lower end drops to 1024 and gives 19476. Fifth row: even from 1024 there are only 476 below,
    // so the 735 above win. In the third row the 4536 ports above are enough.
    std::vector<row> const rows{
        {{32768, 60999}, {20000, 32767}},
        {{49152, 65535}, {20000, 49151}},
        {{10000, 60999}, {61000, 65535}}, // no room below
        {{20500, 64800}, {1024, 20499}},  // both short: down to 1024
        {{1500, 64800}, {64801, 65535}},  // all short: the largest
        {{1500, 65535}, {1024, 1499}},
    };
    for (auto const& r : rows) {
        SCOPED_TRACE(std::to_string(r.ephemeral.low) + "-" + std::to_string(r.ephemeral.high));
        EXPECT_EQ(kerrow::testing::candidate_ports(r.ephemeral), r.candidates);
    }
    // This range covers each port from 1 up, so no candidate is left and the call throws.
    EXPECT_THROW(kerrow::testing::candidate_ports({1, 65535}), std::runtime_error);
}

// A socket of `type` bound to `address`:`port` (IPv6 addresses dual stack),
// held until the end of the scope; for TCP, listening.
struct holder {
    // Stays or becomes -1 when the socket cannot be made, bound or set to listen; the tests check
    // it before they rely on the port being held.
    int fd = -1;
    holder(int type, char const* address, int port) {
        // A colon occurs in IPv6 addresses but not in dotted IPv4 ones, so it settles the family.
        int const family = std::string(address).find(':') != std::string::npos ? AF_INET6 : AF_INET;
        fd = ::socket(family, type, 0);
        int ok = kerrow::testing::detail::bind_to(fd, family, address, port);
        if (ok == 0 && type == SOCK_STREAM) ok = ::listen(fd, 1);
        if (ok != 0) {
            ::close(fd);
            fd = -1;
        }
    }
    ~holder() {
        if (fd >= 0) ::close(fd);
    }
    // A copy would close the same descriptor twice, the second time perhaps after the number was
    // reused.
    holder(holder const&) = delete;
    holder& operator=(holder const&) = delete;
};

TEST(free_port, a_port_bound_on_any_address_servers_use_is_not_free) {
    struct row {
        char const* what;
        int type;
        char const* address;
        bool free_for_tcp, free_for_tcp_and_udp;
    };
    // TCP and UDP have separate port spaces, so a UDP socket leaves the port free for TCP alone
    // but not for a server that wants both.
    std::vector<row> const rows{
        {"TCP on 127.0.0.1", SOCK_STREAM, "127.0.0.1", false, false},
        {"TCP on 0.0.0.0", SOCK_STREAM, "0.0.0.0", false, false},
        {"TCP on [::]", SOCK_STREAM, "::", false, false},
        {"TCP on [::1]", SOCK_STREAM, "::1", false, false},
        {"UDP on 127.0.0.1", SOCK_DGRAM, "127.0.0.1", true, false},
        {"UDP on [::]", SOCK_DGRAM, "::", true, false},
    };
    for (auto const& r : rows) {
        SCOPED_TRACE(r.what);
        int const port = kerrow::testing::free_port(port_protocols::tcp_and_udp);
        // Shows the port free beforehand, so that a refusal below is due to the holder.
        ASSERT_TRUE(kerrow::testing::port_is_bindable(port, port_protocols::tcp_and_udp));
        holder const held(r.type, r.address, port);
        // Only the IPv6 rows may be skipped; an IPv4 holder that fails to bind fails the test.
        if (held.fd < 0 && std::string(r.address).find(':') != std::string::npos) continue; // no IPv6 here
        ASSERT_GE(held.fd, 0);
        EXPECT_EQ(kerrow::testing::port_is_bindable(port, port_protocols::tcp), r.free_for_tcp);
        EXPECT_EQ(kerrow::testing::port_is_bindable(port, port_protocols::tcp_and_udp), r.free_for_tcp_and_udp);
    }
}

TEST(free_port, ports_lie_outside_the_ephemeral_range_are_new_and_bindable) {
    struct row {
        char const* what;
        port_protocols protocols;
        std::optional<port_range> ephemeral;
    };
    std::vector<row> const rows{
        {"this system's range, TCP", port_protocols::tcp, std::nullopt},
        {"this system's range, TCP and UDP", port_protocols::tcp_and_udp, std::nullopt},
        {"a range that leaves room only above it", port_protocols::tcp, port_range{10000, 60999}},
    };
    // Shared by the three rows of 200 draws: all 600 ports must differ, across protocols and
    // ranges too.
    std::set<int> seen;
    for (auto const& r : rows) {
        SCOPED_TRACE(r.what);
        port_range const ephemeral = r.ephemeral.value_or(kerrow::testing::ephemeral_ports());
        port_range const candidates = kerrow::testing::candidate_ports(ephemeral);
        for (int i = 0; i < 200; ++i) {
            int const port = r.ephemeral ? kerrow::testing::free_port(r.protocols, *r.ephemeral)
                                         : kerrow::testing::free_port(r.protocols);
            ASSERT_FALSE(ephemeral.contains(port)) << port;
            ASSERT_TRUE(candidates.contains(port)) << port;
            ASSERT_TRUE(seen.insert(port).second) << "handed out twice: " << port;
            // A server can take it at once, on the addresses servers use.
            holder const tcp(SOCK_STREAM, "0.0.0.0", port);
            EXPECT_GE(tcp.fd, 0) << port;
            if (r.protocols == port_protocols::tcp_and_udp) {
                holder const udp(SOCK_DGRAM, "127.0.0.1", port);
                EXPECT_GE(udp.fd, 0) << port;
            }
        }
    }
}

// A port one test program handed out is not handed out by another while
// the first lives: the reservation is a lock that a second open of the
// same file (as another program makes) cannot take.
TEST(free_port, a_port_another_program_reserved_is_passed_over) {
    int const port = kerrow::testing::free_port();
    EXPECT_FALSE(kerrow::testing::detail::reserve_port(port)) << "another program could take " << port;
    // The child reports through its exit status, since a failed expectation there would not reach
    // the parent. It leaves with _exit, which skips the exit handlers and buffered output
    // inherited from the parent.
    pid_t const child = ::fork();
    if (child == 0) {
        // A program of its own: its search meets the parent's port as taken.
        bool const taken_elsewhere = !kerrow::testing::detail::reserve_port(port);
        ::_exit(taken_elsewhere ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // A child ended by a signal has no exit status, so WIFEXITED is asked first.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

} // namespace
