// The plug-in's HTTP client in the engine of the test host, against the
// media asset service peer: the account and where it goes, results as
// tasks of the main task serializer, requests bound to items.

#include "tarsel_core/http_client.hpp"

#include "tarsel_core/expire_time_update.hpp"

#include "support.hpp"

#include "sequencer/actor.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace {

using namespace tarsel_test;
using dramsey3::dramsey3_http_client;

// Sees every outcome the engine's client reports, before the plug-in's
// client handles it.
class tap_client : public http::client_interface {
public:
    explicit tap_client(std::shared_ptr<http::client_interface> inner) : inner_(std::move(inner)) {}
    kerrow::disposable_ptr request(http::request req, http::http_receiver_ptr receiver) override {
        struct tap : http::http_receiver_interface {
            tap(http::http_receiver_ptr r, int& n) : inner(std::move(r)), count(n) {}
            void on_response(http::response const& r) override {
                ++count;
                inner->on_response(r);
            }
            void on_error(std::string const& t) override {
                ++count;
                inner->on_error(t);
            }
            void on_cancelled(std::string const& t) override {
                ++count;
                inner->on_cancelled(t);
            }
            http::http_receiver_ptr inner;
            int& count;
        };
        return inner_->request(std::move(req), std::make_shared<tap>(std::move(receiver), outcomes));
    }
    int outcomes = 0;

private:
    std::shared_ptr<http::client_interface> inner_;
};

class http_client : public host_test {
protected:
    std::shared_ptr<dramsey3_http_client> client(std::string const& user = "alice",
                                                 std::string const& password = "secret",
                                                 std::string const& service_document = "") {
        return std::make_shared<dramsey3_http_client>(
            host.engine().get_http_client(), user, password, serializer, host.logger(),
            service_document.empty() ? service.url("/service") : service_document);
    }
    http::request get(media_asset_peer& peer, std::string const& path, kerrow::protocols::rfc822_headers h = {}) {
        return http::request::GET(kerrow::net::uri::parse(peer.url(path)), std::move(h));
    }
    // Sends and waits for the outcome.
    std::shared_ptr<recording_receiver> answer(std::shared_ptr<dramsey3_http_client> const& c, http::request r) {
        auto receiver = std::make_shared<recording_receiver>(events);
        c->request(std::move(r), receiver);
        EXPECT_TRUE(settle_until([&] { return receiver->outcomes() > 0; }));
        return receiver;
    }

    media_asset_peer service;
};

struct account_case {
    char const* name;
    std::string user;
    std::string password;
    std::string own_header; // the request's own Authorization, if any
    std::string expected;
};

class accounts : public http_client, public ::testing::WithParamInterface<account_case> {};

TEST_P(accounts, reach_the_service_origin) {
    auto const& c = GetParam();
    service.document("/doc", "<x/>");
    kerrow::protocols::rfc822_headers headers;
    if (!c.own_header.empty()) headers.insert("Authorization", c.own_header);
    auto receiver = answer(client(c.user, c.password), get(service, "/doc", headers));
    ASSERT_EQ(receiver->responses.size(), 1u);
    EXPECT_EQ(receiver->responses[0].status_code, "200");
    auto requests = service.requests_for("/doc");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].header("Authorization"), c.expected);
    // The account is never written to the log in clear.
    EXPECT_EQ(host.log().find(c.expected.substr(6)), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    table, accounts,
    ::testing::Values(account_case{"plain", "alice", "secret", "", "Basic YWxpY2U6c2VjcmV0"},
                      account_case{"colons_in_password", "alice", "se:cr:et", "", "Basic YWxpY2U6c2U6Y3I6ZXQ="},
                      account_case{"empty_settings", "", "", "", "Basic Og=="},
                      account_case{"own_header_kept", "alice", "secret", "Bearer token-1", "Bearer token-1"}),
    [](auto const& info) { return std::string(info.param.name); });

TEST_F(http_client, the_account_goes_to_no_other_origin) {
    // Replies name other hosts (publishing points, bundles, monitors): a
    // second service on another port must not receive the account.
    media_asset_peer elsewhere;
    elsewhere.document("/pp", "<x/>");
    service.document("/doc", "<x/>");
    auto c = client("alice", "secret");
    answer(c, get(elsewhere, "/pp"));
    answer(c, http::request::GET(kerrow::net::uri::parse("http://localhost:" + std::to_string(service.port()) + "/doc")));
    answer(c, get(service, "/doc"));
    auto other = elsewhere.requests_for("/pp");
    ASSERT_EQ(other.size(), 1u);
    EXPECT_FALSE(other[0].has_header("Authorization"));
    auto own = service.requests_for("/doc");
    ASSERT_EQ(own.size(), 2u);
    EXPECT_FALSE(own[0].has_header("Authorization")) << "another host name is another origin";
    EXPECT_EQ(own[1].header("Authorization"), "Basic YWxpY2U6c2VjcmV0");
}

