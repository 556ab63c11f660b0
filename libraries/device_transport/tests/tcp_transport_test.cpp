/*
 * Runs a TCP transport on a loopback port and drives it with nc, a scripted peer and a raw socket.
 * It covers the single active connection, refusal of further clients, read sizes, write order,
 * closing and accept errors. Tests first wait for a byte from the client, which proves that its
 * connection is the active one, and only then write or start a second client. Log lines and their
 * levels are part of what is checked, since refusals and accept failures show up there.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <sstream>

#include <boost/asio/post.hpp>
#include <boost/system/system_error.hpp>

#include "device_transport/tcp_transport.hpp"
#include "kerrow/testing/descriptor_shortage.hpp"
#include "support.hpp"

namespace {

using namespace device_transport_test;

// Kept whole, with its newline, because the tests wait for this exact text and count how often it
// occurs.
std::string const refused_line =
    "Received a new connection while another connection is already active. Only one connection can be accepted. "
    "Closing the new connection..\n";

// A listener on a port the system picks, its I/O on a thread of its own.
struct tcp_fixture : testing::Test {
    test_log log;
    recording_receiver receiver;
    io_runner io;
    // Members are initialised in declaration order, so the log, receiver and running I/O context
    // exist before the transport uses them, and the address below can ask it for its port.
    std::unique_ptr<dt::tcp_transport> t =
        std::make_unique<dt::tcp_transport>(receiver, io.io(), 0, log.logger);
    std::string where = "127.0.0.1:" + std::to_string(t->local_port());

    void TearDown() override {
        // The transport goes while the I/O thread still runs; left to member destruction, it would
        // go only after the stop below.
        t.reset();
        io.stop();
    }
};

TEST_F(tcp_fixture, port_zero_listens_on_a_chosen_port) { EXPECT_NE(t->local_port(), 0); }

TEST_F(tcp_fixture, nc_client_gets_replies_and_its_bytes_reach_the_receiver) {
    // The sleep holds nc's input open for a second, the time in which the answer has to come back.
    // After that, -q 0 makes nc quit at the end of its input, which the server sees as end of
    // file.
    child_process nc("(printf 'hello'; sleep 1) | nc -q 0 127.0.0.1 " + std::to_string(t->local_port()));
    ASSERT_TRUE(receiver.wait_for_bytes(5));
    EXPECT_EQ(receiver.joined(), "hello");
    ASSERT_TRUE(log.wait_for("Starting connection session\n"));
    t->write("answer");
    ASSERT_TRUE(nc.wait_for_output("answer")) << nc.output() << "|" << log.text();
    nc.wait();
    ASSERT_TRUE(log.wait_for("Connection terminated: End of file\n"));
    ASSERT_TRUE(log.wait_for("Connection ended\n"));
    EXPECT_EQ(log.level_of("Connection terminated: "), 30);
    EXPECT_EQ(log.level_of("Connection ended\n"), 50);
}

TEST_F(tcp_fixture, second_client_is_refused_while_the_first_keeps_its_replies) {
    child_process first(peer("--tcp " + where + " send=01 recv=6"));
    ASSERT_TRUE(receiver.wait_for_bytes(1));
    child_process second(peer("--tcp " + where + " until_closed"));
    EXPECT_EQ(second.wait(), 0) << second.output();
    EXPECT_NE(second.output().find("closed"), std::string::npos);
    ASSERT_TRUE(log.wait_for(refused_line, 1));
    EXPECT_EQ(log.level_of("Received a new connection"), 30);

    t->write("abc");
    t->write("def");
    EXPECT_EQ(first.wait(), 0) << first.output();
    std::string out = first.output();
    EXPECT_NE(out.find("recv 61 62 63"), std::string::npos) << out;
    EXPECT_EQ(log.count(refused_line), 1u);
}

TEST_F(tcp_fixture, clients_that_reset_at_once_do_not_stop_accepting) {
    child_process first(peer("--tcp " + where + " send=01 drain=1.5 close"));
    ASSERT_TRUE(receiver.wait_for_bytes(1));
    // Hold the I/O thread while a client connects and resets, so that it
    // is refused after its reset arrived: shutdown then fails. (Backlog 0
    // queues one connection, so one at a time.)
    for (std::size_t i = 1; i <= 3; ++i) {
        std::promise<void> release;
        std::promise<void> holding;
        // This handler occupies the only I/O thread, so nothing is accepted until the release. It
        // refers to the two promises by reference, so they must live until it has finished.
        boost::asio::post(io.io(), [&] {
            holding.set_value();
            release.get_future().wait();
        });
        // Without this wait the client could be accepted before the handler has taken the thread.
        holding.get_future().wait();
        child_process resetter(peer("--tcp " + where + " reset"));
        // The kernel completes the connection from the listen queue, so the peer can connect,
        // reset and exit although the server has not accepted it yet.
        EXPECT_EQ(resetter.wait(), 0) << resetter.output();
        release.set_value();
        // The log keeps earlier rounds, so round i waits for the i-th refusal; this also shows
        // that the handler has returned.
        ASSERT_TRUE(log.wait_for(refused_line, i));
    }
    EXPECT_TRUE(log.contains("Refusing the new connection: shutdown: ")) << log.text();
    EXPECT_EQ(first.wait(), 0) << first.output();
    ASSERT_TRUE(log.wait_for("Connection ended\n"));

    child_process next(peer("--tcp " + where + " send=02 recv=2"));
    // The receiver's total spans connections: 01 came from the first client and 02 from this one.
    ASSERT_TRUE(receiver.wait_for_bytes(2));
    t->write("ok");
    EXPECT_EQ(next.wait(), 0) << next.output() << log.text();
    EXPECT_NE(next.output().find("recv 6f 6b"), std::string::npos);
    EXPECT_FALSE(log.contains("Accepting connection terminated"));
}

TEST_F(tcp_fixture, a_burst_arrives_in_reads_of_at_most_512_bytes) {
    std::string hex;
    std::string burst;
    for (int i = 0; i < 600; ++i) {
        char b[4];
        // Values wrap at 256, so byte 256 is 00 again and the last one, 599, is 57. Both strings
        // describe the same 600 bytes.
        std::snprintf(b, sizeof b, "%02x", i & 0xff);
        hex += b;
        burst += static_cast<char>(i & 0xff);
    }
    child_process client(peer("--tcp " + where + " send=" + hex + " drain=0.5"));
    ASSERT_TRUE(receiver.wait_for_bytes(600));
    auto chunks = receiver.chunks();
    // 600 bytes cannot fit one read of 512, so at least two chunks must come, however the network
    // splits them.
    EXPECT_GE(chunks.size(), 2u);
    for (auto const& c : chunks) EXPECT_LE(c.size(), 512u);
    EXPECT_EQ(receiver.joined(), burst);
}

TEST_F(tcp_fixture, writes_arrive_complete_and_in_order_and_none_without_a_client) {
    // No client is connected yet, so these bytes must be dropped and not queued for the next one.
    t->write("lost");
    child_process client(peer("--tcp " + where + " send=00 recv=9"));
    ASSERT_TRUE(receiver.wait_for_bytes(1));
    t->write("one");
    t->write("two");
    t->write("six");
    EXPECT_EQ(client.wait(), 0) << client.output();
    std::string got;
    std::istringstream lines(client.output());
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("recv ", 0) == 0) got += line.substr(5) + " ";
    EXPECT_EQ(got, "6f 6e 65 74 77 6f 73 69 78 "); // "onetwosix", nothing of "lost"
}

TEST_F(tcp_fixture, close_shuts_the_client_down_and_stops_accepting) {
    child_process client(peer("--tcp " + where + " send=00 until_closed"));
    ASSERT_TRUE(receiver.wait_for_bytes(1));
    // Read before closing, because asking a closed transport for its port throws, as checked
    // below.
    std::uint16_t const port = t->local_port();
    t->close();
    EXPECT_EQ(client.wait(), 0) << client.output();
    EXPECT_NE(client.output().find("closed"), std::string::npos);
    ASSERT_TRUE(log.wait_for("Accepting connection terminated: "));
    // A stop, not a fault: below the levels a server logs by default.
    EXPECT_EQ(log.level_of("Accepting connection terminated: "), 90);
    // Neither a write nor a second close may throw or block once the transport is closed.
    t->write("nothing");
    t->close();
    EXPECT_THROW(t->local_port(), boost::system::system_error);
    child_process late(peer("--tcp 127.0.0.1:" + std::to_string(port) + " send=00"));
    EXPECT_EQ(late.wait(), 1);
}

TEST_F(tcp_fixture, an_accept_that_fails_for_want_of_descriptors_is_tried_again) {
    // One connection first: what it runs through for the first time (the
    // sanitizers' type checks need descriptors of their own) is done
    // before the shortage.
    {
        child_process first(peer("--tcp " + where + " send=01"));
        ASSERT_TRUE(receiver.wait_for_bytes(1));
        EXPECT_EQ(first.wait(), 0) << first.output();
        ASSERT_TRUE(log.wait_for("Connection ended\n"));
    }
    int client = -1;
    {
        // The shortage lasts to the end of this block. The client's socket must still get a
        // descriptor inside it, so that the accept is the call that fails.
        kerrow::testing::descriptor_shortage shortage;
        client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(client, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(t->local_port());
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Connecting succeeds without an accept, since the kernel queues the finished connection;
        // the listener can pick it up later.
        ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        // The server's end finds no descriptor; the listener keeps trying.
        ASSERT_TRUE(log.wait_for("Accepting a connection failed: Too many open files")) << log.text();
    }
    // Descriptors are available again, so a retried accept takes the queued client and its byte
    // makes the total two. MSG_NOSIGNAL turns a broken connection into an error instead of a
    // SIGPIPE that would end the test program.
    ASSERT_EQ(::send(client, "\x07", 1, MSG_NOSIGNAL), 1);
    EXPECT_TRUE(receiver.wait_for_bytes(2)) << log.text();
    EXPECT_FALSE(log.contains("Accepting connection terminated")) << log.text();
    ::close(client);
}

TEST_F(tcp_fixture, a_port_in_use_gives_bind) {
    try {
        dt::tcp_transport second(receiver, io.io(), t->local_port(), log.logger);
        FAIL() << "a second listener on the port";
    } catch (boost::system::system_error const& e) {
        EXPECT_EQ(std::string(e.what()).rfind("bind", 0), 0u) << e.what();
    }
}

} // namespace
