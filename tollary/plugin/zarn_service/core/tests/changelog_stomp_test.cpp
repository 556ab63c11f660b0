// The STOMP changelog receiver: over a recording connection factory (what
// it hands to the STOMP client, how it reacts to each event), and against a
// private RabbitMQ node with python3-stomp publishing.

#include "zarn_feed/changelog_stomp.hpp"

#include "feed_test_support.hpp"
#include "quenby_peer.hpp"
#include "rabbitmq_node.hpp"

#include <gtest/gtest.h>

#include <optional>

namespace {

using namespace feed_test;
namespace stomp = kerrow::protocols::stomp;

std::string const atom = "http://www.w3.org/2005/Atom";

std::string entry_body(std::string const& id, std::string const& padding = "") {
    return "<entry xmlns=\"" + atom + "\"><id>" + id + "</id>" + padding +
           "<content><change xmlns=\"http://www.morvane.com/schema/quenby/changelogentry\"><operation>update</operation>"
           "</change></content></entry>";
}

// Connections that record what is asked of them; the test plays the
// broker through the listeners they keep.
struct journal {
    std::vector<std::string> lines;
};

struct recording_connection : stomp::filtered_connection {
    struct subscription {
        std::string destination;
        stomp::header_map headers;
        std::shared_ptr<stomp::connection_listener> listener;
    };
    recording_connection(std::string name, std::shared_ptr<journal> j) : name(std::move(name)), log(std::move(j)) {}
    ~recording_connection() override { log->lines.push_back("closed " + name); }

    kerrow::disposable_ptr subscribe(std::string const& destination, stomp::header_map const& headers,
                                     std::shared_ptr<stomp::connection_listener> listener) override {
        auto index = subscriptions.size();
        subscriptions.push_back({destination, headers, std::move(listener)});
        log->lines.push_back("subscribe " + name + " " + destination);
        auto j = log;
        auto self_name = name;
        auto* self = this;
        return std::make_shared<kerrow::generic_disposable>([j, self_name, self, index] {
            j->lines.push_back("unsubscribe " + self_name);
            self->subscriptions[index].listener.reset();
        });
    }

    std::string name;
    std::shared_ptr<journal> log;
    std::vector<subscription> subscriptions;
};

struct recording_factory : stomp::connection_factory {
    std::shared_ptr<journal> log = std::make_shared<journal>();
    std::vector<std::weak_ptr<recording_connection>> made;
    std::shared_ptr<stomp::filtered_connection> create(stomp::endpoint const& where) override {
        auto c = std::make_shared<recording_connection>(where.host + ":" + std::to_string(where.port), log);
        made.push_back(c);
        return c;
    }
    std::shared_ptr<recording_connection> connection(std::size_t i) { return made.at(i).lock(); }
};

struct receiver_test : ::testing::Test {
    event_loop loop;
    std::shared_ptr<recording_factory> factory = std::make_shared<recording_factory>();
    std::shared_ptr<stomp::endpoint_manager> endpoints = std::make_shared<stomp::endpoint_manager>(factory);
    std::shared_ptr<manual_serializer> serializer = std::make_shared<manual_serializer>();
    std::optional<changelog_stomp> receiver{std::in_place, loop.log.logger, loop.core, serializer, endpoints};
    std::shared_ptr<recording_observer> observer = std::make_shared<recording_observer>();

