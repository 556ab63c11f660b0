// The handler's settings, factory, actor and plan manager in a whole
// engine with the playlist monitor and the media asset service peer.

#include "handler_factory.hpp"
#include "settings.hpp"

#include "tarsel_host.hpp"

#include "kerrow/async/asyncore.hpp"
#include "kerrow/core/body.hpp"
#include "kerrow/protocols/http/client_interface.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

namespace {

using namespace tarsel_test;
using namespace tollary::plugin::dramsey3;

bool has_component(tarsel_host& t, std::string const& name) {
    return t.host.with_document([&](tollary::trevo::node const& root) {
        return root->get_document().as_node()->get_component(name) != nullptr;
    });
}

void withdraw(tarsel_host& t, std::string const& handler) {
    t.host.with_document([&](tollary::trevo::node const& root) {
        tu::get_entry(root, "/scheduler/" + handler)->set_attribute("mode", "disabled");
        return 0;
    });
    t.host.run_for(2);
}

TEST(tarsel_settings, a_service_document_alone_takes_the_defaults) {
    tarsel_host t;
    t.start();
    auto settings = t.host.with_document([](auto const& root) { return read_handler_settings(tu::get_entry(root, "/scheduler/tarsel")); });
    EXPECT_EQ(settings.service_document, t.service.url("/service"));
    EXPECT_EQ(settings.max_backoff_interval, kerrow::timedelta::seconds(500));
    EXPECT_EQ(settings.poll_interval, kerrow::timedelta::seconds(5));
    EXPECT_EQ(settings.dpe_ttl, "");
    EXPECT_EQ(t.host.text("/scheduler/tarsel/publish_media_type"), "video");
    EXPECT_TRUE(has_component(t, "tarsel_video"));
    ASSERT_TRUE(t.settle_until([&] { return !t.service.requests_for("/service").empty(); }));
    // The installation's account is used for empty settings; without one
    // the authorization is of the empty account.
    EXPECT_EQ(t.service.requests_for("/service").at(0).header("Authorization"), "Basic Og==");
}

TEST(tarsel_settings, the_installation_gives_the_default_account) {
    ::setenv(default_username_variable, "mam-user", 1);
    ::setenv(default_password_variable, "mam-secret", 1);
    tarsel_host t(tarsel_entry("tarsel", "<username></username><poll_interval>2.5</poll_interval>"));
    t.start();
    auto settings = t.host.with_document([](auto const& root) { return read_handler_settings(tu::get_entry(root, "/scheduler/tarsel")); });
    ::unsetenv(default_username_variable);
    ::unsetenv(default_password_variable);
    EXPECT_EQ(settings.username, "mam-user");
    EXPECT_EQ(settings.password, "mam-secret");
    EXPECT_EQ(settings.poll_interval, kerrow::timedelta::milliseconds(2500));
    ASSERT_TRUE(t.settle_until([&] { return !t.service.requests_for("/service").empty(); }));
    // base64("mam-user:mam-secret")
    EXPECT_EQ(t.service.requests_for("/service").at(0).header("Authorization"), "Basic bWFtLXVzZXI6bWFtLXNlY3JldA==");
    EXPECT_FALSE(t.host.log_contains("mam-secret"));
}

TEST(tarsel_settings, bad_settings_give_a_handler_that_does_nothing) {
    struct row {
        std::string settings;
        std::string error;
    };
    std::vector<row> const rows{
        {"<publish_media_type>Video</publish_media_type>",
         "Invalid publish_media_type configuration. It should be either \"video\" or \"image\"."},
        {"<publish_media_type>audio</publish_media_type>",
         "Invalid publish_media_type configuration. It should be either \"video\" or \"image\"."},
        {"<poll_interval>soon</poll_interval>", ""},
    };
    for (auto const& r : rows) {
        SCOPED_TRACE(r.settings);
        tarsel_host t(tarsel_entry("tarsel", r.settings));
        t.start();
        EXPECT_TRUE(t.host.log_contains("Could not create handler: " + r.error)) << t.host.log();
        EXPECT_FALSE(has_component(t, "tarsel_video"));
        EXPECT_FALSE(has_component(t, "tarsel_Video"));
        t.activate();
        t.settle_a_while();
        EXPECT_TRUE(t.service.requests().empty());
    }
    // Without a service document.
    tarsel_host t(R"(<handler type="tarsel" name="tarsel"/>)");
    t.start();
    EXPECT_TRUE(t.host.log_contains("Could not create handler: No service document found.\n")) << t.host.log();
}

TEST(tarsel_handler, an_image_handler_marks_the_document_until_it_is_withdrawn) {
    tarsel_host t(tarsel_entry("tarsel", "<publish_media_type>image</publish_media_type>"));
    t.start();
    EXPECT_TRUE(has_component(t, "tarsel_image"));
    EXPECT_FALSE(has_component(t, "tarsel_video"));
    withdraw(t, "tarsel");
    EXPECT_FALSE(has_component(t, "tarsel_image"));
}

TEST(tarsel_handler, a_disabled_entry_is_never_built) {
    tarsel_host t(R"(<handler type="tarsel" name="tarsel" mode="disabled"><service_document>{base}/service</service_document></handler>)");
    t.start();
    t.settle_a_while();
    EXPECT_FALSE(has_component(t, "tarsel_video"));
    EXPECT_FALSE(t.host.exists("/scheduler/tarsel/publish_media_type"));
    EXPECT_TRUE(t.service.requests().empty());
}

TEST(tarsel_handler, two_entries_have_their_own_collaborators_and_share_the_component) {
    tarsel_host t(tarsel_entry("tarsel") + tarsel_entry("second"));
    t.start();
    t.host.with_document([&](auto const&) { return t.host.engine().find_actor("tarsel", "second"); });
    ASSERT_TRUE(t.settle_until([&] { return t.service.requests_for("/service").size() == 2; }));
    ASSERT_TRUE(t.settle_until([&] { return !t.host.attribute("/scheduler/second", "status").empty(); }));
    EXPECT_EQ(t.host.attribute("/scheduler/tarsel", "status"), "good: Received service document");
    EXPECT_EQ(t.host.attribute("/scheduler/second", "status"), "good: Received service document");
    // Each handler's manager makes its own plan for an activation.
    t.activate();
    ASSERT_TRUE(t.settle_until([&] { return t.host.log_count("Created distribution plan entry with bundle uri:") == 2; }));
    EXPECT_EQ(t.service.state().plans.size(), 2u);
    // The component stays while either handler runs.
    withdraw(t, "tarsel");
    EXPECT_TRUE(has_component(t, "tarsel_video"));
    ASSERT_TRUE(t.settle_until([&] { return t.service.state().plans.size() == 1; }))
        << "the withdrawn one's plan went" << t.host.log();
    withdraw(t, "second");
    EXPECT_FALSE(has_component(t, "tarsel_video"));
    ASSERT_TRUE(t.settle_until([&] { return t.service.state().plans.empty(); }));
}

// A listener on 127.0.0.1 that takes connections and never answers; the
// test sees what a client sent and when it closed its end. Nothing blocks:
// the test settles the engine between looks.
class silent_server {
public:
    silent_server() {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof a;
        if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            ::listen(listener_, 4) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &size) != 0)
            throw std::runtime_error("silent_server: no listener");
        port_ = ntohs(a.sin_port);
    }
    ~silent_server() {
        if (client_ >= 0) ::close(client_);
        ::close(listener_);
    }
    silent_server(silent_server const&) = delete;
    silent_server& operator=(silent_server const&) = delete;

    std::string address() const { return "http://127.0.0.1:" + std::to_string(port_); }
    // Reads what came; true once a client has connected and then closed.
    bool client_closed() {
        if (client_ < 0) client_ = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (client_ < 0) return false;
        char buffer[4096];
        for (;;) {
            ssize_t const n = ::recv(client_, buffer, sizeof buffer, 0);
            if (n > 0) {
                received_.append(buffer, static_cast<std::size_t>(n));
                continue;
            }
            return n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
        }
    }
    std::string const& received() const noexcept { return received_; }

