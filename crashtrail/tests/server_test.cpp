/*
 * Runs the server on real loopback sockets and checks what a client receives and what the server
 * reports. The fixture runs the event loop on a second thread while the test's thread plays the
 * client through round_trip and send_and_close. Error lines reach the test through a locked text
 * stream, the one object both threads use directly. The last two tests build servers without the
 * fixture to check how the port is bound and taken over.
 */
#include "crashtrail/server/server.hpp"
#include "test_support.hpp"

#include <boost/asio/io_context.hpp>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

namespace {

using namespace tollary::crashtrail::detail::crashtrail_server;
using crashtrail_test::round_trip;
using crashtrail_test::send_and_close;

// Ends requests and replies alike, so tests append it to what they send and expect it after the
// reply.
std::string const terminator = "\r\n\r\n";

// The listener on an ephemeral port, its loop on a thread of its own.
class server_fixture : public testing::Test {
protected:
    // Port 0 lets the system pick a free port, which port() then tells. Accepting starts before
    // the thread does, because run() returns at once when the loop has no work. Call it once per
    // test: assigning to a running std::thread ends the program.
    void start(connection_limits limits = {}) {
        auto protocol = std::make_shared<json_protocol>([](std::uint32_t id) { return "trace " + std::to_string(id); });
        server_ = std::make_unique<server>(io_, 0, protocol, limits, &errors_);
        server_->start_accept();
        thread_ = std::thread([this] { io_.run(); });
    }
    // The loop must be stopped and joined before the members go, since destroying a joinable
    // std::thread ends the program. The check covers a test that never called start.
    void TearDown() override {
        io_.stop();
        if (thread_.joinable()) thread_.join();
    }
    // Waits until `line` has been reported `times` times.
    bool reported(std::string const& line, std::size_t times = 1) {
        // The loop's thread may write its report after the client has seen the close, so this
        // polls instead of looking once.
        return crashtrail_test::eventually([&] { return errors_.count(line) >= times; });
    }
    std::uint16_t port() const { return server_->port(); }

    // Declared before server_, as is errors_, so that both outlive the server that was handed
    // them.
    boost::asio::io_context io_;
    crashtrail_test::shared_text_stream errors_;
    std::unique_ptr<server> server_;
    std::thread thread_;
};

TEST_F(server_fixture, answers_one_request_then_closes) {
    start();
    std::string const reply = round_trip(port(), R"({"thread_id":"812"})" + terminator);
    EXPECT_EQ(reply, "{\n    \"status\": \"ok\",\n    \"crashtrail\": \"trace 812\"\n}\n" + terminator);
}

TEST_F(server_fixture, second_request_on_a_connection_is_never_answered) {
    start();
    // Both requests go out together, so the second may already be in the server's hands when it
    // answers the first.
    std::string const reply = round_trip(port(), R"({"thread_id":"1"})" + terminator + R"({"thread_id":"2"})" + terminator);
    EXPECT_NE(reply.find("trace 1"), std::string::npos);
    EXPECT_EQ(reply.find("trace 2"), std::string::npos);
}

TEST_F(server_fixture, client_closing_early_gets_nothing_and_the_server_goes_on) {
    start();
    // A peer that asked nothing is no error; one that broke off its request is.
    send_and_close(port(), "");
    send_and_close(port(), "");
    EXPECT_NE(round_trip(port(), R"({"thread_id":"4"})" + terminator).find("trace 4"), std::string::npos);
    send_and_close(port(), R"({"thread_id":"3"})"); // no terminator
    EXPECT_TRUE(reported("[error] connection closed before the request ended\n")) << errors_.text();
    EXPECT_NE(round_trip(port(), R"({"thread_id":"5"})" + terminator).find("trace 5"), std::string::npos);
    // Comparing the whole text also proves that the two silent connections were not reported.
    EXPECT_EQ(errors_.text(), "[error] connection closed before the request ended\n");
}

TEST_F(server_fixture, oversized_request_is_dropped_and_the_server_goes_on) {
    connection_limits limits;
    limits.max_request_size = 64;
    start(limits);
    EXPECT_EQ(round_trip(port(), std::string(1000, ' ') + R"({"thread_id":"1"})" + terminator), "");
    // A request of exactly the limit, terminator included, still passes.
    std::string request = R"({"thread_id":"5"})";
    // The JSON has 17 bytes and the terminator 4, so 43 spaces are put in front: 43 + 17 + 4 = 64.
    request.insert(0, 64 - request.size() - terminator.size(), ' ');
    EXPECT_NE(round_trip(port(), request + terminator).find("trace 5"), std::string::npos);
    EXPECT_TRUE(reported("[error] request longer than 64 bytes\n")) << errors_.text();
}

TEST_F(server_fixture, idle_connection_is_closed) {
    connection_limits limits;
    limits.idle_timeout = std::chrono::milliseconds(50);
    start(limits);
    // Without a terminator the request never ends, and round_trip keeps its side open, so only the
    // timeout can end this exchange.
    EXPECT_EQ(round_trip(port(), R"({"thread_id":"1"})"), "");
    EXPECT_NE(round_trip(port(), R"({"thread_id":"6"})" + terminator).find("trace 6"), std::string::npos);
    EXPECT_TRUE(reported("[error] connection timed out\n")) << errors_.text();
}

TEST_F(server_fixture, listens_on_127_0_0_1_only) {
    start();
    // 127.0.0.2 is loopback too: a listener on every address would take it.
    EXPECT_THROW(round_trip(port(), "", "127.0.0.2"), std::runtime_error);
    EXPECT_NE(round_trip(port(), R"({"thread_id":"7"})" + terminator).find("trace 7"), std::string::npos);
}

TEST(server, port_in_use_fails_at_bind) {
    boost::asio::io_context io;
    auto protocol = std::make_shared<json_protocol>([](std::uint32_t) { return std::string(); });
    server first(io, 0, protocol);
    try {
        // The constructor itself must throw: neither loop is ever run here.
        server second(io, first.port(), protocol);
        FAIL() << "a second listener was bound";
    } catch (std::runtime_error const& e) {
        EXPECT_EQ(std::string(e.what()), "bind: Address already in use");
    }
}

TEST(server, rebinds_while_connections_of_a_predecessor_linger) {
    auto protocol = std::make_shared<json_protocol>([](std::uint32_t) { return std::string("t"); });
    std::uint16_t port = 0;
    {
        boost::asio::io_context io;
        server first(io, 0, protocol);
        port = first.port();
        first.start_accept();
        std::thread loop([&io] { io.run(); });
        // The server closes first, so its side of the connection waits in TIME_WAIT.
        round_trip(port, R"({"thread_id":"1"})" + terminator);
        // The loop's thread uses both io and first, so it has to end before this scope destroys
        // them.
        io.stop();
        loop.join();
    }
    boost::asio::io_context io;
    // Linux refuses to bind a port with connections in TIME_WAIT unless the socket allows address
    // reuse, so this fails if the server stops setting that option.
    EXPECT_NO_THROW(server(io, port, protocol));
}

} // namespace
