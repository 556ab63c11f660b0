// The bridge end to end: a WebSocket client on one side, a fake service on
// 127.0.0.1 on the other, real sockets on ephemeral ports.

#include "websocket_bridge/bridge.hpp"

#include "kerrow/log/logger.hpp"
#include "kerrow/testing/descriptor_shortage.hpp"
#include "kerrow/testing/free_port.hpp"
#include "ws_test_client.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <gtest/gtest.h>

#include <poll.h>

#include <atomic>
#include <ostream>
#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace tollary::plugin::pennork_websocket {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using namespace std::chrono_literals;

// Only keeps a broken test from hanging; no test depends on it.
constexpr int failsafe_ms = 30000;

void wait_readable(int fd) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, failsafe_ms) <= 0)
        throw std::runtime_error("nothing to read");
}

// One accepted connection of the fake service.
class peer {
public:
    explicit peer(tcp::socket socket) : socket_(std::move(socket)) {}

    std::string read_exactly(std::size_t n) {
        std::string data;
        while (data.size() < n) {
            std::string chunk = read_some();
            if (chunk.empty())
                break;
            data += chunk;
        }
        return data;
    }
    std::string read_until_eof() {
        std::string data;
        for (;;) {
            std::string chunk = read_some();
            if (chunk.empty())
                return data;
            data += chunk;
        }
    }
    // Empty at the end of the stream (or on an error).
    std::string read_some() {
        wait_readable(socket_.native_handle());
        char buffer[65536];
        boost::system::error_code ec;
        std::size_t n = socket_.read_some(asio::buffer(buffer), ec);
        return std::string(buffer, ec ? 0 : n);
    }
    boost::system::error_code write(std::string_view data) {
        boost::system::error_code ec;
        asio::write(socket_, asio::buffer(data.data(), data.size()), ec);
        return ec;
    }
    void close() {
        boost::system::error_code ignored;
        socket_.close(ignored);
    }
    // Closes with a reset instead of the orderly end.
    void abort() {
        boost::system::error_code ignored;
        socket_.set_option(asio::socket_base::linger(true, 0), ignored);
        socket_.close(ignored);
    }

private:
    tcp::socket socket_;
};

// A TCP service on 127.0.0.1 that the test drives by hand.
class local_service {
public:
    // A small receive buffer makes a service that does not read fill up soon.
    explicit local_service(int receive_buffer = 0) : acceptor_(io_) {
        tcp::endpoint endpoint(asio::ip::address_v4::loopback(), 0);
        acceptor_.open(endpoint.protocol());
        if (receive_buffer > 0)
            acceptor_.set_option(asio::socket_base::receive_buffer_size(receive_buffer));
        acceptor_.bind(endpoint);
        acceptor_.listen();
    }
    std::uint16_t port() const { return acceptor_.local_endpoint().port(); }
    peer accept() {
        wait_readable(acceptor_.native_handle());
        return peer(acceptor_.accept());
    }

private:
    asio::io_context io_;
    tcp::acceptor acceptor_;
};

// A bridge with its log kept in memory.
struct bridge_fixture {
    explicit bridge_fixture(std::uint16_t local_port, opcode_mode mode = opcode_mode::binary,
                            std::size_t queue_limit = default_queue_limit,
                            std::vector<std::string> subprotocols = {},
                            std::shared_ptr<kerrow::memory_log_target> log = {})
        : target(log ? std::move(log) : std::make_shared<kerrow::memory_log_target>()),
          logger(std::make_shared<kerrow::line_logger>("ws", 100)) {
        logger->set_log_target(target);
        bridge_configuration config;
        config.local_port = local_port;
        config.opcode = mode;
        config.logger = logger;
        config.queue_limit = queue_limit;
        config.subprotocols = std::move(subprotocols);
        config.opened_port = [this](std::uint16_t p) { port = p; };
        bridge = std::make_unique<websocket_bridge>(std::move(config));
        if (port == 0)
            throw std::runtime_error("no port reported");
    }

    // Waits until the log holds `needle`.
    bool wait_for_log(std::string_view needle) const {
        for (int waited = 0; waited < failsafe_ms; waited += 5) {
            if (target->contains(needle))
                return true;
            std::this_thread::sleep_for(5ms);
        }
        return false;
    }

