#include "stomp_client/connection.hpp"

#include <gtest/gtest.h>

#include "kerrow/async/asyncore.hpp"

#include "script_server.hpp"
#include "waiting_log_target.hpp"

#include "kerrow/log/logger.hpp"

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


using namespace std::string_literals;

// A client whose log the test reads.
struct logged_client_fixture : client_fixture {
    std::shared_ptr<stomp_test::waiting_log_target> log = std::make_shared<stomp_test::waiting_log_target>();
    std::shared_ptr<kerrow::line_logger> logger = std::make_shared<kerrow::line_logger>("stomp", 100);
    std::shared_ptr<stomp::connection_factory_tcp_asio> logged_tcp;
    std::shared_ptr<stomp::filtered_connection> connection;
    std::shared_ptr<listener> heard;
    kerrow::disposable_ptr subscription;

    logged_client_fixture() {
        logger->set_log_target(log);
        logged_tcp = std::make_shared<stomp::connection_factory_tcp_asio>(loop->get_io_service(), logger);
    }

    void subscribe(std::shared_ptr<listener> l) {
        heard = std::move(l);
        connection = logged_tcp->create(stomp::endpoint::parse(server.uri()));
        subscription = connection->subscribe("/q", {}, heard);
        ASSERT_TRUE(run_until([&] { return !heard->events.empty() && server.saw("SUBSCRIBE sub-1 /q"); }));
        ASSERT_EQ(heard->events, std::vector<std::string>{"connected"});
    }
};

// Brokers speaking STOMP 1.0 send colons in header values raw.
TEST_F(logged_client_fixture, raw_colons_in_a_header_value_reach_the_listener) {
    subscribe(std::make_shared<listener>());
    server.send_raw("MESSAGE\nsubscription:sub-1\nmessage-id:m:1\ndestination:/q\ncontent-location:http://x/a\n\n"
                    "body\0"s);
    ASSERT_TRUE(run_until([&] { return !heard->messages.empty() || heard->events.size() > 1; })) << log->text();
    ASSERT_EQ(heard->messages.size(), 1u) << log->text();
    EXPECT_EQ(heard->messages[0].first.at("content-location"), "http://x/a");
    EXPECT_EQ(heard->messages[0].first.at("message-id"), "m:1");
    EXPECT_EQ(heard->messages[0].second, "body");
    EXPECT_EQ(heard->events, std::vector<std::string>{"connected"});
}

TEST_F(logged_client_fixture, a_frame_that_cannot_be_read_ends_the_connection_with_its_reason) {
    subscribe(std::make_shared<listener>());
    server.send_raw("MESSAGE\nsubscription:sub-1\nno colon\n\n\0"s);
    ASSERT_TRUE(run_until([&] { return heard->events.size() > 1; })) << log->text();
    EXPECT_EQ(heard->events, (std::vector<std::string>{"connected", "disconnected"}));
    EXPECT_TRUE(heard->messages.empty());
    EXPECT_EQ(log->count(" lost: a frame from the server could not be read\n"), 1u) << log->text();
    EXPECT_EQ(log->count_at_most(50), 1u) << log->text();
}

// A listener that throws, whatever it throws, fails alone: one line in the
// log, and the connection goes on reading for it and the others.
struct listener_failure {
    char const* name;
    void (*fail)();
    std::string log_line;
};

void PrintTo(listener_failure const& c, std::ostream* os) {
    *os << c.name;
}

struct failing_listener : listener {
    void (*fail)() = nullptr;
    void on_message(stomp::header_map const& h, std::string const& body) override {
        listener::on_message(h, body);
        if (messages.size() == 1) fail();
    }
};

class listener_fails : public logged_client_fixture, public testing::WithParamInterface<listener_failure> {};

TEST_P(listener_fails, and_the_connection_goes_on) {
    auto failing = std::make_shared<failing_listener>();
    failing->fail = GetParam().fail;
    subscribe(failing);
    server.send("MESSAGE", {{"destination", "/q"}}, "one");
    server.send("MESSAGE", {{"destination", "/q"}}, "two");
    ASSERT_TRUE(run_until([&] { return failing->messages.size() == 2 || failing->events.size() > 1; }))
        << log->text();
    ASSERT_EQ(failing->messages.size(), 2u) << log->text();
    EXPECT_EQ(failing->messages[1].second, "two");
    EXPECT_EQ(failing->events, std::vector<std::string>{"connected"});
    EXPECT_EQ(log->count("STOMP listener failed on MESSAGE: " + GetParam().log_line + "\n"), 1u) << log->text();
    EXPECT_EQ(log->count_at_most(20), 1u) << log->text();
}

INSTANTIATE_TEST_SUITE_P(kinds, listener_fails,
                         testing::Values(listener_failure{"std", [] { throw std::runtime_error("boom"); }, "boom"},
                                         listener_failure{"other", [] { throw 42; }, "unknown exception"}),
                         [](testing::TestParamInfo<listener_failure> const& info) { return info.param.name; });

} // namespace
