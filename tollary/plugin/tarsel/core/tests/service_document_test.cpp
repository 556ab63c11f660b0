// The service document: reading its distribution plan collection, the
// fetch against the media asset service peer through the plug-in's
// client, the status it leaves in the handler entry, and the receiver
// base that ties each request to its item.

#include "tarsel_core/http_client.hpp"
#include "tarsel_core/receiver_base.hpp"
#include "tarsel_core/service_document.hpp"
#include "tarsel_core/service_document_parsing.hpp"

#include "support.hpp"

#include "trevo/trevo_monitor.hpp"

#include <gtest/gtest.h>

namespace {

using namespace tarsel_test;
using namespace tollary::plugin::dramsey3;

std::string const types = "http://www.morvane.com/schema/plexo/types";

// A collection: href (omitted when empty), the categories element's
// content.
std::string collection(std::string const& href, std::string const& categories,
                       std::string const& name = "app:collection") {
    return "<" + name + (href.empty() ? "" : " href=\"" + href + "\"") + ">" + categories + "</" + name + ">";
}
std::string plan_category(std::string const& scheme = types, std::string const& term = "distributionplan") {
    return "<app:categories><atom:category scheme=\"" + scheme + "\" term=\"" + term + "\"/></app:categories>";
}
std::string service(std::string const& workspaces) {
    return R"(<app:service xmlns:app="http://www.w3.org/2007/app" xmlns:atom="http://www.w3.org/2005/Atom">)" +
           workspaces + "</app:service>";
}
std::string workspace(std::string const& collections) { return "<app:workspace>" + collections + "</app:workspace>"; }

struct document_case {
    char const* name;
    std::string text;
    std::string href;
};

class service_documents : public ::testing::TestWithParam<document_case> {};

TEST_P(service_documents, name_their_distribution_plan_collection) {
    memory_logger log;
    EXPECT_EQ(find_distribution_plan_collection(GetParam().text, log.logger), GetParam().href);
    EXPECT_EQ(log.text(), "") << "a document that parses logs nothing";
}

INSTANTIATE_TEST_SUITE_P(
    table, service_documents,
    ::testing::Values(
        document_case{"one", service(workspace(collection("http://mam/plans", plan_category()))), "http://mam/plans"},
        document_case{"earlier_workspace_wins",
                      service(workspace(collection("http://mam/a", plan_category())) +
                              workspace(collection("http://mam/b", plan_category()))),
                      "http://mam/a"},
        document_case{"second_workspace_when_the_first_has_none",
                      service(workspace(collection("http://mam/assets", plan_category(types, "asset"))) +
                              workspace(collection("http://mam/b", plan_category()))),
                      "http://mam/b"},
        document_case{"first_matching_collection",
                      service(workspace(collection("http://mam/x", "") + collection("http://mam/y", plan_category()) +
                                        collection("http://mam/z", plan_category()))),
                      "http://mam/y"},
        document_case{"any_matching_category",
                      service(workspace(collection(
                          "http://mam/m", "<app:categories><atom:category scheme=\"urn:x\" term=\"y\"/>"
                                          "<atom:category term=\"distributionplan\"/><atom:category scheme=\"" +
                                              types + "\" term=\"distributionplan\"/></app:categories>"))),
                      "http://mam/m"},
        document_case{"scheme_case_differs",
                      service(workspace(collection("http://mam/a", plan_category("http://www.morvane.com/schema/Plexo/types")))),
                      ""},
        document_case{"scheme_trailing_slash", service(workspace(collection("http://mam/a", plan_category(types + "/")))), ""},
        document_case{"term_differs", service(workspace(collection("http://mam/a", plan_category(types, "DistributionPlan")))), ""},
        document_case{"category_outside_atom",
                      service(workspace(collection("http://mam/a", "<app:categories><app:category scheme=\"" + types +
                                                                       "\" term=\"distributionplan\"/></app:categories>"))),
                      ""},
        document_case{"categories_outside_app",
                      service(workspace(collection("http://mam/a", "<atom:categories><atom:category scheme=\"" + types +
                                                                       "\" term=\"distributionplan\"/></atom:categories>"))),
                      ""},
        document_case{"collection_outside_app",
                      service(workspace(collection("http://mam/a", plan_category(), "atom:collection"))), ""},
        document_case{"out_of_line_categories",
                      service(workspace(collection("http://mam/a", "<app:categories href=\"http://mam/cats\"/>"))), ""},
        document_case{"only_the_first_categories_count",
                      service(workspace(collection("http://mam/a", "<app:categories/>" + plan_category()))), ""},
        document_case{"no_href_ends_the_search",
                      service(workspace(collection("", plan_category())) +
                              workspace(collection("http://mam/b", plan_category()))),
                      ""},
        document_case{"other_prefix",
                      R"(<s:service xmlns:s="http://www.w3.org/2007/app" xmlns:a="http://www.w3.org/2005/Atom">)"
                      R"(<s:workspace><s:collection href="http://mam/p"><s:categories>)"
                      R"(<a:category scheme=")" + types + R"(" term="distributionplan"/></s:categories></s:collection>)"
                      "</s:workspace></s:service>",
                      "http://mam/p"},
        document_case{"default_namespace",
                      R"(<service xmlns="http://www.w3.org/2007/app"><workspace><collection href="http://mam/d">)"
                      R"(<categories><category xmlns="http://www.w3.org/2005/Atom" scheme=")" + types +
                          R"(" term="distributionplan"/></categories></collection></workspace></service>)",
                      "http://mam/d"},
        document_case{"another_root",
                      R"(<feed xmlns="http://www.w3.org/2005/Atom"><service xmlns="http://www.w3.org/2007/app"/></feed>)",
                      ""},
        document_case{"service_without_namespace", "<service><workspace/></service>", ""},
        document_case{"no_workspace", service(""), ""}),
    [](auto const& info) { return std::string(info.param.name); });