    // The level of the first message holding `needle`; -1 without one.
    int level_of(std::string_view needle) const {
        for (auto const& m : target->messages())
            if (m.text.find(needle) != std::string::npos)
                return m.level;
        return -1;
    }
    // The messages at level 20 or graver.
    std::string grave_messages() const {
        std::string out;
        for (auto const& m : target->messages())
            if (m.level <= 20)
                out += m.text;
        return out;
    }

    std::shared_ptr<kerrow::memory_log_target> target;
    std::shared_ptr<kerrow::line_logger> logger;
    std::uint16_t port = 0;
    std::unique_ptr<websocket_bridge> bridge;
};

ws_test::event next(ws_test::client& client) {
    auto e = client.next_event();
    if (!e)
        throw std::runtime_error("no event from the bridge");
    return *e;
}

// Skips messages up to the close.
ws_test::event next_close(ws_test::client& client) {
    for (;;) {
        auto e = next(client);
        if (e.type == ws_test::event::kind::closed)
            return e;
    }
}

constexpr auto text = ws_test::event::kind::text;
constexpr auto binary = ws_test::event::kind::binary;
constexpr auto closed = ws_test::event::kind::closed;

std::string mode_name(opcode_mode mode) { return mode == opcode_mode::text ? "text" : "binary"; }

// The answer names the first of the bridge's subprotocols that the
// browser offered (what browsers insist on), and none otherwise.
TEST(Subprotocols, TheAnswerNamesTheFirstWantedThatWasOffered) {
    local_service service;
    std::vector<std::string> const stomp = {"v12.stomp", "v11.stomp", "v10.stomp"};
    bridge_fixture bridge(service.port(), opcode_mode::binary, default_queue_limit, stomp);
    bridge_fixture plain(service.port());
    struct row {
        bridge_fixture* bridge;
        std::vector<std::string> offered;
        char const* answered;
    } const rows[] = {
        {&bridge, {"v10.stomp", "v11.stomp", "v12.stomp"}, "v12.stomp"},
        {&bridge, {"v11.stomp", "v10.stomp"}, "v11.stomp"},
        {&bridge, {"mqtt", "v10.stomp"}, "v10.stomp"},
        {&bridge, {"mqtt"}, ""},
        {&bridge, {}, ""},
        {&plain, {"v12.stomp"}, ""},
    };
    for (auto const& r : rows) {
        ws_test::client client("127.0.0.1", r.bridge->port, r.offered);
        EXPECT_EQ(client.subprotocol(), r.answered) << r.offered.size();
    }
}

class RelayBothModes : public ::testing::TestWithParam<opcode_mode> {};
INSTANTIATE_TEST_SUITE_P(Modes, RelayBothModes, ::testing::Values(opcode_mode::text, opcode_mode::binary),
                         [](auto const& info) { return mode_name(info.param); });

TEST_P(RelayBothModes, BrowserMessagesReachTheServiceUnchangedAndInOrder) {
    local_service service;
    bridge_fixture bridge(service.port(), GetParam());
    ws_test::client client("127.0.0.1", bridge.port);
    peer local = service.accept();

    client.send_text("abc");
    client.send_text("def");
    client.send_binary(std::string("\0\xFF", 2));
    EXPECT_EQ(local.read_exactly(8), std::string("abcdef\0\xFF", 8));

    client.close(1000, "done");
    EXPECT_EQ(next_close(client).close_code, 1000);
    // Nothing appended, and the service sees the end.
    EXPECT_EQ(local.read_until_eof(), "");
    EXPECT_TRUE(bridge.target->contains("> \"abc\"\n"));
    EXPECT_TRUE(bridge.target->contains("> \"\\0\\xff\"\n"));
}