    kerrow::disposable_ptr subscribe(std::string const& monitor) {
        return receiver->subscribe(kerrow::net::uri::parse(monitor), observer);
    }
    std::shared_ptr<stomp::connection_listener> listener(std::size_t connection = 0, std::size_t sub = 0) {
        return factory->connection(connection)->subscriptions.at(sub).listener;
    }
    // Runs the loop and the serializer until the observer heard n events.
    bool heard(std::size_t n) {
        return loop.run_until([&] {
            serializer->run();
            return observer->events.size() >= n;
        });
    }
};

TEST_F(receiver_test, the_query_becomes_the_destination_and_the_subscription_headers) {
    auto handle = subscribe("stomp://broker:61613/?destination=/topic/changes&x-queue-name=q&prefetch-count=5");
    auto c = factory->connection(0);
    ASSERT_EQ(c->subscriptions.size(), 1u);
    EXPECT_EQ(c->subscriptions[0].destination, "/topic/changes");
    EXPECT_EQ(c->subscriptions[0].headers, (stomp::header_map{{"destination", "/topic/changes"},
                                                               {"prefetch-count", "5"},
                                                               {"x-queue-name", "q"}}));
    EXPECT_TRUE(loop.log.at(30).empty());
}

TEST_F(receiver_test, no_query_warns_and_subscribes_with_an_empty_destination) {
    auto handle = subscribe("stomp://feed:s3cret@broker:61613/");
    auto c = factory->connection(0);
    EXPECT_EQ(c->subscriptions[0].destination, "");
    EXPECT_EQ(c->subscriptions[0].headers, (stomp::header_map{{"destination", ""}}));
    EXPECT_EQ(loop.log.at(30), (std::vector<std::string>{"Found an empty stomp destination. Stomp URI: "
                                                         "stomp://feed:<redacted>@broker:61613/\n"}));
}

TEST_F(receiver_test, an_address_without_endpoint_throws_and_keeps_nothing) {
    EXPECT_THROW(subscribe("stomp:///?destination=/topic/x"), std::invalid_argument);
    EXPECT_TRUE(factory->log->lines.empty());
}

TEST_F(receiver_test, destruction_ends_the_older_subscription_first_each_before_its_lease) {
    auto a = subscribe("stomp://one:1/?destination=/a");
    auto b = subscribe("stomp://two:2/?destination=/b");
    receiver.reset();
    EXPECT_EQ(factory->log->lines, (std::vector<std::string>{"subscribe one:1 /a", "subscribe two:2 /b",
                                                             "unsubscribe one:1", "closed one:1", "unsubscribe two:2",
                                                             "closed two:2"}));
    a->dispose(); // after destruction: nothing
    EXPECT_EQ(factory->log->lines.size(), 6u);
}

TEST_F(receiver_test, a_handle_disposed_twice_ends_its_subscription_once) {
    auto a = subscribe("stomp://one:1/?destination=/a");
    auto b = subscribe("stomp://one:1/?destination=/b");
    a->dispose();
    a->dispose();
    EXPECT_EQ(factory->log->lines, (std::vector<std::string>{"subscribe one:1 /a", "subscribe one:1 /b",
                                                             "unsubscribe one:1"}));
    b->dispose();
    EXPECT_EQ(factory->log->lines.back(), "closed one:1");
}

TEST_F(receiver_test, entries_and_the_connection_come_through_the_serializer) {
    auto handle = subscribe("stomp://one:1/?destination=/a");
    auto l = listener();
    l->on_connected();
    EXPECT_TRUE(observer->events.empty());
    EXPECT_EQ(serializer->names(), (std::vector<std::string>{"Notify connected"}));
    serializer->run();
    l->on_message({{"b-header", "2"}, {"a-header", "1"}}, entry_body("e1"));
    ASSERT_TRUE(heard(2));
    EXPECT_EQ(observer->events, (std::vector<std::string>{"connected", "entry e1"}));
    EXPECT_EQ(serializer->ran.back(), "Notify changelog entry parsing success.");
    EXPECT_TRUE(loop.log.contains("Received a new message from stomp channel.\nHeaders: \na-header:1\nb-header:2\n\n"
                                  "Body: \n" +
                                  entry_body("e1") + "\n"));
}

TEST_F(receiver_test, a_bad_body_is_one_error_and_the_next_entry_comes_as_usual) {
    auto handle = subscribe("stomp://one:1/?destination=/a");
    auto l = listener();
    l->on_message({}, "<entry><id>");
    l->on_message({}, entry_body("e2"));
    ASSERT_TRUE(heard(2));
    EXPECT_EQ(observer->events,
              (std::vector<std::string>{"error Internal warnings of parsing changelog entry: Start-end tags mismatch "
                                        "near 10",
                                        "entry e2"}));
    EXPECT_EQ(serializer->ran, (std::vector<std::string>{"Notify changelog entry parsing failed.",
                                                         "Notify changelog entry parsing success."}));
}

TEST_F(receiver_test, failures_and_error_frames_reach_the_observer_at_once) {
    auto handle = subscribe("stomp://one:1/?destination=/a");
    auto l = listener();
    l->on_connection_failed("Connection refused");
    l->on_error({{"message", "bad destination"}}, "no such queue");
    EXPECT_EQ(observer->events, (std::vector<std::string>{"error Connection refused", "error no such queue"}));
    EXPECT_TRUE(serializer->tasks.empty());
    EXPECT_TRUE(loop.log.contains("Received stomp on_connection_failed event. Reason: Connection refused.\n"));
    EXPECT_TRUE(loop.log.contains("Received stomp on_error event.\nHeaders: \nmessage:bad destination\n\nBody: \n"
                                  "no such queue\n"));
    // A lost connection is a failure too.
    l->on_disconnected();
    EXPECT_EQ(observer->events.back(), "error The connection to the STOMP broker was lost.");
    // The events the receiver leaves alone.
    l->on_connecting();
    l->on_receipt({{"receipt-id", "r"}});
    l->on_unsubscribed();
    EXPECT_EQ(observer->events.size(), 3u);
}

TEST_F(receiver_test, entries_keep_the_order_of_their_frames_whatever_order_their_parses_end_in) {
    auto handle = subscribe("stomp://one:1/?destination=/a");
    auto l = listener();
    // Large bodies take longer to parse than the small ones after them.
    std::string padding;
    for (int i = 0; i < 20000; ++i) padding += "<pad xmlns=\"urn:p\">x</pad>";
    std::vector<std::string> sent;
    for (int i = 0; i < 200; ++i) {
        sent.push_back("e" + std::to_string(i));
        l->on_message({}, entry_body(sent.back(), i % 10 == 0 ? padding : ""));
        if (i == 100) l->on_message({}, "not a changelog entry");
    }
    ASSERT_TRUE(heard(201));
    EXPECT_EQ(observer->entry_ids(), sent);
    EXPECT_EQ(observer->events[101].rfind("error ", 0), 0u);
}

TEST_F(receiver_test, after_the_serializer_is_gone_only_failures_reach_the_observer) {
    auto handle = subscribe("stomp://one:1/?destination=/a");
    auto l = listener();
    serializer.reset();
    l->on_connected();
    l->on_message({}, entry_body("lost"));
    l->on_message({}, "bad");
    loop.run_for(std::chrono::milliseconds(200));
    EXPECT_TRUE(observer->events.empty());
    l->on_connection_failed("refused");
    EXPECT_EQ(observer->events, (std::vector<std::string>{"error refused"}));
}

TEST_F(receiver_test, notifications_of_an_ended_subscription_are_dropped) {
    auto handle = subscribe("stomp://one:1/?destination=/a");
    auto l = listener();
    l->on_message({}, entry_body("late"));
    l->on_connected();
    handle->dispose();
    l.reset(); // the STOMP client lets the listener go with the subscription
    loop.run_for(std::chrono::milliseconds(200));
    serializer->run();
    EXPECT_TRUE(observer->events.empty());
}

// Against a real broker: one private node per test.
struct broker_test : ::testing::Test {
    std::unique_ptr<test_support::rabbitmq_node> broker;
    event_loop loop;
    std::optional<quenby_peer> peer;
    std::shared_ptr<stomp::endpoint_manager> endpoints;
    std::optional<changelog_stomp> receiver;
    std::string endpoint;

