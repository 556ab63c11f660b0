/*
 * Checks the removal of a feedback client: the listener's datagram handler is replaced, one
 * command with the listener's port goes to the engine, and listener and connection stay alive
 * until the answer has been dealt with. Weak pointers watch when both are released.
 */
#include "plexo_video_core/feedback_client.hpp"

#include <gtest/gtest.h>

#include "kerrow/testing/test_log.hpp"
#include "support.hpp"

using namespace tollary;
using namespace tollary::plugin::plexo_video_util;

namespace {

// The fixed port makes the command text predictable, and the public handler lets a test deliver
// datagrams by hand.
struct listener_stub : plexo_engine::plexo_engine_udp_listener {
    boost::asio::ip::address_v4 set_engine_address(std::string const&) override { return {}; }
    std::uint16_t local_port() override { return 5123; }
    void set_datagram_handler(std::function<void(std::string)> h) override { handler = std::move(h); }
    std::function<void(std::string)> handler;
};

} // namespace

TEST(feedback_client, removal_is_sent_and_keeps_its_parts_alive_for_the_answer) {
    auto serializer = std::make_shared<plexo_test::queue_serializer>();
    auto connection = std::make_shared<plexo_test::fake_connection>();
    auto listener = std::make_shared<listener_stub>();
    bool old_handler_called = false;
    listener->handler = [&](std::string) { old_handler_called = true; };
    kerrow::testing::test_log log;
    std::weak_ptr<listener_stub> weak_listener = listener;
    std::weak_ptr<plexo_test::fake_connection> weak_connection = connection;
    remove_feedback_client(serializer, listener, connection, log.logger);
    // Calling an empty std::function would throw, so this also shows that removal installs a new
    // handler and does not merely clear the old one.
    listener->handler("CLIPLOADED 1 A 1");
    EXPECT_FALSE(old_handler_called);
    ASSERT_EQ(connection->sends.size(), 1u);
    EXPECT_EQ(connection->sends[0].text, "FEEDBACK*CLIENT REMOVE 127.0.0.1 5123");
    EXPECT_EQ(log.level_of("Sending: \"FEEDBACK*CLIENT REMOVE 127.0.0.1 5123\""), 70);
    // Once the shared pointers are reset, this raw pointer stays valid only because the pending
    // removal still holds the connection.
    auto* raw = connection.get();
    listener.reset();
    connection.reset();
    EXPECT_FALSE(weak_listener.expired());
    EXPECT_FALSE(weak_connection.expired());
    raw->answer(0, "ERROR not registered");
    EXPECT_EQ(log.level_of("ERROR not registered\n"), 20);
    // The serializer has to run after the answer before the last references are gone.
    serializer->run_all();
    EXPECT_TRUE(weak_listener.expired());
    EXPECT_TRUE(weak_connection.expired());
}

TEST(feedback_client, nothing_is_sent_once_the_serializer_is_gone) {
    auto connection = std::make_shared<plexo_test::fake_connection>();
    kerrow::testing::test_log log;
    // A default-made weak_ptr counts as expired, which stands for a serializer that has already
    // been destroyed.
    remove_feedback_client(std::weak_ptr<kerrow::task_serializer>(), std::make_shared<listener_stub>(), connection,
                           log.logger);
    EXPECT_TRUE(connection->sends.empty());
}
