// An availability entry with a monitor link followed over a real broker: a
// private RabbitMQ node (rabbitmq_node.hpp), the media asset service peer
// publishing each version with python3-stomp, the Atom library's STOMP
// monitor under the plug-in's adapter, in the engine of the test host.

#include "tarsel_core/atom_document_monitor.hpp"
#include "tarsel_core/availability_entry_monitor.hpp"
#include "tarsel_core/http_client.hpp"

#include "support.hpp"

#include "kerrow/protocols/http/poller.hpp"
#include "kerrow_atom/atom_document_monitor_stomp.hpp"
#include "stomp_client/connection.hpp"

#include "rabbitmq_node.hpp"

#include <gtest/gtest.h>

namespace {

using namespace tarsel_test;
using namespace tollary::plugin::dramsey3;
namespace stomp = kerrow::protocols::stomp;
using kerrow::timedelta;

class over_a_broker : public host_test {
protected:
    over_a_broker() {
        if (!test_support::rabbitmq_node::installed()) return;
        broker = std::make_unique<test_support::rabbitmq_node>();
        auto client = std::make_shared<dramsey3_http_client>(host.engine().get_http_client(), "u", "p", serializer,
                                                             host.logger(), service.url("/"));
        poller = std::make_shared<http::poller>(serializer, client, host.logger());
        auto tcp = std::make_shared<stomp::connection_factory_tcp_asio>(host.engine().asio(), host.logger());
        endpoints = std::make_shared<stomp::endpoint_manager>(std::make_shared<stomp::auto_reconnection_factory>(
            tcp, host.engine().get_task_serializer(), host.logger(), timedelta::seconds(5), timedelta::seconds(5)));
        auto atom_monitor = std::make_shared<kerrow::atom::atom_document_monitor_stomp>(
            endpoints, poller, host.engine().get_task_serializer(), host.logger());
        monitor = std::make_shared<dramsey3_availability_entry_monitor>(
            std::make_shared<dramsey3_atom_document_monitor>(serializer, atom_monitor),
            std::make_shared<dramsey3_publishingpoint_atom_id_resolver>(client), serializer,
            host.engine().shared_asyncore(), host.logger());
    }
    ~over_a_broker() override {
        monitor.reset();
        endpoints.reset();
        poller.reset();
        host.settle();
    }

    // One version of the entry: stored at /e/1 and published to its queue.
    void publish(int progress) {
        service.command(R"({"cmd":"entry","path":"/e/1","entry":{"id":"urn:entry:1","edit":"{base}/e/1",)"
                        R"("self":"{base}/e/1","monitor":")" +
                        link() +
                        R"(","asset":"urn:asset:1","derivatives":[{"publishing_point":"{base}/pp/1","progress":)" +
                        std::to_string(progress) + R"(,"state":"transferring"}]}})");
    }
    // A queue keeps what is published before the subscription reaches the
    // broker.
    std::string link() const {
        return "stomp://guest:guest@127.0.0.1:" + std::to_string(broker->stomp_port()) +
               "/?destination=/queue/tarsel_entry_1";
    }
    availability_entry_ptr watched() const {
        auto e = std::make_shared<availability_entry>();
        e->id = "urn:entry:1";
        e->edit_uri = service.url("/e/1");
        e->self_uri = service.url("/e/1");
        e->monitor_uri = link();
        e->asset_uri = "urn:asset:1";
        return e;
    }

    media_asset_peer service;
    std::unique_ptr<test_support::rabbitmq_node> broker;
    std::shared_ptr<http::poller> poller;
    std::shared_ptr<stomp::endpoint_manager> endpoints;
    std::shared_ptr<dramsey3_availability_entry_monitor> monitor;
};

TEST_F(over_a_broker, each_published_version_reaches_the_observer_resolved) {
    if (!broker) GTEST_SKIP() << "rabbitmq-server is not installed";
    ASSERT_TRUE(broker->up());
    service.publishing_point("/pp/1", "urn:pp:1");
    std::string const bundle = service.url("/bundles/1");
    auto observer = std::make_shared<recording_observer>(events);
    host.with_document([&](auto const&) {
        monitor->subscribe(observer, watched(), bundle);
        return 0;
    });
    publish(10);
    ASSERT_TRUE(settle_until([&] { return observer->outcomes() >= 1; })) << host.log();
    ASSERT_EQ(observer->updates.size(), 1u) << (observer->failures.empty() ? "" : observer->failures[0]);
    auto const& first = *observer->updates[0];
    EXPECT_EQ(first.id, "urn:entry:1");
    ASSERT_EQ(first.published_derivatives.size(), 1u);
    EXPECT_FLOAT_EQ(first.published_derivatives[0]->progress, 10.0f);
    EXPECT_EQ(first.published_derivatives[0]->publishing_point_id, "urn:pp:1");
    EXPECT_EQ(events->count("serialized got_response from atom_document_monitor_stomp"), 1u);

    publish(60);
    ASSERT_TRUE(settle_until([&] { return observer->outcomes() >= 2; }));
    ASSERT_EQ(observer->updates.size(), 2u);
    EXPECT_FLOAT_EQ(observer->updates[1]->published_derivatives.at(0)->progress, 60.0f);
    EXPECT_EQ(observer->updates[1]->published_derivatives.at(0)->publishing_point_id, "urn:pp:1");
    EXPECT_EQ(service.requests_for("/pp/1").size(), 1u) << "the id is fetched once";

    // A second subscription of the entry is refused; the first goes on.
    auto second = std::make_shared<recording_observer>(events, "second");
    host.with_document([&](auto const&) {
        monitor->subscribe(second, watched(), bundle);
        return 0;
    });
    EXPECT_EQ(second->failures,
              std::vector<std::string>{"Could not monitor availability entry. Availability entry already exists."});

    // Unsubscribing ends it: a later version is not heard.
    host.with_document([&](auto const&) {
        monitor->unsubscribe(watched(), bundle);
        return 0;
    });
    publish(90);
    for (int i = 0; i < 8; ++i) settle_a_while();
    EXPECT_EQ(observer->outcomes(), 2u);
    EXPECT_EQ(second->outcomes(), 1u);
}

} // namespace