// The bridge's own accept loop (the server library's tries again at once
// after a failure, spinning): a connection that would take one of the
// process's last descriptors is ended, reported once, and the bridge
// serves again once descriptors are back. (Descriptors are short here, not
// gone: the sanitizers need some of their own.)
TEST(Relay, AConnectionIntoTheDescriptorReserveIsEndedAndServingGoesOn) {
    local_service service;
    bridge_fixture bridge(service.port());
    // A connection served and used first, open to the end: the bridge's and
    // the client's threads are past their first steps, where a sanitized
    // build opens and closes descriptors of its own (its type checks). One
    // closed after the shortage is set up would leave a place low in the
    // table, and the connection to be refused would land there.
    ws_test::client first("127.0.0.1", bridge.port);
    peer first_local = service.accept();
    first.send_binary("warm");
    ASSERT_EQ(first_local.read_exactly(4), "warm");
    asio::io_context io;
    tcp::socket refused(io);
    {
        kerrow::testing::descriptor_shortage shortage(32);
        refused.connect(tcp::endpoint(asio::ip::address_v4::loopback(), bridge.port));
        ASSERT_TRUE(bridge.wait_for_log("Accepting a connection failed: connection refused, too few descriptors left"))
            << bridge.target->text();
        char byte = 0;
        boost::system::error_code ec;
        refused.read_some(asio::buffer(&byte, 1), ec);
        EXPECT_TRUE(ec) << "the connection was served";
    }
    ws_test::client client("127.0.0.1", bridge.port);
    peer local = service.accept();
    client.send_binary("ping");
    EXPECT_EQ(local.read_exactly(4), "ping");
}

// A log that throws, once, instead of keeping the first line holding
// `marker`: what a handler of the bridge meets when its logger fails.
class throwing_log : public kerrow::memory_log_target {
public:
    throwing_log(std::string marker, std::function<void()> thrown)
        : marker_(std::move(marker)), thrown_(std::move(thrown)) {}
    void write_message(kerrow::log_message const& message) override {
        if (message.text.find(marker_) != std::string::npos && armed_.exchange(false))
            thrown_();
        memory_log_target::write_message(message);
    }

private:
    std::string marker_;
    std::function<void()> thrown_;
    std::atomic<bool> armed_{true};
};

// Whatever a connection's handler or relay throws (a message's trace, the
// start of either relay, the connector's), the browser is told with a
// close 1011, the service's connection ends, the failure is logged once,
// and the bridge serves the next browser.
TEST(Relay, AHandlerOrRelayThatThrowsClosesItsConnectionWith1011AndServingGoesOn) {
    struct case_t {
        char const* name;
        std::string marker;
        std::function<void()> thrown;
        std::string logged;
    };
    std::vector<case_t> const cases{
        {"a browser message's trace throws an int", "> \"boom\"", [] { throw 7; },
         "Relaying a browser message failed: unknown exception\n"},
        {"the relay towards the browser throws a logic_error", "Starting local socket -> WebSocket",
         [] { throw std::logic_error("a logic error"); }, "Local socket -> WebSocket failed: a logic error\n"},
        {"the relay towards the service throws an invalid_argument", "Starting WebSocket -> local socket",
         [] { throw std::invalid_argument("an invalid argument"); },
         "WebSocket -> local socket failed: an invalid argument\n"},
        {"the connector throws an int", ") connected", [] { throw 7; },
         "WebSocket <-> Local connector failed: unknown exception\n"},
    };
    for (auto const& k : cases) {
        SCOPED_TRACE(k.name);
        local_service service;
        auto const log = std::make_shared<throwing_log>(k.marker, k.thrown);
        bridge_fixture bridge(service.port(), opcode_mode::text, default_queue_limit, {}, log);
        {
            ws_test::client browser("127.0.0.1", bridge.port);
            peer local = service.accept();
            browser.send_text("boom");
            auto const closed = next_close(browser);
            EXPECT_EQ(closed.close_code, 1011);
            EXPECT_EQ(closed.close_reason, "Relay failed");
            local.read_until_eof();
        }
        EXPECT_TRUE(bridge.target->contains(k.logged)) << bridge.target->text();
        EXPECT_EQ(bridge.level_of(k.logged), 20);
        EXPECT_EQ(bridge.target->text().find(" failed: "), bridge.target->text().rfind(" failed: "))
            << bridge.target->text();
        ws_test::client next_browser("127.0.0.1", bridge.port);
        peer next_local = service.accept();
        next_browser.send_text("abc");
        EXPECT_EQ(next_local.read_exactly(3), "abc");
        next_local.write("xyz");
        auto const reply = next(next_browser);
        EXPECT_EQ(reply.type, text);
        EXPECT_EQ(reply.payload, "xyz");
    }
}