TEST(service_document_reader, unreadable_texts_give_two_lines_and_nothing) {
    std::string big_text(64 << 20, 'x');
    for (std::string const& text : {std::string(), std::string("not xml"), std::string("<app:service"),
                                    "<service xmlns='http://www.w3.org/2007/app'>" + big_text}) {
        memory_logger log;
        EXPECT_EQ(find_distribution_plan_collection(text, log.logger), "") << text.substr(0, 40);
        auto const messages = log.messages();
        ASSERT_EQ(messages.size(), 2u) << log.text().substr(0, 200);
        EXPECT_EQ(messages[0].level, 20);
        EXPECT_EQ(messages[0].text, "Internal errors/warnings of parsing service document fetched from dramsey3.\n");
        EXPECT_EQ(messages[1].level, 20);
        EXPECT_FALSE(messages[1].text.empty());
    }
    // A large readable document.
    memory_logger log;
    EXPECT_EQ(find_distribution_plan_collection(
                  service("<atom:title>" + big_text + "</atom:title>" +
                          workspace(collection("http://mam/big", plan_category()))),
                  log.logger),
              "http://mam/big");
}

class recording_document_observer : public service_document_observer {
public:
    explicit recording_document_observer(std::shared_ptr<event_log> log) : log_(std::move(log)) {}
    void document_received(std::string const& uri) override {
        heard.push_back("received " + uri);
        log_->add("observer received");
    }
    void document_failed(std::string const& reason) override {
        heard.push_back("failed " + reason);
        log_->add("observer failed");
    }
    std::vector<std::string> heard;

private:
    std::shared_ptr<event_log> log_;
};

class service_document_fetch : public host_test {
protected:
    service_document_fetch() : host_test(100) {}
    std::shared_ptr<dramsey3_http_client> client() {
        return std::make_shared<dramsey3_http_client>(host.engine().get_http_client(), "alice", "secret", serializer,
                                                      host.logger(), peer.url("/service"));
    }
    // Requests the document at the address and waits for the outcome.
    std::vector<std::string> fetch(std::string const& uri) {
        dramsey3_service_document document(client(), uri, host.logger());
        auto observer = std::make_shared<recording_document_observer>(events);
        host.with_document([&](auto const&) {
            document.request(host.engine().create_context(settings), observer);
            return 0;
        });
        EXPECT_TRUE(settle_until([&] { return !observer->heard.empty(); }));
        return observer->heard;
    }
    std::string wrapped(std::string const& uri, std::string const& detail) {
        return "failed Failed to retrieve service document. Please make sure the uri " + uri +
               " is on and the server is running. (Internal detail: " + detail + ")";
    }

