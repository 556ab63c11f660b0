#include "plexo_video_core/udp_listener.hpp"

#include <gtest/gtest.h>

#include <boost/system/system_error.hpp>

#include <cstdio>
#include <sys/wait.h>

#include "support.hpp"

using tollary::plexo_engine::plexo_engine_udp_listener_impl;
using namespace plexo_test;

namespace {

// Sends the bytes of a file as one datagram with socat, from `from`.
void send_datagram(std::string const& bytes, std::uint16_t port, std::string const& from = "127.0.0.1") {
    char path[] = "/tmp/udp_listener_XXXXXX";
    int fd = ::mkstemp(path);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::close(fd);
    std::string const cmd = "socat -b 4096 -u OPEN:" + std::string(path) + " UDP-SENDTO:127.0.0.1:" +
                            std::to_string(port) + ",bind=" + from + " 2>&1";
    int const rc = std::system(cmd.c_str());
    std::remove(path);
    ASSERT_EQ(WEXITSTATUS(rc), 0) << cmd;
}

struct fixture {
    boost::asio::io_context io;
    std::unique_ptr<plexo_engine_udp_listener_impl> listener = std::make_unique<plexo_engine_udp_listener_impl>(io);
    std::vector<std::string> got;
    fixture() {
        listener->set_datagram_handler([this](std::string t) { got.push_back(std::move(t)); });
    }
    // Sends a marker after the datagram: once it is in, so is anything before it.
    void send_and_wait(std::string const& bytes, std::string const& from = "127.0.0.1") {
        std::size_t const before = got.size();
        send_datagram(bytes, listener->local_port(), from);
        send_datagram("marker", listener->local_port());
        ASSERT_TRUE(pump(io, [&] { return !got.empty() && got.back() == "marker"; }));
        got.pop_back();
        ASSERT_LE(before, got.size());
    }
};

} // namespace

TEST(udp_listener, engine_address_decides_delivery) {
    fixture f;
    std::uint16_t const port = f.listener->local_port();
    EXPECT_NE(port, 0);
    send_datagram("early", port);
    settle(f.io);
    EXPECT_TRUE(f.got.empty());
    EXPECT_EQ(f.listener->set_engine_address("127.0.0.1").to_string(), "127.0.0.1");
    f.send_and_wait("channel_id 1");
    EXPECT_EQ(f.got, std::vector<std::string>{"channel_id 1"});
    f.got.clear();
    f.send_and_wait("foreign", "127.0.0.2");
    EXPECT_TRUE(f.got.empty());
    EXPECT_THROW(f.listener->set_engine_address("localhost"), boost::system::system_error);
    f.send_and_wait("still");
    EXPECT_EQ(f.got, std::vector<std::string>{"still"});
    EXPECT_EQ(f.listener->local_port(), port);
}

TEST(udp_listener, sizes_and_nul_bytes) {
    fixture f;
    f.listener->set_engine_address("127.0.0.1");
    std::string const full(1024, 'x');
    f.send_and_wait(full);
    ASSERT_EQ(f.got.size(), 1u);
    EXPECT_EQ(f.got[0], full);
    f.got.clear();
    f.send_and_wait(std::string(1025, 'y'));
    EXPECT_TRUE(f.got.empty());
    f.send_and_wait(std::string("ab\0cd", 5));
    EXPECT_EQ(f.got, std::vector<std::string>{"ab"});
}

TEST(udp_listener, a_throwing_handler_leaves_it_receiving) {
    fixture f;
    f.listener->set_engine_address("127.0.0.1");
    f.listener->set_datagram_handler([](std::string) { throw std::runtime_error("handler"); });
    send_datagram("x", f.listener->local_port());
    bool thrown = false;
    for (int i = 0; i < 400 && !thrown; ++i) {
        try {
            f.io.restart();
            f.io.poll();
        } catch (std::runtime_error const&) {
            thrown = true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(thrown);
    f.listener->set_datagram_handler([&](std::string t) { f.got.push_back(std::move(t)); });
    f.send_and_wait("after");
    EXPECT_EQ(f.got, std::vector<std::string>{"after"});
}

TEST(udp_listener, destroyed_with_a_receive_pending) {
    boost::asio::io_context io;
    auto listener = std::make_unique<plexo_engine_udp_listener_impl>(io);
    int calls = 0;
    listener->set_engine_address("127.0.0.1");
    listener->set_datagram_handler([&](std::string) { ++calls; });
    std::uint16_t const port = listener->local_port();
    settle(io);
    listener.reset();
    settle(io);
    boost::system::error_code ec;
    boost::asio::ip::udp::socket s(io, boost::asio::ip::udp::v4());
    s.send_to(boost::asio::buffer("x", 1), {boost::asio::ip::make_address("127.0.0.1"), port}, 0, ec);
    settle(io);
    EXPECT_EQ(calls, 0);
}
