#include "stomp_client/connection.hpp"

#include <gtest/gtest.h>

#include "kerrow/async/asyncore.hpp"

#include "script_server.hpp"

namespace {

namespace stomp = kerrow::protocols::stomp;
using kerrow::timedelta;

struct listener : stomp::connection_listener {
    std::vector<std::string> events;
    std::vector<std::pair<stomp::header_map, std::string>> messages;
    void on_connected() override { events.push_back("connected"); }
    void on_disconnected() override { events.push_back("disconnected"); }
    void on_connection_failed(std::string const& reason) override { events.push_back("failed " + reason); }
    void on_message(stomp::header_map const& h, std::string const& body) override { messages.emplace_back(h, body); }
    void on_error(stomp::header_map const& h, std::string const&) override {
        events.push_back("error " + (h.count("message") ? h.at("message") : std::string()));
    }
};

struct client_fixture : testing::Test {
    test_support::stomp_script_server server;
    std::shared_ptr<kerrow::asyncore> loop = std::make_shared<kerrow::asyncore>();
    std::shared_ptr<stomp::connection_factory_tcp_asio> tcp =
        std::make_shared<stomp::connection_factory_tcp_asio>(loop->get_io_service(), kerrow::get_logger_context());

    template <class Pred>
    bool run_until(Pred done) {
        for (int i = 0; i < 4000; ++i) {
            if (done()) return true;
            loop->process(timedelta::milliseconds(5));
        }
        return done();
    }
};

TEST_F(client_fixture, subscribes_and_receives_messages_larger_than_the_server_bound) {
    stomp::endpoint_manager endpoints(tcp);
    auto [lease, connection] = endpoints.acquire_filtered_connection(server.uri("/?destination=/q"));
    auto heard = std::make_shared<listener>();
    auto sub = connection->subscribe("/q", {{"destination", "/ignored"}, {"selector", "a=1"}}, heard);
    ASSERT_TRUE(run_until([&] { return !heard->events.empty() && server.saw("SUBSCRIBE"); }));
    EXPECT_EQ(heard->events, std::vector<std::string>{"connected"});
    EXPECT_TRUE(server.saw("CONNECT - /")); // the broker's default virtual host
    EXPECT_TRUE(server.saw("SUBSCRIBE sub-1 /q ack=auto selector=a=1"));

    std::string big(10000, 'x');
    server.send("MESSAGE", {{"destination", "/q"}, {"identity", "urn:a:b"}, {"weird", "line\nbreak"}}, big);
    ASSERT_TRUE(run_until([&] { return !heard->messages.empty(); }));
    EXPECT_EQ(heard->messages[0].second, big);
    EXPECT_EQ(heard->messages[0].first.at("identity"), "urn:a:b");
    EXPECT_EQ(heard->messages[0].first.at("weird"), "line\nbreak");

    // A second subscription on a connection that is up hears it soon after.
    auto second = std::make_shared<listener>();
    auto sub2 = connection->subscribe("/r", {}, second);
    EXPECT_TRUE(second->events.empty());
    ASSERT_TRUE(run_until([&] { return !second->events.empty() && server.saw("SUBSCRIBE sub-2 /r"); }));
    server.send("MESSAGE", {{"destination", "/r"}}, "for r");
    ASSERT_TRUE(run_until([&] { return !second->messages.empty(); }));
    EXPECT_EQ(heard->messages.size(), 1u); // frames reach their subscription only

    sub->dispose();
    ASSERT_TRUE(run_until([&] { return server.saw("UNSUBSCRIBE sub-1"); }));
    lease->dispose();
    connection.reset();
    sub2.reset();
    ASSERT_TRUE(run_until([&] { return server.saw("CLOSED"); }));
}

TEST_F(client_fixture, same_endpoint_same_connection) {
    stomp::endpoint_manager endpoints(tcp);
    auto a = endpoints.acquire_filtered_connection(server.uri("/?destination=/a"));
    auto b = endpoints.acquire_filtered_connection(server.uri("/other?destination=/b"));
    auto c = endpoints.acquire_filtered_connection("stomp://guest:pw@127.0.0.1:" + std::to_string(server.port()));
    EXPECT_EQ(a.second, b.second);
    EXPECT_NE(a.second, c.second);
    std::weak_ptr<stomp::filtered_connection> weak = a.second;
    a.first->dispose();
    a.first->dispose(); // once only
    auto d = endpoints.acquire_filtered_connection(server.uri());
    EXPECT_EQ(d.second, b.second);
    b.first->dispose();
    d.first->dispose();
    a.second.reset();
    b.second.reset();
    d.second.reset();
    EXPECT_TRUE(weak.expired());
    EXPECT_THROW(endpoints.acquire_filtered_connection("stomp:///nohost"), std::invalid_argument);
    EXPECT_THROW(endpoints.acquire_filtered_connection("stomp://h:99999/"), std::invalid_argument);
}

TEST_F(client_fixture, login_goes_into_connect) {
    stomp::endpoint_manager endpoints(tcp);
    auto [lease, connection] =
        endpoints.acquire_filtered_connection("stomp://guest:secret@127.0.0.1:" + std::to_string(server.port()) +
                                              "/?vhost=staging");
    auto heard = std::make_shared<listener>();
    auto sub = connection->subscribe("/q", {}, heard);
    ASSERT_TRUE(run_until([&] { return !heard->events.empty(); }));
    EXPECT_TRUE(server.saw("CONNECT guest staging"));
}

TEST_F(client_fixture, error_before_connected_then_failure) {
    server.refuse_next("bad login");
    stomp::endpoint_manager endpoints(tcp);
    auto [lease, connection] = endpoints.acquire_filtered_connection(server.uri());
    auto heard = std::make_shared<listener>();
    auto sub = connection->subscribe("/q", {}, heard);
    ASSERT_TRUE(run_until([&] { return heard->events.size() >= 2; }));
    EXPECT_EQ(heard->events[0], "error bad login");
    EXPECT_EQ(heard->events[1].rfind("failed ", 0), 0u);
}

TEST_F(client_fixture, refused_connection_fails_with_a_reason) {
    stomp::connection_factory_tcp_asio factory(loop->get_io_service(), kerrow::get_logger_context());
    auto connection = factory.create(stomp::endpoint::parse("stomp://127.0.0.1:" +
                                                            std::to_string(kerrow::testing::free_port())));
    auto heard = std::make_shared<listener>();
    auto sub = connection->subscribe("/q", {}, heard);
    ASSERT_TRUE(run_until([&] { return !heard->events.empty(); }));
    EXPECT_NE(heard->events[0].find("failed Cannot connect to 127.0.0.1:"), std::string::npos) << heard->events[0];
}

TEST_F(client_fixture, connect_time_out) {
    server.mute_next();
    tcp->timing.connect_timeout_ms = 200;
    auto connection = tcp->create(stomp::endpoint::parse(server.uri()));
    auto heard = std::make_shared<listener>();
    auto sub = connection->subscribe("/q", {}, heard);
    ASSERT_TRUE(run_until([&] { return !heard->events.empty(); }));
    EXPECT_EQ(heard->events[0], "failed no CONNECTED within the connect time-out");
    EXPECT_TRUE(run_until([&] { return server.saw("CONNECT"); }));
}

TEST_F(client_fixture, heart_beats_both_ways) {
    server.heart_beat("100,50");
    tcp->timing = {5000, 60, 100};
    auto connection = tcp->create(stomp::endpoint::parse(server.uri()));
    auto heard = std::make_shared<listener>();
    auto sub = connection->subscribe("/q", {}, heard);
    // We send at max(60, 50); the server, which sends nothing, is given 2 x
    // max(100, 100) of silence before the connection counts as lost.
    ASSERT_TRUE(run_until([&] { return server.count("BEAT") >= 2; }));
    ASSERT_TRUE(run_until([&] { return heard->events.size() >= 2; }));
    EXPECT_EQ(heard->events, (std::vector<std::string>{"connected", "disconnected"}));
    EXPECT_TRUE(run_until([&] { return server.saw("CLOSED"); }));
}

TEST_F(client_fixture, reconnects_and_subscribes_again) {
    auto reconnecting = std::make_shared<stomp::auto_reconnection_factory>(
        tcp, loop, kerrow::get_logger_context(), timedelta::milliseconds(50), timedelta::milliseconds(50));
    stomp::endpoint_manager endpoints(reconnecting);
    auto [lease, connection] = endpoints.acquire_filtered_connection(server.uri());
    auto heard = std::make_shared<listener>();
    auto sub = connection->subscribe("/q", {}, heard);
    ASSERT_TRUE(run_until([&] { return server.count("SUBSCRIBE") == 1; }));
    server.close_all();
    ASSERT_TRUE(run_until([&] { return server.count("SUBSCRIBE") == 2 && heard->events.size() == 3; }));
    EXPECT_EQ(heard->events, (std::vector<std::string>{"connected", "disconnected", "connected"}));
    EXPECT_EQ(server.count("CONNECT"), 2u);
}

} // namespace
