// The Atom document monitor adapter and the availability entry monitor
// over it, in the engine of the test host, with a scripted Atom library
// monitor underneath (the real one, over a broker, is rabbitmq_test.cpp).

#include "tarsel_core/atom_document_monitor.hpp"
#include "tarsel_core/availability_entry_monitor.hpp"
#include "tarsel_core/http_client.hpp"

#include "support.hpp"

#include <gtest/gtest.h>

#include <set>

namespace {

using namespace tarsel_test;
using namespace tollary::plugin::dramsey3;

// Takes subscriptions and lets the test deliver to them.
class scripted_monitor : public kerrow::atom::atom_document_monitor {
public:
    struct handle : kerrow::disposable_interface {
        void dispose() override { ++disposed; }
        int disposed = 0;
    };
    struct subscription {
        std::string form; // "direct", "text", "request"
        kerrow::net::uri monitor_uri;
        std::string atom_id;
        kerrow::net::uri document_uri;
        std::shared_ptr<http::http_receiver_interface> receiver;
        std::shared_ptr<handle> disposable = std::make_shared<handle>();
    };

    kerrow::disposable_ptr subscribe_for_document(kerrow::net::uri const& monitor_uri, std::string const& atom_id,
                                                  kerrow::net::uri const& document_uri,
                                                  std::shared_ptr<http::http_receiver_interface> receiver) override {
        subscriptions.push_back({"direct", monitor_uri, atom_id, document_uri, std::move(receiver)});
        return subscriptions.back().disposable;
    }
    kerrow::disposable_ptr subscribe_for_document(std::string const& document,
                                                  std::shared_ptr<http::http_receiver_interface> receiver) override {
        subscriptions.push_back({"text", {}, document, {}, std::move(receiver)});
        return subscriptions.back().disposable;
    }
    kerrow::disposable_ptr subscribe_for_document(http::request request,
                                                  std::shared_ptr<http::http_receiver_interface> receiver) override {
        subscriptions.push_back({"request", {}, "", request.uri, std::move(receiver)});
        return subscriptions.back().disposable;
    }

    // A version of the document, as the Atom library reports it.
    void deliver(std::size_t n, std::string const& body, std::string const& status = "200") {
        http::response r;
        r.status_code = status;
        r.reason = status == "200" ? "OK" : "Other";
        r.body = body;
        subscriptions.at(n).receiver->on_response(r);
    }