TEST(Relay, ListensOnIpv6AndIpv4) {
    local_service service;
    bridge_fixture bridge(service.port());
    for (char const* host : {"::1", "127.0.0.1"}) {
        SCOPED_TRACE(host);
        ws_test::client client(host, bridge.port);
        peer local = service.accept();
        client.send_binary("ping");
        EXPECT_EQ(local.read_exactly(4), "ping");
    }
}

struct block_case {
    std::string name;
    opcode_mode mode;
    std::string prefix;
    std::string unit; // repeated after the prefix up to 10000 bytes
};

void PrintTo(block_case const& c, std::ostream* out) { *out << c.name; }

class ServiceBlock : public ::testing::TestWithParam<block_case> {};
INSTANTIATE_TEST_SUITE_P(Blocks, ServiceBlock,
                         ::testing::Values(block_case{"binary_ascii", opcode_mode::binary, "", "0123456789"},
                                           block_case{"binary_cut_utf8", opcode_mode::binary, "", "\xE2\x82"},
                                           block_case{"text_ascii", opcode_mode::text, "", "0123456789"},
                                           // Characters cut at read boundaries; after "zz" the
                                           // first read leaves two bytes over.
                                           block_case{"text_three_byte", opcode_mode::text, "zz", "\xE2\x82\xAC"},
                                           block_case{"text_two_byte", opcode_mode::text, "", "a\xC3\xA9"}),
                         [](auto const& info) { return info.param.name; });

TEST_P(ServiceBlock, ArrivesAsMessagesOfAtMost4096Bytes) {
    std::string block = GetParam().prefix;
    while (block.size() + GetParam().unit.size() <= 10000)
        block += GetParam().unit;
    block.append(10000 - block.size(), 'z');

    local_service service;
    bridge_fixture bridge(service.port(), GetParam().mode);
    ws_test::client client("127.0.0.1", bridge.port);
    peer local = service.accept();
    ASSERT_FALSE(local.write(block));

    std::string received;
    int messages = 0;
    while (received.size() < block.size()) {
        auto e = next(client);
        ASSERT_EQ(e.type, GetParam().mode == opcode_mode::text ? text : binary);
        EXPECT_LE(e.payload.size(), 4096u);
        received += e.payload;
        ++messages;
    }
    EXPECT_EQ(received, block);
    EXPECT_GE(messages, 3);
}

struct repair_case {
    std::string name;
    opcode_mode mode;
    std::vector<std::string> writes;   // one after the other
    std::vector<std::string> messages; // expected after each write ("" for none)
};

void PrintTo(repair_case const& c, std::ostream* out) { *out << c.name; }

class ServiceBytes : public ::testing::TestWithParam<repair_case> {};
INSTANTIATE_TEST_SUITE_P(
    Repair, ServiceBytes,
    ::testing::Values(
        repair_case{"text_valid", opcode_mode::text, {"a\xC3\xA9" "b"}, {"a\xC3\xA9" "b"}},
        repair_case{"text_illegal_byte", opcode_mode::text, {"a\xFF" "b"}, {"a?b"}},
        repair_case{"text_bad_continuation", opcode_mode::text, {"a\xC3" "A"}, {"a??"}},
        repair_case{"text_cut_character", opcode_mode::text, {"a\xE2\x82", "\xAC"}, {"a", "\xE2\x82\xAC"}},
        repair_case{"text_character_in_three_reads", opcode_mode::text, {"\xE2", "\x82", "\xAC" "b"},
                    {"", "", "\xE2\x82\xAC" "b"}},
        repair_case{"binary_illegal_byte", opcode_mode::binary, {"a\xFF" "b"}, {"a\xFF" "b"}},
        repair_case{"binary_bad_continuation", opcode_mode::binary, {"a\xC3" "A"}, {"a\xC3" "A"}},
        repair_case{"binary_cut_character", opcode_mode::binary, {"a\xE2\x82", "\xAC"}, {"a\xE2\x82", "\xAC"}}),
    [](auto const& info) { return info.param.name; });

