// The whole change feed as the update service builds it: the entry
// provider over the changelog poller (base-library HTTP client and poller)
// and the STOMP receiver (reconnecting STOMP client), against the client
// product's stand-in and a private RabbitMQ node. STOMP first, polling while
// the broker is down, STOMP again once it is back: every change is heard
// once, oldest first.

#include "zarn_feed/changelog_entry_provider.hpp"
#include "zarn_feed/changelog_poller.hpp"
#include "zarn_feed/changelog_stomp.hpp"

#include "feed_test_support.hpp"
#include "quenby_peer.hpp"
#include "rabbitmq_node.hpp"

#include "kerrow/curl_core.hpp"
#include "kerrow/protocols/http/client.hpp"

#include <gtest/gtest.h>

#include <optional>

namespace {

using namespace feed_test;
namespace http = kerrow::protocols::http;
namespace stomp = kerrow::protocols::stomp;

std::vector<std::string> changes(int from, int to) {
    std::vector<std::string> ids;
    for (int n = from; n <= to; ++n) ids.push_back("urn:quenby:changelog:" + std::to_string(n));
    return ids;
}

TEST(change_feed, stomp_then_polling_while_the_broker_is_down_then_stomp_again) {
    if (!test_support::rabbitmq_node::installed()) GTEST_SKIP() << "rabbitmq-server is not installed";
    test_support::rabbitmq_node broker;
    ASSERT_TRUE(broker.up());
    event_loop loop;
    quenby_peer peer;
    std::string const endpoint = "stomp://guest:guest@127.0.0.1:" + std::to_string(broker.stomp_port());
    std::string const monitor = endpoint + "/?destination=/topic/quenby.changelog";
    peer.command(R"({"cmd": "stomp", "host": "127.0.0.1", "port": )" + std::to_string(broker.stomp_port()) +
                 R"(, "destination": "/topic/quenby.changelog"})");
    peer.command(R"({"cmd": "changelog", "per_page": 3})");
    peer.command(R"({"cmd": "change", "count": 3, "publish": false})");

    auto curl = std::make_shared<kerrow::curl_core>(loop.log.logger, loop.core->get_io_service());
    auto client = std::make_shared<http::client>(curl);
    auto http_poller = std::make_shared<http::poller>(loop.core, client, loop.log.logger);
    http_poller->set_host_polling_interval(kerrow::timedelta::milliseconds(100));
    http_poller->set_host_max_backoff_interval(kerrow::timedelta::milliseconds(500));
    auto tcp = std::make_shared<stomp::connection_factory_tcp_asio>(loop.core->get_io_service(), loop.log.logger);
    auto endpoints = std::make_shared<stomp::endpoint_manager>(std::make_shared<stomp::auto_reconnection_factory>(
        tcp, loop.core, loop.log.logger, kerrow::timedelta::milliseconds(100), kerrow::timedelta::milliseconds(100)));
    auto poller = std::make_shared<changelog_poller>(loop.log.logger, loop.core, loop.core,
                                                     kerrow::net::uri::parse(peer.url("/changelog")), http_poller);
    auto receiver = std::make_shared<changelog_stomp>(loop.log.logger, loop.core, loop.core, endpoints);
    std::optional<changelog_entry_provider> provider{std::in_place, loop.log.logger, loop.core, poller, receiver};
    auto subscriber = std::make_shared<recording_observer>();
    auto subscription = provider->subscribe(subscriber);

    // Waits until the broker has taken the provider's subscription: a probe
    // subscribed after it on the same connection hears what is sent to it.
    changelog_stomp probe_side(loop.log.logger, loop.core, loop.core, endpoints);
    auto settle = [&] {
        auto probe = std::make_shared<recording_observer>();
        auto handle = probe_side.subscribe(kerrow::net::uri::parse(endpoint + "/?destination=/topic/zarn.probe"), probe);
        int round = 0;
        bool heard = loop.run_until([&] {
            if (round++ % 40 == 0)
                peer.command(R"({"cmd": "publish", "destination": "/topic/zarn.probe", "body": "<entry xmlns=\"http://www.w3.org/2005/Atom\"><id>probe</id></entry>"})");
            return !probe->entries.empty();
        });
        handle->dispose();
        return heard;
    };
    auto wait_for = [&](std::size_t entries) {
        return loop.run_until([&] { return subscriber->entries.size() >= entries; });
    };

    // The first page fixes the starting point; then STOMP.
    provider->start();
    ASSERT_TRUE(loop.run_until([&] { return subscriber->count("connected") == 1; })) << loop.log.target->text();
    EXPECT_TRUE(loop.log.contains("Starting STOMP monitoring for quenby changelogs with monitor uri: \"stomp://guest:"
                                  "<redacted>@127.0.0.1:" +
                                  std::to_string(broker.stomp_port()) + "/?destination=/topic/quenby.changelog\"."));
    ASSERT_TRUE(settle());
    auto answer = peer.command(R"({"cmd": "change", "count": 5})");
    ASSERT_NE(answer.find("\"published\": 5"), std::string::npos) << answer;
    ASSERT_TRUE(wait_for(5));

    // The broker goes down: polling from the newest entry heard. The pages
    // name no monitor address meanwhile.
    peer.command(R"({"cmd": "changelog", "monitor": ""})");
    ASSERT_EQ(broker.ctl("stop_app"), 0);
    ASSERT_TRUE(loop.run_until([&] {
        return loop.log.contains("Starting HTTP poller for quenby changelogs with last known id: "
                                 "\"urn:quenby:changelog:8\".");
    })) << loop.log.target->text();
    EXPECT_GE(subscriber->count("error An error occurred with STOMP monitoring: "), 1u);
    answer = peer.command(R"({"cmd": "change", "count": 4})");
    EXPECT_NE(answer.find("\"published\": 0"), std::string::npos) << answer;
    ASSERT_TRUE(wait_for(9));

    // Back up, and a page names the monitor again: STOMP again.
    ASSERT_EQ(broker.ctl("start_app"), 0);
    peer.command(R"({"cmd": "changelog", "monitor": )" + json(monitor) + "}");
    ASSERT_TRUE(loop.run_until([&] { return subscriber->count("connected") == 2; })) << loop.log.target->text();
    ASSERT_TRUE(settle());
    answer = peer.command(R"({"cmd": "change", "count": 3})");
    ASSERT_NE(answer.find("\"published\": 3"), std::string::npos) << answer;
    ASSERT_TRUE(wait_for(12));

    EXPECT_EQ(subscriber->entry_ids(), changes(4, 15));
    loop.run_for(std::chrono::milliseconds(300));
    EXPECT_EQ(subscriber->entries.size(), 12u);

    provider.reset();
    receiver.reset();
    poller.reset();
    loop.run_for(std::chrono::milliseconds(50));
}

} // namespace
