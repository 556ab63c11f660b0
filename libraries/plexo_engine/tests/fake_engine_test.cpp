// The fake engine itself, through a real engine connection: rules, delays,
// raw bytes, the request log and the clip-feedback datagrams.
#include "plexo_engine/connection.hpp"

#include "fake_engine.hpp"
#include "support.hpp"

#include <boost/asio/ip/udp.hpp>
#include <gtest/gtest.h>

using namespace tollary::plexo_engine;
using namespace plexo_test;
using namespace std::string_literals;

namespace {

TEST(fake_engine_peer, answers_by_rule_and_logs_requests_and_sends_datagrams) {
    boost::asio::io_context io;
    boost::asio::ip::udp::socket feedback(io, boost::asio::ip::udp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0));
    fake_engine engine(R"([
      {"regex": "CLIP (.*) PLAY", "answer": "playing $1", "udp": "CLIP DONE"},
      {"exact": "SLOW", "answer": "late", "delayed": true, "delay": 0.2},
      {"exact": "BAD", "action": "raw", "raw": "x\u0000"}
    ])",
                       "0", "127.0.0.1:" + std::to_string(feedback.local_endpoint().port()));
    auto c = std::make_shared<plexo_engine_connection_impl>("127.0.0.1", engine.port(), io, 30, 30,
                                                            make_default_timer_factory());
    answer_log answers;
    std::vector<boost::system::error_code> losses;
    c->set_disconnected_handler([&](boost::system::error_code ec) { losses.push_back(ec); });
    c->send(text("CLIP a b PLAY"), answers.callback());
    c->send(text("SLOW"), answers.callback());
    c->send(text("OTHER"), answers.callback());
    ASSERT_TRUE(pump(io, [&] { return answers.entries.size() == 3; }));
    EXPECT_EQ(answers.entries[0].text, "playing a b");
    EXPECT_EQ(answers.entries[1].text, "OK"); // the default, before the delayed one
    EXPECT_EQ(answers.entries[2].text, "late");
    char datagram[64];
    boost::asio::ip::udp::endpoint from;
    feedback.non_blocking(true);
    std::size_t n = 0;
    ASSERT_TRUE(pump(io, [&] {
        boost::system::error_code ec;
        n = feedback.receive_from(boost::asio::buffer(datagram), from, 0, ec);
        return !ec;
    }));
    EXPECT_EQ(std::string(datagram, n), "CLIP DONE");
    c->send(text("BAD"), answers.callback());
    ASSERT_TRUE(pump(io, [&] { return losses.size() == 1; }));
    EXPECT_EQ(losses[0], make_error_code(error::protocol_violation));
    auto const log = engine.requests();
    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(log[0].id, "1");
    EXPECT_EQ(log[0].command, "CLIP a b PLAY");
    EXPECT_EQ(log[3].id, "4");
}

// A stopped engine's port is not handed to the next engine, nor (outside the
// ephemeral range) to any other program's: a client still connecting to it
// is refused instead of reaching another test's engine.
TEST(fake_engine_peer, a_stopped_engines_port_goes_to_no_other_engine) {
    fake_engine first("[]");
    EXPECT_FALSE(kerrow::testing::ephemeral_ports().contains(std::stoi(first.port()))) << first.port();
    first.stop();
    fake_engine second("[]");
    EXPECT_NE(second.port(), first.port());
}

} // namespace
