// The router I/O client in a real engine against a TCP listener of the
// test on 127.0.0.1: the wire form of a route command, commands queued
// while the connection is down and their order, the 1000-byte queue
// limit, failure logic on refusal and loss, and reconnection only from
// the next item's pre.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "sequencer/item.hpp"
#include "sequencer/testing/plugin_test_host.hpp"

namespace tollary::schedule::testing {
namespace {

using namespace std::string_literals;

// A socket bound to an ephemeral port of 127.0.0.1 that refuses
// connections until listen(); then it accepts them one after another and
// keeps what each sent. drop() closes the current connection.
class route_listener {
public:
    // The socket is bound but not yet listening, so a connection attempt to its port is refused
    // while the number stays reserved for listen().
    route_listener() {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) throw std::runtime_error("bind");
        // The port was left at 0, so the kernel picked a free one at bind; getsockname reads it
        // back for the settings document.
        socklen_t len = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
    }
    // The thread is joined before its listening socket is closed. It sees stop_ after at most one
    // poll timeout; without a listen() call there is no thread to join.
    ~route_listener() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        ::close(fd_);
    }
    int port() const { return port_; }

    void listen() {
        ::listen(fd_, 8);
        // Call listen() once per listener: assigning to a std::thread that is still joinable
        // terminates the process.
        thread_ = std::thread([this] { serve(); });
    }
    // Only a request: the client descriptor belongs to serve(), which closes it on its own thread.
    // With no client connected the flag stays set and hits the next one accepted.
    void drop() { drop_ = true; }
    std::string received() {
        std::lock_guard lock(mutex_);
        return received_;
    }
    int accepted() const { return accepted_; }

private:
    void serve() {
        int client = -1;
        while (!stop_) {
            if (drop_ && client >= 0) {
                ::close(client);
                client = -1;
                drop_ = false;
            }
            pollfd fds[2] = {{fd_, POLLIN, 0}, {client, POLLIN, 0}};
            // The 20 ms timeout bounds how long stop_ and drop_ go unnoticed. Without a client
            // only the first entry is polled, so the second keeps its revents of 0.
            if (::poll(fds, client >= 0 ? 2 : 1, 20) <= 0) continue;
            if (fds[0].revents & POLLIN) {
                int const c = ::accept(fd_, nullptr, nullptr);
                if (c >= 0) {
                    if (client >= 0) ::close(client);
                    client = c;
                    ++accepted_;
                }
            }
            if (client >= 0 && (fds[1].revents & (POLLIN | POLLHUP))) {
                char buffer[4096];
                ssize_t const n = ::read(client, buffer, sizeof buffer);
                // Zero bytes means the peer closed the connection; the listener then goes on
                // accepting.
                if (n <= 0) {
                    ::close(client);
                    client = -1;
                } else {
                    std::lock_guard lock(mutex_);
                    received_.append(buffer, static_cast<std::size_t>(n));
                }
            }
        }
        if (client >= 0) ::close(client);
    }

    int fd_ = -1;
    int port_ = 0;
    std::thread thread_;
    std::atomic<bool> stop_{false}, drop_{false};
    std::atomic<int> accepted_{0};
    std::mutex mutex_;
    std::string received_;
};

// The varprobe under the failure logic is the counter: failures() reads its "pre" attribute.
// Arguments are pasted into the XML unescaped.
std::string document(std::string const& host, std::string const& port, std::string const& failure = "/logic/failed") {
    return R"(<entry format="2"><scheduler><log_level>60</log_level>
      <handler type="plexoio_client" name="plexoio_client"><host>)" +
           host + "</host><port>" + port + "</port><io_failure_path>" + failure + R"(</io_failure_path></handler>
    </scheduler>
    <logic><entry name="failed"><varprobe name="probe"/></entry></logic>
    <show/></entry>)";
}

// The length counts the command and its trailing zero byte, but not the "$", the digits or the
// first zero byte. Adding '\0' to a std::string appends a real byte.
std::string frame(std::string const& command) { return "$" + std::to_string(command.size() + 1) + '\0' + command + '\0'; }
std::string route(std::string const& in, std::string const& out) {
    return frame("# routers matrixSetup sendRoute router1 { " + in + " " + out + " } ");
}

struct router_client : ::testing::Test {
    // Built at once, because the port must be known before the document is written. Declared
    // before the host, it is destroyed after it, so the plug-in goes away while the listener still
    // exists.
    std::optional<route_listener> listener{std::in_place};
    std::optional<plugin_test_host> host;
    int routes = 0;

