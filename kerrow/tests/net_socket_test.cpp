/*
 * Exercises sockets and the stream buffer over them on real loopback connections, mostly for how
 * reads and writes end. A fixture connects a client descriptor to an accepted server descriptor;
 * the buffer works on the server end while the test sends, closes or resets at the client end. The
 * main distinction is between a read that found nothing yet, which leaves the buffer good, and a
 * connection that has ended, which turns it bad. Time bounds show whether a call waited or was
 * woken.
 */
#include "kerrow/net/socket.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace kerrow::net;
using clock_type = std::chrono::steady_clock;

// A listener on an ephemeral port and one connected pair through it.
struct loopback_pair {
    kerrow::net::socket listener;
    // The value -1 means that there is nothing to close. A test that closes the client itself must
    // set this back to -1, or the destructor would close the number again, by then perhaps another
    // open descriptor.
    int client = -1;
    int server = -1;
    loopback_pair() {
        // Port 0 lets the system choose a free port, which local_port reports afterwards.
        inet_address(0).bind(listener);
        listener.listen(4);
        client = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<std::uint16_t>(listener.local_port()));
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The kernel completes the connection from the listen queue, so connect returns before
        // accept is called and one thread can do both.
        EXPECT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
        std::string ip;
        int port = 0;
        server = listener.accept(ip, port);
        EXPECT_EQ(ip, "127.0.0.1");
        EXPECT_GT(port, 0);
    }
    ~loopback_pair() {
        if (client >= 0) ::close(client);
    }
};

TEST(net_socket, oserror_message_is_the_text_and_the_system_description) {
    EXPECT_EQ(oserror_message("Couldn't connect", ECONNREFUSED), "Couldn't connect: Connection refused");
}

TEST(net_socket, binding_a_port_in_use_throws_with_its_number) {
    kerrow::net::socket first;
    inet_address(0).bind(first);
    first.listen(1);
    kerrow::net::socket second;
    int const port = first.local_port();
    try {
        inet_address(port).bind(second);
        FAIL() << "bound twice";
    } catch (socket_error const& e) {
        EXPECT_EQ(e.code(), EADDRINUSE);
        EXPECT_NE(std::string(e.what()).find(std::to_string(port)), std::string::npos) << e.what();
    }
}