private:
    int listener_ = -1;
    int client_ = -1;
    std::uint16_t port_ = 0;
    std::string received_;
};

// The start-up request of a handler that goes while the service has not
// answered: the handler ends it (the client closes the connection), and
// its receiver, item and transfer, which hold one another, go with it (the
// sanitized build's leak check sees what stays). Nothing is reported for
// an ended request.
TEST(tarsel_handler, a_service_document_request_in_flight_ends_with_the_handler) {
    silent_server silent;
    tarsel_host t(R"(<handler type="tarsel" name="tarsel"><service_document>)" + silent.address() +
                  "/service</service_document></handler>");
    t.start();
    ASSERT_TRUE(t.settle_until([&] { return silent.received().find("\r\n\r\n") != std::string::npos ||
                                            silent.client_closed(); }));
    ASSERT_EQ(silent.received().rfind("GET /service HTTP/1.1\r\n", 0), 0u) << silent.received();
    EXPECT_FALSE(silent.client_closed());
    withdraw(t, "tarsel");
    EXPECT_TRUE(t.settle_until([&] { return silent.client_closed(); })) << t.host.log();
    t.settle_a_while();
    EXPECT_EQ(t.host.attribute("/scheduler/tarsel", "status"), "");
}

// The engine ends while a request of the plug-in is still out (a service
// that answers late, or never). Nothing the request holds may outlive the
// engine: its receiver holds what it answers to (the renewer, the entry
// manager, the plan entry), and they hold the plug-in's client. Before, the
// client held the engine's HTTP client, whose transfer held the receiver:
// the whole engine stayed (the sanitized build's leak check saw it; here
// the engine's HTTP client and loop must be gone with the host).
TEST(tarsel_handler, the_engine_ends_with_every_request_still_out) {
    struct row {
        char const* name;
        char const* settings;
        // Brings the host to the moment its end comes: a request out.
        std::function<void(tarsel_host&)> until;
    };
    auto plan_made = [](tarsel_host& t) {
        t.activate();
        ASSERT_TRUE(t.settle_until([&] { return t.host.log_count("Created distribution plan entry with bundle uri:") == 1; }))
            << t.host.log();
    };
    // The plan and the availability entry of an element's clip made.
    auto asset_made = [&](tarsel_host& t) {
        t.start();
        plan_made(t);
        t.insert_video("clip1", "urn:clip:1");
        ASSERT_TRUE(t.settle_until([&] { return t.service.state().entries.size() == 1; })) << t.host.log();
    };
    // The plan made, then `ending` sends its DELETE, which the service
    // holds.
    auto deletion_out = [&](std::function<void(tarsel_host&)> ending) {
        return [&plan_made, ending](tarsel_host& t) {
            t.start();
            plan_made(t);
            t.service.delay("/plans/1", 60);
            ending(t);
            ASSERT_TRUE(t.settle_until([&] { return t.count("DELETE", "/plans/1") == 1; })) << t.host.log();
        };
    };
    std::vector<row> const rows{
        {"the start-up request", "", [](tarsel_host& t) {
             t.service.delay("/service", 60);
             t.start();
             ASSERT_TRUE(t.settle_until([&] { return t.service.requests_for("/service").size() == 1; }));
         }},
        {"the plan's creation", "", [](tarsel_host& t) {
             t.service.delay("/plans", 60);
             t.start();
             t.activate();
             ASSERT_TRUE(t.settle_until([&] { return t.count("POST", "/plans") == 1; }));
         }},
        {"the plan's deletion after the handler went", "", deletion_out([](tarsel_host& t) { withdraw(t, "tarsel"); })},
        {"the plan's deletion after its deactivation", "", deletion_out([](tarsel_host& t) { t.deactivate(); })},
        {"the deletion the engine's end sends, its renewal queued", "", [&](tarsel_host& t) {
             t.start();
             plan_made(t);
         }},
        {"a renewal's GET", "<dpe_ttl>00:00:10</dpe_ttl>", [&](tarsel_host& t) {
             t.start();
             plan_made(t);
             t.service.delay("/plans/1", 60);
             t.host.run_for(6);
             ASSERT_TRUE(t.settle_until([&] { return t.count("GET", "/plans/1") == 1; })) << t.host.log();
         }},
        {"an element's asset post", "", [&](tarsel_host& t) {
             t.service.delay("/bundles/1", 60);
             t.start();
             plan_made(t);
             t.insert_video("clip1", "urn:clip:1");
             ASSERT_TRUE(t.settle_until([&] { return t.count("POST", "/bundles/1") == 1; })) << t.host.log();
         }},
        {"a poll of the plan's bundle", "", [&](tarsel_host& t) {
             asset_made(t);
             t.service.delay("/bundles/1", 60);
             ASSERT_TRUE(t.settle_until([&] {
                 t.host.run_for(6);
                 return t.count("GET", "/bundles/1") >= 1;
             })) << t.host.log();
         }},
        {"an element's asset deletion", "", [&](tarsel_host& t) {
             asset_made(t);
             t.service.delay("/availability/1", 60);
             t.remove("/show/pl/elements/clip1");
             ASSERT_TRUE(t.settle_until([&] { return t.count("DELETE", "/availability/1") == 1; })) << t.host.log();
         }},
    };
    for (auto const& r : rows) {
        SCOPED_TRACE(r.name);
        std::weak_ptr<kerrow::protocols::http::client_interface> engine_client;
        std::weak_ptr<kerrow::asyncore> loop;
        {
            tarsel_host t(tarsel_entry("tarsel", r.settings));
            r.until(t);
            if (::testing::Test::HasFatalFailure()) return;
            engine_client = t.host.engine().get_http_client();
            loop = t.host.engine().shared_asyncore();
        }
        EXPECT_TRUE(engine_client.expired());
        EXPECT_TRUE(loop.expired());
    }
}