TEST_P(ServiceBytes, ReachTheBrowserRepairedInTextModeOnly) {
    auto const& c = GetParam();
    local_service service;
    bridge_fixture bridge(service.port(), c.mode);
    ws_test::client client("127.0.0.1", bridge.port);
    peer local = service.accept();
    for (std::size_t i = 0; i < c.writes.size(); ++i) {
        ASSERT_FALSE(local.write(c.writes[i]));
        if (c.messages[i].empty())
            continue;
        auto e = next(client);
        EXPECT_EQ(e.type, c.mode == opcode_mode::text ? text : binary);
        EXPECT_EQ(e.payload, c.messages[i]) << "after write " << i;
    }
}

// The service ends its connection: in order (FIN) or abortively (RST).
class ServiceEnd : public ::testing::TestWithParam<bool> {};
INSTANTIATE_TEST_SUITE_P(Ends, ServiceEnd, ::testing::Values(false, true),
                         [](auto const& info) { return info.param ? "reset" : "close"; });

TEST_P(ServiceEnd, ClosesTheWebSocketNormally) {
    bool const reset = GetParam();
    local_service service;
    bridge_fixture bridge(service.port());
    ws_test::client client("127.0.0.1", bridge.port);
    peer local = service.accept();
    if (reset) {
        // A reset that beats the bridge's connect would fail the connect
        // instead of ending a relay.
        ASSERT_TRUE(bridge.wait_for_log("Starting local socket -> WebSocket\n"));
        local.abort();
    } else {
        ASSERT_FALSE(local.write("last words"));
        local.close();
        auto e = next(client);
        ASSERT_EQ(e.type, binary);
        EXPECT_EQ(e.payload, "last words");
    }
    auto e = next(client);
    ASSERT_EQ(e.type, closed);
    EXPECT_EQ(e.close_code, 1000);
    EXPECT_EQ(e.close_reason, "Local read stopped");
    // An orderly end is the service's normal leave; a reset is worth a line.
    if (reset)
        EXPECT_EQ(bridge.level_of("Connection reset by peer\n"), 20) << bridge.target->text();
    else
        EXPECT_EQ(bridge.level_of("Local socket closed\n"), 60) << bridge.target->text();
}

// A browser that leaves, with a closing handshake (a page closed: 1001)
// or by just ending its connection, is a normal end: a detail line, nothing
// at level 20.
class BrowserLeave : public ::testing::TestWithParam<bool> {};
INSTANTIATE_TEST_SUITE_P(Leaves, BrowserLeave, ::testing::Values(true, false),
                         [](auto const& info) { return info.param ? "going_away" : "connection_end"; });