// What a closing server port relies on when its wake-up connect fails.
TEST(net_socket, shutting_a_listening_socket_down_ends_a_blocked_accept) {
    kerrow::net::socket listener;
    inet_address(0).bind(listener);
    listener.listen(4);
    // The start value -2 is neither a descriptor nor the -1 of a failed accept, so it shows that
    // accept has not returned.
    std::atomic<int> result{-2};
    std::thread acceptor([&] {
        std::string ip;
        int port = 0;
        result = listener.accept(ip, port);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(result.load(), -2) << "accept returned early";
    ::shutdown(listener.fd(), SHUT_RDWR);
    acceptor.join();
    EXPECT_EQ(result.load(), -1);
}

TEST(net_socketbuf, a_read_timeout_returns_without_turning_bad) {
    loopback_pair pair;
    socketbuf buf(pair.server);
    buf.setTimeout(0.2);
    auto const start = clock_type::now();
    EXPECT_EQ(buf.sgetc(), std::char_traits<char>::eof());
    // The bound lies under the 200 ms set, which leaves room for timer slack but still proves that
    // the read waited.
    EXPECT_GE(clock_type::now() - start, std::chrono::milliseconds(150));
    EXPECT_FALSE(buf.bad());
    EXPECT_EQ(buf.in_avail(), 0);

    ASSERT_EQ(::send(pair.client, "xy", 2, 0), 2);
    EXPECT_EQ(buf.sgetc(), 'x');
    // Still 2, as sgetc looks at a character without taking it.
    EXPECT_EQ(buf.in_avail(), 2);
    char got[2];
    EXPECT_EQ(buf.sgetn(got, 2), 2);
    EXPECT_EQ(std::string(got, 2), "xy");
}

// A reader waiting out a long time-out is how a connection's listener
// sits; stopping the connection shuts the buffer down from another thread
// and must end that read at once, whenever it comes.
TEST(net_socketbuf, shutdown_ends_a_read_waiting_for_its_timeout) {
    loopback_pair pair;
    socketbuf buf(pair.server);
    buf.setTimeout(60);
    auto const start = clock_type::now();
    auto read = std::async(std::launch::async, [&] { return buf.sgetc(); });
    buf.shutdown();
    // The 20 seconds lie well under the read's time-out of 60, so a read that is ready by then was
    // ended by the shutdown and not by its own time-out.
    EXPECT_EQ(read.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_EQ(read.get(), std::char_traits<char>::eof());
    EXPECT_LT(clock_type::now() - start, std::chrono::seconds(20));
    EXPECT_TRUE(buf.bad());
}

// Without a time-out a read answers at once, data or not.
TEST(net_socketbuf, without_a_timeout_a_read_does_not_wait) {
    loopback_pair pair;
    socketbuf buf(pair.server);
    buf.setTimeout(5);
    // Zero must cancel the 5 seconds set before; the bound of 3 seconds below would catch a
    // time-out left standing.
    buf.setTimeout(0);
    auto const start = clock_type::now();
    EXPECT_EQ(buf.sgetc(), std::char_traits<char>::eof());
    EXPECT_LT(clock_type::now() - start, std::chrono::seconds(3));
    EXPECT_FALSE(buf.bad());
    ASSERT_EQ(::send(pair.client, "z", 1, 0), 1);
    // Sent data may take a moment to become readable and this read does not wait, so the loop asks
    // again until the deadline.
    auto const deadline = clock_type::now() + std::chrono::seconds(10);
    int got = std::char_traits<char>::eof();
    while (got == std::char_traits<char>::eof() && clock_type::now() < deadline) got = buf.sgetc();
    EXPECT_EQ(got, 'z');
}

TEST(net_socketbuf, end_of_input_turns_bad_with_a_negative_count) {
    loopback_pair pair;
    socketbuf buf(pair.server);
    buf.setTimeout(1);
    ::close(pair.client);
    pair.client = -1;
    EXPECT_EQ(buf.sgetc(), std::char_traits<char>::eof());
    EXPECT_TRUE(buf.bad());
    // The count tells the two kinds of eof apart: 0 after a time-out, negative once the input has
    // ended.
    EXPECT_LT(buf.in_avail(), 0);
}

TEST(net_socketbuf, writes_to_a_closed_peer_fail_without_a_signal) {
    loopback_pair pair;
    socketbuf buf(pair.server);
    ::close(pair.client);
    pair.client = -1;
    // A write to a closed connection raises SIGPIPE by default, which would end the whole test
    // process; reaching the checks below is part of the result.
    std::string const block(65536, 'z');
    // The first write may still be taken by the kernel; a later one fails.
    for (int i = 0; i < 100 && !buf.bad(); ++i) {
        buf.sputn(block.data(), static_cast<std::streamsize>(block.size()));
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(buf.bad());
    EXPECT_NE(buf.error(), 0);
}

// A write refused after the end of input has no errno of its own: the
// failure says which end closed.
TEST(net_socketbuf, the_failure_names_what_ended_the_connection) {
    struct row {
        char const* name;
        // Brings a fresh connection to its end in one particular way. The read at the end of each
        // action lets the buffer notice what happened before failure is asked.
        std::function<void(loopback_pair&, socketbuf&)> end;
        std::string failure;
    } const rows[] = {
        {"good", [](loopback_pair&, socketbuf&) {}, ""},
        {"the peer closed",
         [](loopback_pair& p, socketbuf& b) {
             ::close(p.client);
             p.client = -1;
             b.sgetc();
         },
         "the peer closed the connection"},
        {"shut down here",
         [](loopback_pair&, socketbuf& b) {
             b.shutdown();
             b.sgetc();
         },
         "the connection was shut down"},
        {"the peer reset",
         [](loopback_pair& p, socketbuf& b) {
             // Lingering switched on with a time of zero makes close send a reset instead of an
             // orderly end.
             linger abort{1, 0};
             ::setsockopt(p.client, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
             ::close(p.client);
             p.client = -1;
             b.sgetc();
         },
         "Connection reset by peer"},
    };
    for (auto const& r : rows) {
        loopback_pair pair;
        socketbuf buf(pair.server);
        buf.setTimeout(1);
        r.end(pair, buf);
        EXPECT_EQ(buf.failure(), r.failure) << r.name;
        // The good connection would accept the write below, so its row stops here.
        if (r.failure.empty()) continue;
        EXPECT_EQ(buf.sputn("<mos/>", 6), 0) << r.name;
        EXPECT_EQ(buf.failure(), r.failure) << r.name << ": a refused write keeps the cause";
    }
}

TEST(net_socketbuf, shutdown_ends_a_write_blocked_on_a_peer_that_never_reads) {
    loopback_pair pair;
    socketbuf buf(pair.server);
    std::thread writer([&] {
        std::string const block(1 << 20, 'z');
        // Up to 64 MiB are offered to a peer that reads nothing, so the socket's buffers fill and
        // the write blocks. If shutdown did not wake it, the join below would hang.
        for (int i = 0; i < 64 && !buf.bad(); ++i) buf.sputn(block.data(), static_cast<std::streamsize>(block.size()));
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    buf.shutdown();
    writer.join();
    EXPECT_TRUE(buf.bad());
}

} // namespace