    media_asset_peer peer;
};

TEST_F(service_document_fetch, a_collection_is_received_after_one_get) {
    peer.command(R"({"cmd":"service_document","path":"/service","workspaces":[)"
                 R"([{"href":"{base}/assets","categories":[{"scheme":")" + types + R"(","term":"asset"}]}],)"
                 R"([{"href":"{base}/plans","categories":[{"scheme":")" + types + R"(","term":"distributionplan"}]}]]})");
    EXPECT_EQ(fetch(peer.url("/service")), std::vector<std::string>{"received " + peer.url("/plans")});
    auto const requests = peer.requests_for("/service");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].header("Authorization"), "Basic YWxpY2U6c2VjcmV0");
    EXPECT_EQ(events->count("serialized got_response"), 1u);
    // The exchange is over: the request item goes on the engine thread.
    EXPECT_TRUE(settle_until([&] { return host.log_contains("TASK delayed item destruction\n"); }));

    // A second request is a second GET, nothing cached.
    EXPECT_EQ(fetch(peer.url("/service")), std::vector<std::string>{"received " + peer.url("/plans")});
    EXPECT_EQ(peer.requests_for("/service").size(), 2u);
}

TEST_F(service_document_fetch, failures_carry_the_wrapper_text) {
    std::string const uri = peer.url("/service");
    EXPECT_EQ(fetch(uri), std::vector<std::string>{wrapped(uri, "the response is 404 Not Found")});
    peer.status("/service", 201, "Created");
    EXPECT_EQ(fetch(uri), std::vector<std::string>{wrapped(uri, "the response is 201 Created")});
    peer.status("/service", 0);
    peer.command(R"({"cmd":"service_document","path":"/service","workspaces":[[{"href":"{base}/x"}]]})");
    EXPECT_EQ(fetch(uri), std::vector<std::string>{wrapped(uri, "no distribution plan collection in the response")});
    peer.document("/service", "this is not a service document");
    EXPECT_EQ(fetch(uri), std::vector<std::string>{wrapped(uri, "no distribution plan collection in the response")});
    EXPECT_TRUE(host.log_contains("Internal errors/warnings of parsing service document fetched from dramsey3.\n"));
    EXPECT_EQ(events->count("serialized got_response"), 4u);

    // Nobody listens on the port: the client's text as the detail.
    std::string const nowhere = "http://127.0.0.1:1/service";
    auto const refused = fetch(nowhere);
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(refused[0].rfind(wrapped(nowhere, "").substr(0, wrapped(nowhere, "").size() - 1), 0), 0u) << refused[0];
    EXPECT_GT(refused[0].size(), wrapped(nowhere, "").size());
    EXPECT_EQ(events->count("serialized operation_failed"), 1u);
}

TEST_F(service_document_fetch, a_port_that_is_no_number_sends_nothing) {
    std::string const uri = "http://127.0.0.1:80a/service";
    dramsey3_service_document document(client(), uri, host.logger());
    auto observer = std::make_shared<recording_document_observer>(events);
    host.with_document([&](auto const&) {
        document.request(host.engine().create_context(settings), observer);
        return 0;
    });
    // At once, in the call.
    EXPECT_EQ(observer->heard,
              std::vector<std::string>{"failed Could not get service document from uri: " + uri + " (Invalid uri)"});
    EXPECT_TRUE(host.log_contains("Could not get service document from uri: " + uri + " (Invalid uri)\n"));
    settle_a_while();
    EXPECT_TRUE(peer.requests().empty());
}