    void start(std::string const& xml) {
        host.emplace(xml, std::vector<std::string>{"plexoio_client", "varprobe"});
        host->start();
        host->run_until_idle();
    }
    void start_on_listener() { start(document("127.0.0.1", std::to_string(listener->port()))); }
    // One route element, run to its end.
    void send(std::string const& children) {
        // The running number gives each inserted element its own name: r1, r2 and so on.
        trevo::node const element =
            host->insert("/show", "<plexoio_client name=\"r" + std::to_string(++routes) + "\">" + children + "</plexoio_client>");
        host->with_document([&](trevo::node) {
            item(host->engine(), element, host->at(host->now() + 1)).schedule();
            return 0;
        });
        host->run_until_idle();
    }
    void send(std::string const& in, std::string const& out) {
        send("<input>" + in + "</input><output>" + out + "</output>");
    }
    int failures() {
        std::string const n = host->attribute("/logic/failed/probe", "pre");
        return n.empty() ? 0 : std::stoi(n);
    }
    // Compares sizes only and returns as soon as enough has arrived, so callers still check the
    // content, and call quiet() where surplus bytes must have time to show up.
    bool wait_for_bytes(std::string const& expected) {
        return host->settle_until([&] { return listener->received().size() >= expected.size(); });
    }
    // Lets the event loop run a while (about 60 ms without news).
    void quiet() {
        // Received bytes and accepted connections only grow, so news in one cannot be cancelled
        // out by the other in this sum.
        host->settle_until_quiet([&] { return listener->received().size() + failures() + listener->accepted(); });
    }
};

TEST_F(router_client, a_route_is_one_framed_command) {
    listener->listen();
    start_on_listener();
    send("3", "7");
    // Written out literally to pin frame() itself: the command has 48 characters, plus one zero
    // byte gives 49.
    std::string const expected = "$49"s + '\0' + "# routers matrixSetup sendRoute router1 { 3 7 } " + '\0';
    ASSERT_TRUE(wait_for_bytes(expected));
    EXPECT_EQ(listener->received(), expected);
    EXPECT_EQ(listener->accepted(), 1);
    EXPECT_EQ(failures(), 0);
}

TEST_F(router_client, flattened_children_and_a_missing_child) {
    listener->listen();
    start_on_listener();
    send("<input>1<entry>2</entry></input><output>9</output>");
    send("<input>3</input>");
    // Nested text is joined without a separator, so 1 and 2 become "12". The item without an
    // output still queues a frame, with an empty command and the length 1.
    std::string const expected = route("12", "9") + frame("");
    ASSERT_TRUE(wait_for_bytes(expected));
    EXPECT_EQ(listener->received(), expected);
    EXPECT_EQ(frame(""), "$1"s + '\0' + '\0');
    EXPECT_TRUE(host->log_contains("Invalid input/output \n"));
}

TEST_F(router_client, refusal_runs_the_failure_logic_and_only_pre_reconnects) {
    start_on_listener(); // the listener refuses for now
    // The plug-in connects in its constructor, so the first refusal comes before any item is sent.
    ASSERT_TRUE(host->settle_until([&] { return failures() == 1; })) << host->log();
    listener->listen();
    quiet();
    EXPECT_EQ(listener->accepted(), 0); // nothing reconnects on its own
    EXPECT_EQ(failures(), 1);

    send("3", "7");
    ASSERT_TRUE(wait_for_bytes(route("3", "7")));
    EXPECT_EQ(listener->received(), route("3", "7"));
    EXPECT_EQ(listener->accepted(), 1);
}

// Pending bytes survive a failed attempt: only a flush or the size limit clears them.
TEST_F(router_client, commands_queued_while_down_go_out_in_order) {
    start_on_listener();
    ASSERT_TRUE(host->settle_until([&] { return failures() == 1; }));
    // Each pre tries again and is refused again.
    send("1", "2");
    // The wait matters: pre reconnects only when the state is down, and a send during a running
    // attempt would start no new one. The state is set to down before the failure logic is
    // scheduled, so a higher count proves it.
    ASSERT_TRUE(host->settle_until([&] { return failures() == 2; }));
    send("3", "4");
    ASSERT_TRUE(host->settle_until([&] { return failures() == 3; }));
    listener->listen();
    send("5", "6");
    std::string const expected = route("1", "2") + route("3", "4") + route("5", "6");
    ASSERT_TRUE(wait_for_bytes(expected));
    EXPECT_EQ(listener->received(), expected);
    EXPECT_EQ(failures(), 3);
}