TEST_F(http_client, an_unusable_service_address_authorises_nothing) {
    service.document("/doc", "<x/>");
    auto c = client("alice", "secret", "http://127.0.0.1:12a/service");
    EXPECT_TRUE(host.log_contains("No request is authorised: the service document address is unusable. "));
    answer(c, get(service, "/doc"));
    EXPECT_FALSE(service.requests_for("/doc").at(0).has_header("Authorization"));
}

TEST_F(http_client, results_are_tasks_of_the_main_serializer) {
    service.document("/doc", "<x/>");
    service.delay("/slow", 30);
    auto c = client();
    auto ok = answer(c, get(service, "/doc"));
    EXPECT_EQ(ok->threads.at(0), std::this_thread::get_id()) << "the engine thread of the host";
    auto failed = answer(c, http::request::GET(kerrow::net::uri::parse(
                                "http://127.0.0.1:" + std::to_string(kerrow::testing::free_port()) + "/x")));
    ASSERT_EQ(failed->errors.size(), 1u);
    // A cancellation is a failure too.
    auto cancelled = std::make_shared<recording_receiver>(events);
    auto handle = c->request(get(service, "/slow"), cancelled);
    ASSERT_TRUE(settle_until([&] { return !service.requests_for("/slow").empty(); }));
    handle->dispose();
    ASSERT_TRUE(settle_until([&] { return cancelled->outcomes() > 0; }));
    EXPECT_EQ(cancelled->errors, std::vector<std::string>{"Initiated HTTP request cancelled by dispose()."});
    auto lines = events->all();
    std::vector<std::string> const expected{"+serialized got_response", "serialized got_response", "response 200",
                                            "+serialized operation_failed", "serialized operation_failed",
                                            "error " + failed->errors[0], "+serialized operation_failed",
                                            "serialized operation_failed",
                                            "error Initiated HTTP request cancelled by dispose()."};
    EXPECT_EQ(lines, expected);
}

TEST_F(http_client, results_after_the_serializer_has_gone_are_dropped) {
    service.document("/doc", "<x/>");
    service.delay("/doc", 0.3);
    auto tap = std::make_shared<tap_client>(host.engine().get_http_client());
    auto c = std::make_shared<dramsey3_http_client>(tap, "u", "p", serializer, host.logger(), service.url("/"));
    auto ok = std::make_shared<recording_receiver>(events);
    auto failed = std::make_shared<recording_receiver>(events);
    c->request(get(service, "/doc"), ok);
    c->request(http::request::GET(kerrow::net::uri::parse(
                   "http://127.0.0.1:" + std::to_string(kerrow::testing::free_port()) + "/x")),
               failed);
    serializer.reset();
    ASSERT_TRUE(settle_until([&] { return tap->outcomes == 2; }));
    settle_a_while();
    EXPECT_EQ(ok->outcomes() + failed->outcomes(), 0u);
    EXPECT_TRUE(events->all().empty());
}

// A client whose requests never end by themselves: disposing is the only
// way out, and it is counted.
class counting_client : public http::client_interface {
public:
    struct handle : kerrow::disposable_interface {
        explicit handle(int& n) : disposed(n) {}
        void dispose() override { ++disposed; }
        int& disposed;
    };
    kerrow::disposable_ptr request(http::request, http::http_receiver_ptr) override {
        ++requests;
        return std::make_shared<handle>(disposed);
    }
    int requests = 0;
    int disposed = 0;
};

struct binding_case {
    char const* name;
    bool answered; // disconnect_bound_request before the item goes
    int disposed;
};

class bound_requests : public host_test, public ::testing::WithParamInterface<binding_case> {};

TEST_P(bound_requests, releasing_the_item_cancels_only_an_open_request) {
    auto const& c = GetParam();
    auto fake = std::make_shared<counting_client>();
    auto item = host.with_document([&](auto const&) { return host.engine().create_context(settings); });
    dramsey3::send_bound_request(item, fake, http::request::GET(kerrow::net::uri::parse("http://mam/x")),
                                 std::make_shared<recording_receiver>());
    EXPECT_EQ(fake->requests, 1);
    EXPECT_TRUE(item.get_actor_data<dramsey3::dramsey3_disconnected_relay>());
    if (c.answered) dramsey3::disconnect_bound_request(item);
    host.with_document([&](auto const&) {
        item = tollary::schedule::item();
        return 0;
    });
    host.settle();
    EXPECT_EQ(fake->disposed, c.disposed);
}