    void SetUp() override {
        if (!test_support::rabbitmq_node::installed()) GTEST_SKIP() << "rabbitmq-server is not installed";
        broker = std::make_unique<test_support::rabbitmq_node>();
        ASSERT_TRUE(broker->up());
        peer.emplace();
        endpoint = "stomp://guest:guest@127.0.0.1:" + std::to_string(broker->stomp_port());
        peer->command(R"({"cmd": "stomp", "host": "127.0.0.1", "port": )" + std::to_string(broker->stomp_port()) +
                      R"(, "login": "guest", "passcode": "guest", "destination": "/topic/quenby.changelog"})");
        auto tcp = std::make_shared<stomp::connection_factory_tcp_asio>(loop.core->get_io_service(), loop.log.logger);
        endpoints = std::make_shared<stomp::endpoint_manager>(std::make_shared<stomp::auto_reconnection_factory>(
            tcp, loop.core, loop.log.logger, kerrow::timedelta::milliseconds(100),
            kerrow::timedelta::milliseconds(100)));
        receiver.emplace(loop.log.logger, loop.core, loop.core, endpoints);
    }
    void TearDown() override {
        receiver.reset();
        endpoints.reset();
        if (broker) loop.run_for(std::chrono::milliseconds(50));
    }

    kerrow::disposable_ptr subscribe(std::string const& query, std::shared_ptr<changelog_observer> o) {
        return receiver->subscribe(kerrow::net::uri::parse(endpoint + "/" + query), std::move(o));
    }
    void publish(std::string const& destination, std::string const& body) {
        peer->command(R"({"cmd": "publish", "destination": )" + json(destination) + R"(, "body": )" + json(body) +
                      "}");
    }
    // Waits until the broker has taken every subscription made so far on
    // the connection: a probe subscribed after them on the same connection
    // hears a message published to it only once they are in place.
    void settle() {
        auto probe = std::make_shared<recording_observer>();
        auto handle = subscribe("?destination=/topic/zarn.probe", probe);
        int round = 0;
        ASSERT_TRUE(loop.run_until([&] {
            if (round++ % 40 == 0) publish("/topic/zarn.probe", entry_body("probe"));
            return !probe->entries.empty();
        })) << loop.log.target->text();
        handle->dispose();
    }
};

TEST_F(broker_test, subscriptions_carry_their_query_and_end_when_disposed) {
    // x-queue-name names the queue the broker binds to the topic: a message
    // sent to that queue reaches the subscription.
    auto named = std::make_shared<recording_observer>();
    auto handle = subscribe("?destination=/topic/quenby.named&x-queue-name=zarn_feed_named", named);
    ASSERT_TRUE(loop.run_until([&] { return named->count("connected") == 1; }));
    settle();
    publish("/amq/queue/zarn_feed_named", entry_body("by-queue-name"));
    ASSERT_TRUE(loop.run_until([&] { return !named->entries.empty(); }));
    EXPECT_EQ(named->entry_ids(), (std::vector<std::string>{"by-queue-name"}));

    // Disposed twice: the second does nothing; nothing arrives afterwards.
    handle->dispose();
    handle->dispose();
    auto other = std::make_shared<recording_observer>();
    auto still = subscribe("?destination=/topic/quenby.named", other);
    settle();
    publish("/topic/quenby.named", entry_body("after"));
    ASSERT_TRUE(loop.run_until([&] { return !other->entries.empty(); }));
    EXPECT_EQ(named->entries.size(), 1u);

    // No query: the warning, and the broker refuses the empty destination.
    auto refused = std::make_shared<recording_observer>();
    auto empty = subscribe("", refused);
    EXPECT_EQ(loop.log.count("Found an empty stomp destination. Stomp URI: stomp://guest:<redacted>@127.0.0.1:"), 1u);
    ASSERT_TRUE(loop.run_until([&] { return refused->count("error ") > 0; })) << loop.log.target->text();
    EXPECT_TRUE(refused->entries.empty());
}

TEST_F(broker_test, a_bad_body_then_a_burst_of_two_hundred_in_order) {
    auto observer = std::make_shared<recording_observer>();
    auto handle = subscribe("?destination=/topic/quenby.changelog", observer);
    settle();
    publish("/topic/quenby.changelog", "<entry><not closed>");
    publish("/topic/quenby.changelog", entry_body("single"));
    ASSERT_TRUE(loop.run_until([&] { return !observer->entries.empty(); }));
    EXPECT_EQ(observer->count("error Internal warnings of parsing changelog entry: "), 1u);
    EXPECT_EQ(observer->events.back(), "entry single");

    auto answer = peer->command(R"({"cmd": "change", "count": 200})");
    ASSERT_NE(answer.find("\"published\": 200"), std::string::npos) << answer;
    ASSERT_TRUE(loop.run_until([&] { return observer->entries.size() == 201; }));
    std::vector<std::string> expected{"single"};
    for (int n = 1; n <= 200; ++n) expected.push_back("urn:quenby:changelog:" + std::to_string(n));
    EXPECT_EQ(observer->entry_ids(), expected);
    EXPECT_EQ(observer->count("error "), 1u);
}

TEST_F(broker_test, the_broker_stopped_is_an_error) {
    auto observer = std::make_shared<recording_observer>();
    auto handle = subscribe("?destination=/topic/quenby.changelog", observer);
    ASSERT_TRUE(loop.run_until([&] { return observer->count("connected") == 1; }));
    // Connections dropped by the broker: heard, though the client is back at
    // once (what was sent in between is for the poller to find).
    ASSERT_EQ(broker->ctl("close_all_connections test"), 0);
    ASSERT_TRUE(loop.run_until([&] { return observer->count("error The connection to the STOMP broker was lost.") == 1; }))
        << loop.log.target->text();
    ASSERT_TRUE(loop.run_until([&] { return observer->count("connected") == 2; }));
    ASSERT_EQ(broker->ctl("stop_app"), 0);
    ASSERT_TRUE(loop.run_until([&] { return observer->count("error ") > 0; })) << loop.log.target->text();
    EXPECT_TRUE(observer->entries.empty());
    // Back up, the reconnecting client subscribes again.
    ASSERT_EQ(broker->ctl("start_app"), 0);
    ASSERT_TRUE(loop.run_until([&] { return observer->count("connected") == 3; })) << loop.log.target->text();
    settle();
    peer->command(R"({"cmd": "change"})");
    ASSERT_TRUE(loop.run_until([&] { return !observer->entries.empty(); }));
}

} // namespace
