/*
 * Runs a stream buffer that suspends its coroutine for socket reads and writes over a real
 * loopback connection. The code under test works on the server socket, while the test plays the
 * peer on the client socket, mostly from a second coroutine. The coroutines write their findings
 * to locals of the test, which checks them after io.run() has returned. Where one side must wait
 * for the other, a promise or a queue sets the order, not a delay.
 */
#include "stomp/coroutine_streambuf.hpp"
#include "stomp/frame_grammar.hpp"

#include "coro/async_queue.hpp"
#include "coro/promise.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <istream>
#include <ostream>
#include <string>
#include <vector>

namespace {

using namespace std::string_literals;
using boost::asio::ip::tcp;
using tollary::plugin::stomp::coroutine_streambuf;
using streambuf = coroutine_streambuf<boost::asio::yield_context, tcp::socket>;

// A connected pair of sockets on 127.0.0.1 and an event loop to run
// coroutines over them, each on a strand of its own.
class loopback : public testing::Test {
protected:
    boost::asio::io_context io;
    // Declared after io, so that the sockets are destroyed before the context they belong to.
    tcp::socket server{io};
    tcp::socket client{io};

    void SetUp() override {
        // Port 0 lets the system pick a free port, so parallel test runs do not collide.
        tcp::acceptor acceptor(io, tcp::endpoint(boost::asio::ip::address_v4::loopback(), 0));
        // The listening socket's backlog completes the connection, so this blocking connect
        // returns before accept is called on the same thread.
        client.connect(acceptor.local_endpoint());
        acceptor.accept(server);
        // Small writes go out at once instead of being gathered, which the tests with single
        // octets rely on.
        client.set_option(tcp::no_delay(true));
    }

    template <class Fn>
    void spawn(Fn&& fn) {
        // One thread runs the loop, so coroutines on different strands can still share plain
        // locals without a lock.
        boost::asio::spawn(boost::asio::make_strand(io), std::forward<Fn>(fn));
    }

    void send(std::string const& bytes, coro::yield_context yield) {
        boost::asio::async_write(client, boost::asio::buffer(bytes), yield);
    }