TEST(tarsel_handler, the_start_up_request_is_dropped_when_the_handler_went_first) {
    tarsel_host t(tarsel_entry("tarsel") + tarsel_entry("other"));
    t.start();
    // Every handler entry is built at start.
    ASSERT_TRUE(t.settle_until([&] { return t.service.requests_for("/service").size() == 2; }));
    ASSERT_TRUE(t.settle_until([&] { return !t.host.attribute("/scheduler/other", "status").empty(); }));
    t.host.with_document([&](auto const& root) {
        // Built and dropped before its start-up task runs.
        auto actor = create_handler(t.host.engine(), tu::get_entry(root, "/scheduler/other"));
        EXPECT_TRUE(static_cast<bool>(actor));
        return 0;
    });
    t.settle_a_while();
    t.host.run_for(2);
    EXPECT_EQ(t.service.requests_for("/service").size(), 2u);
}

TEST(tarsel_plans, an_image_handler_beside_assetpoll_monitors_nothing) {
    tarsel_host t(tarsel_entry("tarsel", "<publish_media_type>image</publish_media_type>"));
    t.start();
    t.host.with_document([&](auto const& root) {
        root->get_document().as_node()->set_component("assetpoll", std::make_shared<kerrow::body>());
        return 0;
    });
    t.activate();
    t.settle_a_while();
    EXPECT_TRUE(t.host.log_contains("Will not monitor image media in playlist: /show/pl, given profile: /profiles/main "
                                    "for transfer to TARSEL.\nReason: Found conflict configurations. Both tarsel actor "
                                    "for image and assetpoll actor are enabled.\n"))
        << t.host.log();
    EXPECT_EQ(t.host.attribute("/show/pl/notifications/tarsel/message", "severity"), "warning");
    EXPECT_TRUE(t.service.requests_of("POST").empty());
}