TEST_F(router_client, a_loss_runs_the_failure_logic_once_and_waits_for_the_next_pre) {
    listener->listen();
    start_on_listener();
    send("1", "1");
    ASSERT_TRUE(wait_for_bytes(route("1", "1")));
    listener->drop();
    // The loss reaches the plug-in through both the protocol and the factory, but only the
    // factory's notification schedules the logic, hence exactly one run.
    ASSERT_TRUE(host->settle_until([&] { return failures() == 1; })) << host->log();
    quiet();
    EXPECT_EQ(failures(), 1);
    EXPECT_EQ(listener->accepted(), 1);

    send("2", "2");
    // The listener's record spans both connections. The first frame appears once, since it left
    // the queue when it was written.
    ASSERT_TRUE(wait_for_bytes(route("1", "1") + route("2", "2")));
    EXPECT_EQ(listener->received(), route("1", "1") + route("2", "2"));
    EXPECT_EQ(listener->accepted(), 2);
}

// Frames of exactly 100 bytes (in + out = 49 characters) and one of 101 are
// queued while the service refuses. The frame that meets the full queue
// is added while still refused, so the race between the last item's
// reconnection and its run decides nothing.
struct queue_limit : router_client {
    // The command is 42 characters up to the brace and space, 24 + 1 + 25 for the route and 3 to
    // close, 95 in all; "$96", two zero bytes and the command make 100.
    std::string const in = std::string(24, 'a'), out = std::string(25, 'b');

    // Queues `count` 100-byte frames (and a 101-byte one) while refused.
    std::string fill(int count, bool one_more_byte) {
        start_on_listener();
        EXPECT_TRUE(host->settle_until([&] { return failures() == 1; }));
        std::string pending;
        for (int n = 0; n < count + (one_more_byte ? 1 : 0); ++n) {
            // True only for the extra last frame; its length field "$97" is no wider, so it has
            // 101 bytes.
            bool const longer = n == count;
            send(in, longer ? out + "b" : out);
            pending += route(in, longer ? out + "b" : out);
            // Start-up accounts for the first failure and each send adds one, so frame n ends at n
            // + 2.
            EXPECT_TRUE(host->settle_until([&] { return failures() == n + 2; }));
        }
        return pending;
    }
};

// The limit is tested before appending and with "greater than": 1000 pending bytes pass, and the
// last route's 53 are added to them.
TEST_F(queue_limit, exactly_1000_pending_bytes_are_kept) {
    ASSERT_EQ(route(in, out).size(), 100u);
    std::string const pending = fill(10, false);
    ASSERT_EQ(pending.size(), 1000u);
    listener->listen();
    send("5", "6");
    std::string const expected = pending + route("5", "6");
    ASSERT_TRUE(wait_for_bytes(expected));
    quiet();
    EXPECT_EQ(listener->received(), expected);
}

// 9 * 100 + 101 = 1001. The 101-byte frame itself was accepted, as only 900 bytes were pending
// then; the next frame clears the whole queue, not just its oldest part.
TEST_F(queue_limit, more_than_1000_pending_bytes_are_dropped) {
    std::string const pending = fill(9, true);
    ASSERT_EQ(pending.size(), 1001u);
    send("7", "8"); // still refused: the queue is dropped for this frame
    // One failure from start-up, ten from fill() and one from this send.
    ASSERT_TRUE(host->settle_until([&] { return failures() == 12; }));
    listener->listen();
    send("5", "6");
    std::string const expected = route("7", "8") + route("5", "6");
    ASSERT_TRUE(wait_for_bytes(expected));
    quiet();
    EXPECT_EQ(listener->received(), expected);
}

TEST_F(router_client, settings_defaults_and_bad_values) {
    start(R"(<entry format="2"><scheduler><handler type="plexoio_client" name="plexoio_client"/></scheduler></entry>)");
    // The defaults can be read back from the settings tree after start. With an empty host no
    // connection is tried.
    EXPECT_EQ(host->text("/scheduler/plexoio_client/host"), "");
    EXPECT_EQ(host->text("/scheduler/plexoio_client/port"), "6200");
    EXPECT_EQ(host->text("/scheduler/plexoio_client/io_failure_path"), "");

    // 65536 is one above the highest port, so it counts as 0 and connect() returns before changing
    // the state; the item's frame is merely queued.
    start(document("127.0.0.1", "65536", "/logic/nowhere"));
    EXPECT_TRUE(host->log_contains("plexo|io invalid failure node path.\n")) << host->log();
    EXPECT_TRUE(host->log_contains("plexo|io invalid port '65536': never connecting.\n")) << host->log();
    send("1", "2");
    quiet();
    EXPECT_EQ(failures(), 0);
}

TEST_F(router_client, without_failure_logic_a_refusal_is_logged) {
    // An empty path gives no warning at start-up; the missing node is noticed only when the
    // failure task runs.
    start(document("127.0.0.1", std::to_string(listener->port()), ""));
    ASSERT_TRUE(host->settle_until([&] { return host->log_contains("plexo|io failure node undefined.\n"); }))
        << host->log();
}

} // namespace
} // namespace tollary::schedule::testing