TEST_P(BrowserLeave, IsADetailLine) {
    bool const handshake = GetParam();
    // The library's own lines go to the bridge's logger, none to the
    // process's output beside it.
    testing::internal::CaptureStdout();
    local_service service;
    bridge_fixture bridge(service.port());
    auto client = std::make_unique<ws_test::client>("127.0.0.1", bridge.port);
    peer local = service.accept();
    ASSERT_TRUE(bridge.wait_for_log("Starting local socket -> WebSocket\n"));
    if (handshake) {
        client->close(1001, "Going away");
        EXPECT_EQ(next_close(*client).close_code, 1001);
    }
    client.reset();
    EXPECT_EQ(local.read_until_eof(), "");
    local.close();
    ASSERT_TRUE(bridge.wait_for_log("WebSocket connection closed"));
    ASSERT_TRUE(bridge.wait_for_log("Local socket closed\n"));
    EXPECT_EQ(bridge.level_of("WebSocket connection closed"), 60) << bridge.target->text();
    ASSERT_TRUE(bridge.wait_for_log("WebSocket disconnect: Disconnect close ")) << bridge.target->text();
    EXPECT_EQ(bridge.level_of("WebSocket disconnect: "), 60);
    EXPECT_EQ(bridge.level_of("WebSocket connect: "), 60) << bridge.target->text();
    EXPECT_EQ(bridge.grave_messages(), "");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST(Relay, RefusedLocalPortLeavesTheWebSocketOpen) {
    bridge_fixture bridge(kerrow::testing::free_port());
    ws_test::client client("127.0.0.1", bridge.port);
    ASSERT_TRUE(bridge.wait_for_log("No reachable endpoint\n"));
    EXPECT_TRUE(bridge.target->contains(
        "WebSocket <-> Local enpoint connection failed: Connection refused, trying next endpoint.\n"));

    // Still open: the bridge takes (and drops) messages, and answers the
    // browser's own close with the browser's code.
    client.send_text("lost");
    client.close(4000, "bye");
    auto e = next_close(client);
    EXPECT_EQ(e.close_code, 4000);
    EXPECT_EQ(e.close_reason, "bye");
}

constexpr std::size_t small_limit = 64 * 1024;

TEST(QueueLimit, SlowServiceClosesTheConnection) {
    local_service service(4096);
    bridge_fixture bridge(service.port(), opcode_mode::binary, small_limit);
    ws_test::client client("127.0.0.1", bridge.port);
    peer local = service.accept(); // and never reads until the end

    std::string const message(16 * 1024, 'm');
    std::optional<ws_test::event> end;
    for (int i = 0; i < 16384 && !end; ++i) {
        // Keep the client's own queue short; the bridge's is under test.
        while (client.buffered_amount() > 256 * 1024 && !end)
            end = client.next_event(1ms);
        if (!end) {
            client.send_binary(message);
            end = client.next_event(0ms);
        }
    }
    ASSERT_TRUE(end) << "the bridge took everything";
    if (end->type != closed)
        end = next_close(client);
    EXPECT_EQ(end->close_code, 1008);
    EXPECT_EQ(end->close_reason, "Local write queue full");
    EXPECT_TRUE(bridge.target->contains("WebSocket -> local socket queue over 65536 bytes, closing the connection\n"));

    // The session is gone: the service sees the end after what was written.
    std::string got = local.read_until_eof();
    EXPECT_EQ(got.find_first_not_of('m'), std::string::npos);
}

TEST(QueueLimit, SlowBrowserClosesTheConnection) {
    local_service service;
    bridge_fixture bridge(service.port(), opcode_mode::binary, small_limit);
    ws_test::client client("127.0.0.1", bridge.port);
    client.pause_reading();
    peer local = service.accept();

    std::atomic<bool> write_failed{false};
    std::thread writer([&] {
        std::string const block(64 * 1024, 's');
        // Far more than the kernel buffers and the limit together hold.
        for (int i = 0; i < 4096; ++i)
            if (local.write(block)) {
                write_failed = true;
                return;
            }
    });
    bool logged = bridge.wait_for_log("Local socket -> WebSocket queue over 65536 bytes, closing the connection\n");
    client.resume_reading();
    writer.join();
    ASSERT_TRUE(logged);

    auto e = next_close(client);
    EXPECT_EQ(e.close_code, 1008);
    EXPECT_EQ(e.close_reason, "WebSocket send queue full");
    // The bridge let go of the service's connection.
    EXPECT_TRUE(write_failed);
}

TEST(Bridge, DestructionEndsRelaysWithoutHandshake) {
    local_service service;
    auto bridge = std::make_unique<bridge_fixture>(service.port());
    ws_test::client client("127.0.0.1", bridge->port);
    peer local = service.accept();
    client.send_binary("x");
    ASSERT_EQ(local.read_exactly(1), "x");

    bridge.reset();
    auto e = next(client);
    EXPECT_EQ(e.type, closed);
    EXPECT_EQ(e.close_code, 1006);
    EXPECT_EQ(local.read_until_eof(), "");
}

TEST(Bridge, ListenFailureThrowsAndReportsNoPort) {
    asio::io_context io;
    tcp::acceptor taken(io, tcp::endpoint(asio::ip::address_v6::any(), 0));
    bridge_configuration config;
    config.port = taken.local_endpoint().port();
    config.local_port = 8594;
    bool reported = false;
    config.opened_port = [&](std::uint16_t) { reported = true; };
    try {
        websocket_bridge{std::move(config)};
        ADD_FAILURE() << "no exception";
    } catch (std::runtime_error const& e) {
        // The system's reason, not only the WebSocket library's.
        EXPECT_EQ(std::string(e.what()),
                  "Could not listen on port " + std::to_string(taken.local_endpoint().port()) +
                      ": Address already in use");
    }
    EXPECT_FALSE(reported);
}

} // namespace
} // namespace tollary::plugin::pennork_websocket
