/*
 * Runs TCP connectors and the line receiver against real loopback sockets. A loop thread drives
 * the client side, the test thread plays the peer with plain blocking socket calls, and a journal
 * shared by both records what the protocol and factory were told. Tests wait for journal entries
 * before they go on, since the callbacks may come on the loop thread. The journal is declared
 * before the loop thread in each connecting test, so the thread is joined before the journal its
 * callbacks write to is destroyed. The last tests feed the line receiver directly, with no socket
 * or loop.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kerrow/async/asyncore.hpp"
#include "kerrow/protocols/connector.hpp"
#include "kerrow/protocols/line_receiver.hpp"
#include "kerrow/testing/free_port.hpp"

namespace {

using namespace std::chrono_literals;

// Lines received by the protocols a factory built, and what the factory
// heard, in order ("line x", "made", "failed: why", "lost: why").
struct journal {
    // Guards entries, which the loop thread appends to while the test thread reads.
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::string> entries;
    void add(std::string e) {
        {
            std::lock_guard g(m);
            entries.push_back(std::move(e));
        }
        // Notified after the lock is released, so a woken waiter need not block on the mutex
        // again.
        cv.notify_all();
    }
    // Waits until the entry has appeared at least the given number of times since the start, not
    // that many times anew: after a retry the caller passes 2 to tell the second "made" from the
    // first. Returns false after ten seconds, so a missing event fails the test instead of hanging
    // it.
    bool wait_for(std::string const& e, std::size_t times = 1) {
        std::unique_lock g(m);
        return cv.wait_for(g, 10s, [&] { return std::count(entries.begin(), entries.end(), e) >= long(times); });
    }
    std::vector<std::string> get() {
        // Returns a copy taken under the lock, so the caller can compare it while the loop thread
        // goes on adding.
        std::lock_guard g(m);
        return entries;
    }
};

// Turns each protocol callback into a journal entry and greets the peer with a line on connecting.
// The journal is borrowed and must outlive the protocol.
struct lines : kerrow::line_receiver {
    explicit lines(journal* j, std::string delimiter = "\n") : line_receiver(std::move(delimiter)), j_(j) {}
    void connection_made() override {
        // The entry comes before the write, so seeing "made" does not mean the greeting has been
        // sent; the tests get it with a blocking read.
        j_->add("made");
        write("ping\n");
    }
    void line_received(char const* data, std::size_t length) override { j_->add("line " + std::string(data, length)); }
    void line_length_exceeded(std::size_t length) override { j_->add("too long " + std::to_string(length)); }
    using line_receiver::data_received;
    journal* j_;
};

struct factory : kerrow::client_factory_base, kerrow::protocol_factory_with_logger {
    explicit factory(journal* j) : j_(j) {}
    // Each connection gets a new protocol, so a retry starts with an empty buffer while the
    // journal carries on across attempts.
    kerrow::protocol_ptr build_protocol() override { return std::make_shared<lines>(j_); }
    void client_connection_failed(kerrow::connector_ptr const&, std::string const& reason) override {
        j_->add("failed: " + reason);
    }
    void client_connection_lost(kerrow::connector_ptr const&, std::string const& reason) override {
        j_->add("lost: " + reason);
    }
    journal* j_;
};

// A loop driven by a thread of its own.
struct loop_thread {
    kerrow::asyncore loop;
    std::atomic<bool> stop{false};
    // Must stay the last member: the thread starts during construction and uses loop and stop at
    // once, so both have to be initialised first.
    std::thread t{[this] {
        while (!stop) loop.process(kerrow::timedelta::milliseconds(20));
    }};
    // The flag is set before the notification, so a loop woken from its wait sees it and ends;
    // without the notification the join could wait out the 20 millisecond step.
    ~loop_thread() {
        stop = true;
        loop.notify();
        t.join();
    }
};

// A plain listening socket on 127.0.0.1.
struct server {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    int port = 0;
    server() {
        // The port is left at zero, which lets the system pick an unused one; getsockname then
        // tells which it was.
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(fd, 4);
        socklen_t len = sizeof a;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
    }
    ~server() { ::close(fd); }
    int accept_one() { return ::accept(fd, nullptr, nullptr); }
};

// Blocks until something arrives. An empty result stands for both end of stream and an error, and
// the tests take it as the connection having been closed.
std::string read_some(int fd) {
    char buf[256];
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

TEST(connect_tcp, lines_arrive_losses_are_reported_and_retry_reconnects) {
    journal j;
    server s;
    loop_thread lt;
    auto c = kerrow::connect_tcp(lt.loop, std::make_shared<factory>(&j), "127.0.0.1", s.port);
    int peer = s.accept_one();
    ASSERT_TRUE(j.wait_for("made"));
    EXPECT_EQ(read_some(peer), "ping\n");
    // Splits into "hello", without its carriage return, "world" and an empty line. The trailing
    // "last" has no delimiter, so it is not reported, not even when the connection is lost.
    std::string const text = "hello\r\nworld\n\nlast";
    ::send(peer, text.data(), text.size(), 0);
    // The empty line is the last complete one, so once it is recorded the earlier lines are too.
    ASSERT_TRUE(j.wait_for("line "));
    ::close(peer);
    ASSERT_TRUE(j.wait_for("lost: Connection closed by the peer"));
    EXPECT_EQ(j.get(), (std::vector<std::string>{"made", "line hello", "line world", "line ",
                                                 "lost: Connection closed by the peer"}));
    // The same connector is used again after the loss, which gives a second connection on the
    // listening socket that is still open.
    c->retry();
    peer = s.accept_one();
    ASSERT_TRUE(j.wait_for("made", 2));
    c->close();
    EXPECT_EQ(read_some(peer), "ping\n");
    EXPECT_EQ(read_some(peer), ""); // closed by us
    ::close(peer);
    // Nothing is expected to happen, so there is no entry to wait for; the pause gives a stray
    // "lost" report time to show up.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(j.get().back(), "made"); // nothing after close
    EXPECT_EQ(c->host(), "127.0.0.1");
}

// A refused port is a free_port: held by this program and outside the
// ephemeral range, so no other program's server takes it meanwhile.
TEST(connect_tcp, a_refused_attempt_is_reported_and_can_be_retried) {
    journal j;
    int const port = kerrow::testing::free_port();
    loop_thread lt;
    auto c = kerrow::connect_tcp(lt.loop, std::make_shared<factory>(&j), "127.0.0.1", port);
    ASSERT_TRUE(j.wait_for("failed: Connection refused"));
    c->retry();
    ASSERT_TRUE(j.wait_for("failed: Connection refused", 2));
    c->close();
    // A retry after close must do nothing, so the journal still holds two entries after the pause.
    c->retry();
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(j.get().size(), 2u);
}

// A blocking attempt: the outcome is known when it returns, the data then
// comes on the loop.
TEST(blocking_connect_tcp, a_made_connection_has_had_connection_made_on_return) {
    journal j;
    server s;
    loop_thread lt;
    auto c = kerrow::blocking_connect_tcp(lt.loop, std::make_shared<factory>(&j), "127.0.0.1", s.port,
                                          kerrow::timedelta::seconds(30));
    // Read without waiting, since the entry must be there on return. The connection can be made
    // before accept_one is called because the kernel completes handshakes for a listening socket
    // by itself.
    EXPECT_EQ(j.get(), std::vector<std::string>{"made"});
    int const peer = s.accept_one();
    EXPECT_EQ(read_some(peer), "ping\n");
    ::send(peer, "hello\n", 6, 0);
    ASSERT_TRUE(j.wait_for("line hello"));
    c->close();
    EXPECT_EQ(read_some(peer), "");
    ::close(peer);
}

TEST(blocking_connect_tcp, a_refused_attempt_has_been_reported_on_return_and_retry_goes_on_the_loop) {
    journal j;
    int const port = kerrow::testing::free_port();
    loop_thread lt;
    auto c = kerrow::blocking_connect_tcp(lt.loop, std::make_shared<factory>(&j), "localhost", port,
                                          kerrow::timedelta::seconds(30));
    EXPECT_EQ(j.get(), std::vector<std::string>{"failed: Connection refused"});
    c->retry();
    ASSERT_TRUE(j.wait_for("failed: Connection refused", 2));
    c->close();
}

// A listener whose backlog is full answers no handshake: the attempt ends
// at its bound rather than at the system's connect time-out (minutes).
TEST(blocking_connect_tcp, a_host_that_does_not_answer_fails_at_the_bound) {
    journal j;
    server s;
    ::listen(s.fd, 0);
    std::vector<int> fillers;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(s.port));
    // These connections are never accepted and fill the listener's queue, so that the attempt
    // under test gets no answer. They are non-blocking because a blocking connect could itself
    // hang once the queue is full.
    for (int k = 0; k < 3; ++k) {
        int const fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        fillers.push_back(fd);
    }
    loop_thread lt;
    auto const before = std::chrono::steady_clock::now();
    auto c = kerrow::blocking_connect_tcp(lt.loop, std::make_shared<factory>(&j), "127.0.0.1", s.port,
                                          kerrow::timedelta::milliseconds(300));
    // Far below the system's time-out: the bound, not a speed, is checked.
    EXPECT_LT(std::chrono::steady_clock::now() - before, 60s);
    EXPECT_EQ(j.get(), std::vector<std::string>{"failed: Connection timed out"});
    c->close();
    for (int fd : fillers) ::close(fd);
}

TEST(line_receiver, splits_on_its_delimiter) {
    struct split_case {
        std::string delimiter;
        std::vector<std::string> chunks;
        std::vector<std::string> expected;
    };
    // Each case lists a delimiter, the chunks as they arrive and the entries expected. With a
    // newline delimiter one carriage return before it is dropped, so "\r\r\n" leaves "\r"; with
    // "\r\n" a lone newline is ordinary data. Chunks "a", "b\r" and "\nc" give just "ab": the line
    // is put together across chunks, and "c" stays unfinished.
    split_case const cases[] = {
        {"\n", {"a\nb\r\n\n"}, {"line a", "line b", "line "}},
        {"\n", {"a", "b\r", "\nc"}, {"line ab"}},
        {"\n", {"\r\r\n"}, {"line \r"}},
        {"\r\n", {"x\ny\r", "\n\r\n"}, {"line x\ny", "line "}},
        {"|", {"a||b|"}, {"line a", "line ", "line b"}},
    };
    for (auto const& c : cases) {
        journal j;
        lines l(&j, c.delimiter);
        for (auto const& chunk : c.chunks) {
            // Data is first appended to the buffer and then announced; the announcement is what
            // makes the receiver look for lines.
            l.buffer().append(chunk);
            l.received_data_added_to_buffer();
        }
        EXPECT_EQ(j.get(), c.expected) << c.chunks[0];
    }
}

TEST(line_receiver, a_line_over_the_limit_is_refused) {
    journal j;
    lines l(&j);
    l.set_max_line_length(8);
    // Eight bytes without a delimiter just reach the limit and are kept silently. The ninth goes
    // over it, which reports the length 9 and empties the buffer.
    l.buffer().append("12345678");
    l.received_data_added_to_buffer();
    EXPECT_TRUE(j.get().empty());
    l.buffer().append("9");
    l.received_data_added_to_buffer();
    EXPECT_EQ(j.get(), std::vector<std::string>{"too long 9"});
    EXPECT_TRUE(l.buffer().empty());
}

} // namespace