INSTANTIATE_TEST_SUITE_P(table, bound_requests,
                         ::testing::Values(binding_case{"open", false, 1}, binding_case{"answered", true, 0}),
                         [](auto const& info) { return std::string(info.param.name); });

TEST_F(http_client, a_released_item_cancels_its_request_on_the_wire) {
    service.delay("/slow", 30);
    auto c = client();
    auto receiver = std::make_shared<recording_receiver>(events);
    auto item = host.with_document([&](auto const&) { return host.engine().create_context(settings); });
    dramsey3::send_bound_to_item(item, c, get(service, "/slow"), receiver);
    ASSERT_TRUE(settle_until([&] { return !service.requests_for("/slow").empty(); }));
    host.with_document([&](auto const&) {
        item = tollary::schedule::item();
        return 0;
    });
    ASSERT_TRUE(settle_until([&] { return receiver->outcomes() > 0; }));
    EXPECT_EQ(receiver->errors, std::vector<std::string>{"Initiated HTTP request cancelled by dispose()."});
    EXPECT_EQ(events->count("serialized operation_failed"), 1u);
}

// A receiver still holding its bound item when the engine has gone (its
// request was out when the engine ended): the item's serializer is gone,
// and an item released without one keeps its data for ever ("Leaking
// memory due unexpected deletion."). The receiver takes its disconnected
// binding off the item first; nothing is cancelled, the exchange is over.
TEST_F(http_client, a_receiver_outliving_the_engine_keeps_nothing_of_its_binding) {
    auto fake = std::make_shared<counting_client>();
    // Stands for the engine's main serializer, which goes with the engine.
    std::shared_ptr<kerrow::task_serializer> engine_serializer =
        std::make_shared<recording_serializer>(host.engine().get_task_serializer(), events);
    std::weak_ptr<kerrow::body> relay;
    host.with_document([&](auto const&) {
        tollary::schedule::item item(kerrow::weak_task_serializer(engine_serializer), settings);
        auto receiver = std::make_shared<dramsey3::distribution_plan_update_result_receiver>(
            item, fake, dramsey3::expire_time_update{});
        dramsey3::send_bound_request(item, fake, http::request::GET(kerrow::net::uri::parse("http://mam/x")),
                                     receiver);
        relay = item.get_actor_data_body();
        EXPECT_FALSE(relay.expired());
        engine_serializer.reset();
        item = tollary::schedule::item();
        receiver.reset();
        return 0;
    });
    EXPECT_TRUE(relay.expired());
    EXPECT_EQ(fake->disposed, 0);
    EXPECT_EQ(host.std_err().find("Leaking memory"), std::string::npos) << host.std_err();
}

// With the engine's client gone (the engine has ended) nothing is sent; the
// receiver hears a failure through the serializer like any other.
TEST_F(http_client, a_request_after_the_engines_client_went_is_a_failure) {
    auto tap = std::make_shared<tap_client>(host.engine().get_http_client());
    auto c = std::make_shared<dramsey3_http_client>(tap, "u", "p", serializer, host.logger(), service.url("/"));
    tap.reset();
    auto receiver = std::make_shared<recording_receiver>(events);
    auto handle = c->request(get(service, "/doc"), receiver);
    ASSERT_TRUE(handle);
    handle->dispose();
    ASSERT_TRUE(settle_until([&] { return receiver->outcomes() > 0; }));
    EXPECT_EQ(receiver->errors, std::vector<std::string>{"The engine's HTTP client is gone."});
    EXPECT_EQ(events->count("serialized operation_failed"), 1u);
    EXPECT_TRUE(service.requests().empty());
}

TEST_F(http_client, disconnecting_leaves_other_actor_data_alone) {
    struct other : kerrow::body {};
    auto item = host.with_document([&](auto const&) { return host.engine().create_context(settings); });
    auto data = std::make_shared<other>();
    item.set_actor_data(data);
    dramsey3::disconnect_bound_request(item);
    dramsey3::disconnect_bound_request(tollary::schedule::item());
    EXPECT_EQ(item.get_actor_data_body(), data);
}

TEST_F(http_client, request_items_get_the_handlers_own_actor) {
    struct probe : tollary::schedule::actor_impl {
        using actor_impl::actor_impl;
    };
    host.engine().add_actor_factory("tarsel_probe", [](tollary::schedule::sequencer, tollary::trevo::node n) {
        return tollary::schedule::actor(new probe(n), n);
    });
    host.with_document([&](auto const&) {
        auto item = host.engine().create_context(settings);
        dramsey3::assign_handler_actor(host.engine(), item, settings);
        auto found = host.engine().find_actor("tarsel_probe", "media");
        EXPECT_TRUE(found);
        EXPECT_EQ(&item.action_handler().impl(), &found.impl());
        return 0;
    });
    host.engine().remove_actor_factory("tarsel_probe");
}

} // namespace