TEST_F(service_document_fetch, every_outcome_is_written_into_status) {
    peer.command(R"({"cmd":"service_document","path":"/service","workspaces":[[)"
                 R"({"href":"{base}/plans","categories":[{"scheme":")" + types + R"(","term":"distributionplan"}]}]]})");
    std::vector<std::string> writes;
    tollary::trevo::trevo_monitor watcher(
        [&](tollary::trevo::node const&, std::string const& name, std::string const&, std::string const& value) {
            if (name == "status") writes.push_back(value);
        },
        nullptr, nullptr, nullptr);
    host.with_document([&](auto const&) {
        watcher.monitor_node(settings);
        return 0;
    });
    auto run = [&](std::string const& uri, bool with_observer) {
        service_doc_status_updater updater(settings, std::make_shared<dramsey3_service_document>(client(), uri, host.logger()));
        auto observer = with_observer ? std::make_shared<recording_document_observer>(events) : nullptr;
        std::size_t const before = events->count("serialized got_response") + events->count("serialized operation_failed");
        host.with_document([&](auto const&) {
            updater.request(host.engine().create_context(settings), observer);
            return 0;
        });
        if (uri.find("80a") == std::string::npos) {
            EXPECT_TRUE(settle_until([&] {
                return events->count("serialized got_response") + events->count("serialized operation_failed") > before;
            }));
        }
        return observer ? observer->heard : std::vector<std::string>{};
    };
    EXPECT_EQ(run(peer.url("/service"), true), std::vector<std::string>{"received " + peer.url("/plans")});
    EXPECT_EQ(host.attribute(settings_path, "status"), "good: Received service document");
    EXPECT_TRUE(run(peer.url("/service"), false).empty()) << "no observer: only the status";
    EXPECT_EQ(host.attribute(settings_path, "status"), "good: Received service document");
    run(peer.url("/missing"), false);
    EXPECT_EQ(host.attribute(settings_path, "status"),
              "error: " + wrapped(peer.url("/missing"), "the response is 404 Not Found").substr(7));
    run("http://127.0.0.1:80a/service", true);
    EXPECT_EQ(host.attribute(settings_path, "status"),
              "error: Could not get service document from uri: http://127.0.0.1:80a/service (Invalid uri)");
    // The tree reports only changes: the second success is not seen.
    EXPECT_EQ(writes.size(), 3u);
}

// A receiver that only exists to be released.
class bare_receiver : public dramsey3_receiver_base {
public:
    using dramsey3_receiver_base::dramsey3_receiver_base;
    void on_response(http::response const&) override {}
    void on_error(std::string const&) override {}
};

class counting_disposable : public kerrow::disposable_interface {
public:
    void dispose() override { ++disposed; }
    int disposed = 0;
};

TEST_F(service_document_fetch, a_receiver_releases_its_item_on_the_engine_thread) {
    auto const item = host.engine().create_context(settings);
    auto handle = std::make_shared<counting_disposable>();
    auto const delayed = [&] { return host.log_count("TASK delayed item destruction\n"); };

    // No actor data: nothing posted.
    host.with_document([&](auto const&) {
        auto receiver = std::make_shared<bare_receiver>(item, nullptr, nullptr);
        EXPECT_EQ(receiver->request_item().element(), settings);
        receiver.reset();
        return 0;
    });
    settle_a_while();
    EXPECT_EQ(delayed(), 0u);

    // A null item: nothing posted either.
    std::make_shared<bare_receiver>(tollary::schedule::item(), nullptr, nullptr).reset();

    // A bound request: disconnected (releasing the item no longer cancels)
    // and one task releases the item.
    host.with_document([&](auto const&) {
        item.set_actor_data(std::make_shared<dramsey3_disconnected_relay>(handle));
        std::make_shared<bare_receiver>(item, nullptr, nullptr).reset();
        return 0;
    });
    ASSERT_TRUE(settle_until([&] { return delayed() == 1; }));
    host.with_document([&](auto const&) {
        item.set_actor_data(nullptr);
        return 0;
    });
    EXPECT_EQ(handle->disposed, 0);
    settle_a_while();
    EXPECT_EQ(delayed(), 1u);

    // Still bound (no receiver finished it): releasing the relay cancels.
    host.with_document([&](auto const&) {
        item.set_actor_data(std::make_shared<dramsey3_disconnected_relay>(handle));
        item.set_actor_data(nullptr);
        return 0;
    });
    EXPECT_EQ(handle->disposed, 1);
}

} // namespace