TEST(tarsel_plans, a_profile_without_asset_storage_is_noted_by_its_name) {
    tarsel_host t;
    t.start();
    t.activate("/show/pl", "/profiles/bare");
    t.settle_a_while();
    EXPECT_EQ(t.host.text("/show/pl/notifications/tarsel/message"),
              "No video media will be transferred for profile \"bare\". Reason: No asset storages defined, cannot "
              "initiate transfer of media. Please make sure that the tarsel actor is enabled and a valid \"asset "
              "storage\" has been configured for each output channel in the profile.")
        << t.host.log();
    EXPECT_TRUE(t.service.requests_of("POST").empty());
    // Deactivating what was never monitored only logs.
    t.deactivate("/show/pl", "/profiles/bare");
    EXPECT_TRUE(t.host.log_contains("Distribution plan entry will not be deleted for: /show/pl, given profile: "
                                    "/profiles/bare since it was not created completely.\n"));
}

TEST(tarsel_plans, the_handler_end_deletes_every_plan) {
    tarsel_host t(tarsel_entry(), tarsel_host::default_show() + R"(<entry name="pl2"><entry name="elements"/></entry>)");
    t.start();
    t.activate("/show/pl", "/profiles/main");
    t.activate("/show/pl2", "/profiles/second");
    ASSERT_TRUE(t.settle_until([&] { return t.host.log_count("Created distribution plan entry with bundle uri:") == 2; }))
        << t.host.log();
    withdraw(t, "tarsel");
    ASSERT_TRUE(t.settle_until([&] { return t.service.state().plans.empty(); })) << t.host.log();
    EXPECT_EQ(t.service.requests_of("DELETE", "/plans").size(), 2u);
    ASSERT_TRUE(t.settle_until([&] { return t.host.log_count(" is deleted for playlist: ") == 2; }));
}