    std::vector<subscription> subscriptions;
};

class adapter : public host_test {
protected:
    std::shared_ptr<scripted_monitor> inner = std::make_shared<scripted_monitor>();
};

TEST_F(adapter, results_come_as_tasks_and_handles_are_the_inner_ones) {
    dramsey3_atom_document_monitor monitor(serializer, inner);
    auto receiver = std::make_shared<recording_receiver>(events);
    auto direct = monitor.subscribe_for_document(kerrow::net::uri::parse("stomp://h:1/?destination=/q"), "urn:d",
                                                 kerrow::net::uri::parse("http://mam/d"), receiver);
    auto text = monitor.subscribe_for_document(std::string("<entry/>"), receiver);
    auto request = monitor.subscribe_for_document(http::request::GET(kerrow::net::uri::parse("http://mam/r")), receiver);
    ASSERT_EQ(inner->subscriptions.size(), 3u);
    EXPECT_EQ(direct, inner->subscriptions[0].disposable);
    EXPECT_EQ(text, inner->subscriptions[1].disposable);
    EXPECT_EQ(request, inner->subscriptions[2].disposable);
    EXPECT_EQ(inner->subscriptions[0].atom_id, "urn:d");
    EXPECT_EQ(inner->subscriptions[0].monitor_uri.host, "h");
    EXPECT_EQ(inner->subscriptions[1].atom_id, "<entry/>");
    EXPECT_EQ(inner->subscriptions[2].document_uri.path, "/r");
    EXPECT_NE(inner->subscriptions[0].receiver, receiver) << "wrapped";

    inner->deliver(0, "<entry/>");
    inner->subscriptions[1].receiver->on_error("lost");
    inner->subscriptions[2].receiver->on_cancelled("cancelled");
    EXPECT_EQ(receiver->outcomes(), 0u) << "never on the delivering call";
    host.settle();
    EXPECT_EQ(events->all(), (std::vector<std::string>{
                                 "+serialized got_response from atom_document_monitor_stomp",
                                 "+serialized operation_failed from atom_document_monitor_stomp",
                                 "+serialized operation_failed from atom_document_monitor_stomp",
                                 "serialized got_response from atom_document_monitor_stomp", "response 200",
                                 "serialized operation_failed from atom_document_monitor_stomp", "error lost",
                                 "serialized operation_failed from atom_document_monitor_stomp", "error cancelled"}));
    direct->dispose();
    EXPECT_EQ(inner->subscriptions[0].disposable->disposed, 1);
}

TEST_F(adapter, without_the_serializer_nothing_is_subscribed_or_delivered) {
    dramsey3_atom_document_monitor monitor(serializer, inner);
    auto receiver = std::make_shared<recording_receiver>(events);
    monitor.subscribe_for_document(std::string("<entry/>"), receiver);
    serializer.reset();
    inner->deliver(0, "<entry/>");
    host.settle();
    EXPECT_EQ(receiver->outcomes(), 0u);

    std::vector<kerrow::disposable_ptr> handles{
        monitor.subscribe_for_document(kerrow::net::uri(), "", kerrow::net::uri(), receiver),
        monitor.subscribe_for_document(std::string("<entry/>"), receiver),
        monitor.subscribe_for_document(http::request::GET(kerrow::net::uri::parse("http://mam/r")), receiver)};
    EXPECT_EQ(inner->subscriptions.size(), 1u);
    for (auto const& h : handles) {
        ASSERT_TRUE(h);
        h->dispose();
        h->dispose();
    }
}

std::string const entry_namespaces =
    R"( xmlns="http://www.w3.org/2005/Atom" xmlns:mam="http://www.morvane.com/schema/mam")";

std::string entry_text(std::string const& edit, std::string const& derivatives = "") {
    return "<entry" + entry_namespaces + "><id>urn:e</id><link rel=\"edit\" href=\"" + edit +
           "\"/><content><mam:availability><mam:asset href=\"urn:a\"/>" + derivatives +
           "</mam:availability></content></entry>";
}

availability_entry_ptr watched(std::string const& edit, std::string const& asset = "urn:a") {
    auto e = std::make_shared<availability_entry>();
    e->edit_uri = edit;
    e->asset_uri = asset;
    e->id = "urn:" + edit;
    e->self_uri = "http://mam/self/" + edit;
    e->monitor_uri = "stomp://guest:guest@127.0.0.1:61613/?destination=/queue/" + edit;
    return e;
}

class entry_monitor : public host_test {
protected:
    entry_monitor() : host_test(100) {}

    std::shared_ptr<dramsey3_availability_entry_monitor> make() {
        auto client = std::make_shared<dramsey3_http_client>(host.engine().get_http_client(), "u", "p", serializer,
                                                             host.logger(), service.url("/"));
        auto resolver = std::make_shared<dramsey3_publishingpoint_atom_id_resolver>(client);
        auto monitor = std::make_shared<dramsey3_atom_document_monitor>(serializer, inner);
        return std::make_shared<dramsey3_availability_entry_monitor>(monitor, resolver, serializer,
                                                                     host.engine().shared_asyncore(), host.logger());
    }
    std::shared_ptr<recording_observer> observer(std::string const& name = "observer") {
        return std::make_shared<recording_observer>(events, name);
    }