    std::string receive(std::size_t n, coro::yield_context yield) {
        // Sized first, as the buffer covers just the string's present size; the read then
        // completes with all n octets.
        std::string bytes(n, '\0');
        boost::asio::async_read(client, boost::asio::buffer(bytes), yield);
        return bytes;
    }
};

TEST_F(loopback, reading_suspends_only_its_own_coroutine) {
    int ticks = 0;
    // Stays -1 if the reader never gets its line, which fails the comparison at the end.
    int ticks_when_read = -1;
    std::string line;
    coro::promise<void> ticked_enough;
    bool done = false;
    spawn([&](coro::yield_context yield) {
        streambuf sb(yield, server);
        std::istream in(&sb);
        std::getline(in, line);
        ticks_when_read = ticks;
        done = true;
    });
    // Ticks for as long as the reader waits. Were the read to block the thread, no tick would
    // come, and the sender would never be released.
    spawn([&](coro::yield_context yield) {
        boost::asio::steady_timer timer(io);
        while (!done) {
            timer.expires_after(std::chrono::milliseconds(1));
            timer.async_wait(yield);
            // Compared with == so that the promise is set a single time, however many ticks
            // follow.
            if (++ticks == 3)
                ticked_enough.set_value();
        }
    });
    spawn([&](coro::yield_context yield) {
        ticked_enough.get(yield); // only sends once the reader has waited a while
        send("hello\n", yield);
    });
    io.run();
    EXPECT_EQ(line, "hello");
    EXPECT_GE(ticks_when_read, 3);
}

TEST_F(loopback, octet_ff_is_data_and_only_a_failed_read_ends_the_stream) {
    std::vector<int> got;
    spawn([&](coro::yield_context yield) {
        streambuf sb(yield, server);
        std::istream in(&sb);
        // get() returns the octet 0xFF as 255, which differs from eof(), so the loop ends only
        // with a failed read.
        for (int c = in.get(); c != std::char_traits<char>::eof(); c = in.get())
            got.push_back(c);
        EXPECT_TRUE(sb.error()) << "the peer's close is kept as the last error";
    });
    spawn([&](coro::yield_context yield) {
        // The s suffix keeps the NUL in the middle and the octet after it.
        send("\xFF\x00\x01"s, yield);
        // Ends the server's input; without it the reader would wait for a fourth octet for ever.
        client.shutdown(tcp::socket::shutdown_send);
    });
    io.run();
    EXPECT_EQ(got, (std::vector<int>{0xFF, 0x00, 0x01}));
}

// Reports each socket read with the number of octets it delivered.
class reporting_streambuf : public streambuf {
public:
    reporting_streambuf(boost::asio::yield_context const& yield, tcp::socket& socket,
                        coro::async_queue<std::size_t>::producer reads)
        : streambuf(yield, socket), reads_(std::move(reads)) {}

protected:
    int_type underflow() override {
        // Asked before the base call, which refills the buffer and moves these pointers. An empty
        // get area means that the socket has to be read.
        bool reads = gptr() == egptr();
        int_type c = streambuf::underflow();
        if (reads && !traits_type::eq_int_type(c, traits_type::eof()))
            reads_.push(static_cast<std::size_t>(egptr() - eback()));
        return c;
    }

private:
    coro::async_queue<std::size_t>::producer reads_;
};

TEST_F(loopback, octets_sent_one_at_a_time_still_form_frames) {
    using namespace tollary::plugin::stomp;
    // The reader reports through a producer and the sender pops, so the two advance in step, one
    // octet at a time.
    auto reads = std::make_shared<coro::async_queue<std::size_t>>(io);
    std::string const input = "SEND\ndestination:/a\n\nhi\0\nDISCONNECT\n\n\0"s;
    std::vector<std::string> frames;
    std::vector<std::size_t> read_sizes;
    spawn([&, producer = reads->get_producer()](coro::yield_context yield) {
        reporting_streambuf sb(yield, server, producer);
        std::istream in(&sb);
        frame_grammar grammar;
        grammar.parse(in, [&](stomp_frame const& f) { frames.push_back(f.body() + "@" + std::string(command_text(f.command()))); },
                      mode::server);
    });
    spawn([&, reads](coro::yield_context yield) {
        for (char c : input) {
            send(std::string(1, c), yield);
            read_sizes.push_back(reads->pop(yield)); // the reader took it before the next is sent
        }
        client.shutdown(tcp::socket::shutdown_send);
    });
    io.run();
    EXPECT_EQ(frames, (std::vector<std::string>{"hi@SEND", "@DISCONNECT"}));
    // One read of size 1 for each octet of the input, so none were gathered on the way.
    EXPECT_EQ(read_sizes, std::vector<std::size_t>(input.size(), 1));
}

TEST_F(loopback, a_frame_is_delivered_before_more_octets_arrive) {
    using namespace tollary::plugin::stomp;
    coro::promise<void> first_frame;
    int frames = 0;
    spawn([&](coro::yield_context yield) {
        streambuf sb(yield, server);
        std::istream in(&sb);
        frame_grammar grammar;
        grammar.parse(
            in,
            [&](stomp_frame const&) {
                if (++frames == 1)
                    first_frame.set_value();
            },
            mode::server);
    });
    spawn([&](coro::yield_context yield) {
        // Nothing follows the NUL, although line ends would be allowed there: the grammar must
        // deliver the frame without looking for them.
        send("SEND\n\n\0"s, yield);
        first_frame.get(yield); // would wait for ever if the reader needed more
        send("SEND\n\n\0"s, yield);
        client.shutdown(tcp::socket::shutdown_send);
    });
    io.run();
    EXPECT_EQ(frames, 2);
}

TEST_F(loopback, large_transfers_bypass_the_buffers_in_order) {
    // A period of 26 does not divide 1024, so blocks that are swapped, lost or doubled show up as
    // a mismatch.
    std::string pattern(5000, '\0');
    for (std::size_t i = 0; i < pattern.size(); ++i)
        pattern[i] = static_cast<char>('a' + i % 26);
    std::string read_back;
    std::string written_back;
    spawn([&](coro::yield_context yield) {
        streambuf sb(yield, server);
        std::istream in(&sb);
        std::ostream out(&sb);
        std::string head(3, '\0');
        in.read(head.data(), 3); // buffered: the first read may take up to 1024 octets
        std::string rest(pattern.size() - 3, '\0');
        // What the first read left in the buffer must come before the octets still in the socket:
        // 4997 in all.
        in.read(rest.data(), static_cast<std::streamsize>(rest.size()));
        EXPECT_EQ(in.gcount(), static_cast<std::streamsize>(rest.size()));
        read_back = head + rest;
        // These two octets are still buffered when the large write comes, and must go out ahead of
        // it.
        out << "<>";
        out.write(pattern.data(), static_cast<std::streamsize>(pattern.size()));
        out << "!" << std::flush;
        EXPECT_TRUE(out.good());
    });
    spawn([&](coro::yield_context yield) {
        send(pattern, yield);
        // 5003 octets: "<>", the pattern and "!".
        written_back = receive(pattern.size() + 3, yield);
    });
    io.run();
    EXPECT_EQ(read_back, pattern);
    EXPECT_EQ(written_back, "<>" + pattern + "!");
}

TEST_F(loopback, flush_after_the_peer_has_gone_fails_the_stream) {
    // Starts as true, so a coroutine that ends early fails the test instead of passing it.
    bool good_after_flush = true;
    boost::system::error_code error;
    spawn([&](coro::yield_context yield) {
        // Wait until the peer's reset has arrived.
        char c;
        boost::system::error_code read_error;
        // The error goes to read_error instead of being thrown. Without this wait the write could
        // still succeed, as the system accepts data until it knows of the reset.
        server.async_read_some(boost::asio::buffer(&c, 1), yield[read_error]);
        streambuf sb(yield, server);
        std::ostream out(&sb);
        out << "too late" << std::flush;
        good_after_flush = out.good();
        error = sb.error();
    });
    // Lingering for zero seconds makes close() send a reset instead of an orderly end.
    client.set_option(boost::asio::socket_base::linger(true, 0));
    client.close(); // resets the connection
    io.run();
    EXPECT_FALSE(good_after_flush);
    EXPECT_TRUE(error);
}

} // namespace