TEST(tarsel_plans, twenty_activations_in_a_row_leave_no_plan) {
    tarsel_host t(tarsel_entry(), tarsel_host::default_show(), 50);
    t.start();
    for (int n = 0; n < 20; ++n) {
        t.activate();
        t.deactivate();
    }
    // Each creation runs to its answer; plans that come after their
    // deactivation are deleted at once.
    ASSERT_TRUE(t.settle_until([&] {
        return t.count("POST", "/plans") == 20 && t.host.log_count(" is deleted for playlist: ") == 20;
    })) << t.count("POST", "/plans") << " " << t.count("DELETE", "/plans") << t.host.log();
    EXPECT_TRUE(t.service.state().plans.empty());
    EXPECT_EQ(t.count("DELETE", "/plans"), 20u);
}

TEST(tarsel_plans, a_failing_service_is_noted_without_a_request_storm) {
    tarsel_host t;
    t.service.status_for("POST", "/plans", 500, "Broken");
    t.start();
    t.activate();
    t.insert_video("clip1", "urn:clip:1");
    ASSERT_TRUE(t.settle_until([&] { return t.host.exists("/show/pl/errors/tarsel/error"); })) << t.host.log();
    EXPECT_EQ(t.host.text("/show/pl/errors/tarsel/error"),
              "Failed to create distribution plan and initiate transfer of media to Halvard. Failed to post "
              "distribution_plan_entry (the response is 500 Broken)");
    for (int n = 0; n < 5; ++n) t.host.run_for(10);
    t.settle_a_while();
    EXPECT_EQ(t.count("POST", "/plans"), 1u);
    EXPECT_EQ(t.count("POST", "/bundles"), 0u);
    // Element events after the failure do nothing.
    t.insert_video("clip2", "urn:clip:2");
    t.settle_a_while();
    EXPECT_EQ(t.service.requests_of("POST").size(), 1u);
}

TEST(tarsel_plans, a_failing_reply_after_the_handler_went_is_noted_and_asks_nothing_more) {
    tarsel_host t;
    t.service.delay("/plans", 1.0);
    t.service.status_for("POST", "/plans", 500, "Broken");
    t.start();
    t.activate();
    ASSERT_TRUE(t.settle_until([&] { return t.count("POST", "/plans") == 1; }));
    withdraw(t, "tarsel");
    ASSERT_TRUE(t.settle_until([&] { return t.host.exists("/show/pl/errors/tarsel/error"); })) << t.host.log();
    EXPECT_EQ(t.host.text("/show/pl/errors/tarsel/error"),
              "Failed to create distribution plan and initiate transfer of media to Halvard. Failed to post "
              "distribution_plan_entry (the response is 500 Broken)");
    for (int n = 0; n < 4; ++n) t.settle_a_while();
    EXPECT_EQ(t.service.requests_of("POST").size(), 1u);
    EXPECT_TRUE(t.service.requests_of("DELETE").empty());
}

TEST(tarsel_plans, a_plan_posted_when_the_handler_went_is_deleted_when_its_answer_comes) {
    tarsel_host t;
    t.service.delay("/plans", 1.0);
    t.start();
    t.activate();
    ASSERT_TRUE(t.settle_until([&] { return t.count("POST", "/plans") == 1; }));
    withdraw(t, "tarsel");
    // The service made the plan; its answer comes after the handler went.
    ASSERT_TRUE(t.settle_until([&] { return t.count("DELETE", "/plans") == 1; })) << t.host.log();
    ASSERT_TRUE(t.settle_until([&] { return t.service.state().plans.empty(); })) << t.host.log();
    EXPECT_TRUE(t.host.log_contains("Deleting distribution plan entry created after its playlist was deactivated: "
                                    "/show/pl, given profile: /profiles/main\n"))
        << t.host.log();
    EXPECT_FALSE(t.host.exists("/show/pl/errors"));
}

} // namespace