    media_asset_peer service;
    std::shared_ptr<scripted_monitor> inner = std::make_shared<scripted_monitor>();
};

TEST_F(entry_monitor, follows_the_document_at_its_monitor_link) {
    auto monitor = make();
    auto o = observer();
    auto e = watched("e1");
    monitor->subscribe(o, e, "http://mam/bundle/1");
    ASSERT_EQ(inner->subscriptions.size(), 1u);
    auto const& s = inner->subscriptions[0];
    EXPECT_EQ(s.form, "direct");
    EXPECT_EQ(s.monitor_uri, kerrow::net::uri::parse(e->monitor_uri));
    EXPECT_EQ(s.atom_id, "urn:e1");
    EXPECT_EQ(s.document_uri, kerrow::net::uri::parse(e->self_uri));

    // Each version: a new entry object, read off the engine thread,
    // resolved, and told on the main serializer.
    host.with_document([&](auto const&) {
        inner->deliver(0, entry_text("e1"));
        inner->deliver(0, entry_text("e1"));
        return 0;
    });
    ASSERT_TRUE(settle_until([&] { return o->updates.size() == 2; }));
    EXPECT_NE(o->updates[0], o->updates[1]);
    EXPECT_EQ(o->updates[0]->edit_uri, "e1");
    EXPECT_EQ(events->count("serialize availability_entry_observer::availability_updated"), 2u);
    EXPECT_EQ(events->count("Tracker callback"), 2u);
}

TEST_F(entry_monitor, refuses_what_it_cannot_follow) {
    auto monitor = make();
    auto o = observer();
    monitor->subscribe(o, watched("e1", ""), "b");
    EXPECT_EQ(o->failures, std::vector<std::string>{"Could not monitor availability entry. No asset uri."});
    EXPECT_TRUE(inner->subscriptions.empty());

    auto first = observer("first");
    auto second = observer("second");
    monitor->subscribe(first, watched("e1"), "b");
    monitor->subscribe(second, watched("e1"), "b");
    EXPECT_EQ(second->failures,
              std::vector<std::string>{"Could not monitor availability entry. Availability entry already exists."});
    EXPECT_TRUE(host.log_contains("Could not subscribe for availability entry. Edit uri: e1 already exists for bundle uri: b\n"));
    EXPECT_EQ(inner->subscriptions.size(), 1u);
    // The first one keeps working.
    host.with_document([&](auto const&) {
        inner->deliver(0, entry_text("e1"));
        return 0;
    });
    ASSERT_TRUE(settle_until([&] { return first->updates.size() == 1; }));

    // A link whose port is no number reaches the caller; nothing is kept.
    auto bad = watched("e2");
    bad->self_uri = "http://mam:12a/self";
    EXPECT_THROW(monitor->subscribe(observer(), bad, "b"), kerrow::net::invalid_port_number_exception);
    EXPECT_EQ(inner->subscriptions.size(), 1u);
    monitor->subscribe(observer(), watched("e2"), "b");
    EXPECT_EQ(inner->subscriptions.size(), 2u) << "the refused one left no subscription behind";
}

TEST_F(entry_monitor, one_edit_uri_under_two_bundles_is_two_subscriptions) {
    auto monitor = make();
    auto o1 = observer("one"), o2 = observer("two");
    monitor->subscribe(o1, watched("e1"), "b1");
    monitor->subscribe(o2, watched("e1"), "b2");
    ASSERT_EQ(inner->subscriptions.size(), 2u);
    monitor->unsubscribe(watched("e1"), "b1");
    EXPECT_EQ(inner->subscriptions[0].disposable->disposed, 1);
    EXPECT_EQ(inner->subscriptions[1].disposable->disposed, 0);
}

TEST_F(entry_monitor, unsubscribing_by_edit_uri_and_bundle) {
    auto monitor = make();
    monitor->subscribe(observer(), watched("e1"), "b");
    monitor->subscribe(observer(), watched("e2"), "b");
    monitor->unsubscribe(watched("e9"), "b");
    EXPECT_TRUE(host.log_contains("Cannot unsubscribe for availability entry edit_uri: e9 For bundle uri: b\n"));
    monitor->unsubscribe(watched("e1"), "b");
    monitor->unsubscribe(watched("e2"), "b");
    EXPECT_EQ(inner->subscriptions[0].disposable->disposed, 1);
    EXPECT_EQ(inner->subscriptions[1].disposable->disposed, 1);
    // The last entry took the bundle with it.
    monitor->unsubscribe(watched("e2"), "b");
    EXPECT_TRUE(host.log_contains("Cannot unsubscribe for availability entry. No subscription for bundle uri: b\n"));

    monitor->subscribe(observer(), watched("e3"), "c");
    monitor->subscribe(observer(), watched("e4"), "c");
    monitor->unsubscribe_bundle("c");
    monitor->unsubscribe_bundle("never");
    EXPECT_EQ(inner->subscriptions[2].disposable->disposed, 1);
    EXPECT_EQ(inner->subscriptions[3].disposable->disposed, 1);
    // The monitor's end ends what is left.
    monitor->subscribe(observer(), watched("e5"), "d");
    monitor.reset();
    EXPECT_EQ(inner->subscriptions[4].disposable->disposed, 1);
}

TEST_F(entry_monitor, answers_other_than_200_and_failures_reach_the_observer) {
    auto monitor = make();
    auto o = observer();
    monitor->subscribe(o, watched("e1"), "b");
    host.with_document([&](auto const&) {
        inner->deliver(0, "", "304");
        inner->subscriptions[0].receiver->on_error("stomp connection lost");
        return 0;
    });
    ASSERT_TRUE(settle_until([&] { return o->failures.size() == 2; }));
    EXPECT_EQ(o->failures, (std::vector<std::string>{"The expected response status is 200. Received 304.",
                                                     "stomp connection lost"}));
    EXPECT_TRUE(host.log_contains("The expected response status is 200. Received 304.\n"));
}

TEST_F(entry_monitor, an_unreadable_version_is_an_empty_entry) {
    auto monitor = make();
    auto o = observer();
    monitor->subscribe(o, watched("e1"), "b");
    host.with_document([&](auto const&) {
        inner->deliver(0, "<<not xml");
        return 0;
    });
    ASSERT_TRUE(settle_until([&] { return o->outcomes() > 0; }));
    ASSERT_EQ(o->updates.size(), 1u);
    EXPECT_EQ(o->updates[0]->edit_uri, "");
    EXPECT_TRUE(o->updates[0]->published_derivatives.empty());
    EXPECT_TRUE(host.log_contains("Internal errors/warnings of parsing availability entry fetched from dramsey3: "));
}

TEST_F(entry_monitor, an_older_resolution_is_not_withdrawn_by_a_newer_version) {
    service.publishing_point("/pp/1", "urn:pp:1");
    service.delay("/pp/1", 0.3);
    auto monitor = make();
    auto o = observer();
    monitor->subscribe(o, watched("e1"), "b");
    auto version = [&](int progress) {
        return entry_text("e1", "<mam:publishedderivative><mam:publishingpoint href=\"" + service.url("/pp/1") +
                                    "\"/><mam:progress>" + std::to_string(progress) +
                                    "</mam:progress></mam:publishedderivative>");
    };
    host.with_document([&](auto const&) {
        inner->deliver(0, version(10));
        inner->deliver(0, version(20));
        return 0;
    });
    ASSERT_TRUE(settle_until([&] { return o->updates.size() == 2; }));
    // The two parses run side by side on the pool: either may end first.
    std::set<float> progress;
    for (auto const& u : o->updates) progress.insert(u->published_derivatives.at(0)->progress);
    EXPECT_EQ(progress, (std::set<float>{10.0f, 20.0f}));
    for (auto const& u : o->updates) EXPECT_EQ(u->published_derivatives.at(0)->publishing_point_id, "urn:pp:1");
    EXPECT_EQ(service.requests().size(), 1u);
}

TEST_F(entry_monitor, a_version_under_way_when_the_monitor_ends_still_reaches_the_observer) {
    auto monitor = make();
    auto o = observer();
    monitor->subscribe(o, watched("e1"), "b");
    auto receiver = inner->subscriptions[0].receiver;
    monitor.reset();
    // The Atom library may still deliver what was under way.
    host.with_document([&](auto const&) {
        receiver->on_response(http::response{"HTTP/1.1", "200", "OK", {}, entry_text("e1")});
        return 0;
    });
    ASSERT_TRUE(settle_until([&] { return o->updates.size() == 1; }));
}

} // namespace
