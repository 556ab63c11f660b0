// The reporters that write the handler entry's `status`, in the engine of
// the test host: what each outcome writes, and when nothing is written.

#include "tarsel_core/operation_reporter.hpp"
#include "tarsel_core/service_document.hpp"

#include "support.hpp"

#include "trevo/trevo_monitor.hpp"

#include <gtest/gtest.h>

namespace {

using namespace tarsel_test;
using namespace tollary::plugin::dramsey3;

class reporters : public host_test {
protected:
    reporters() {
        host.with_document([&](auto const&) {
            watcher.monitor_node(settings);
            return 0;
        });
    }
    // Under the document lock, as the reporters' callers run.
    template <class F>
    void locked(F f) {
        host.with_document([&](auto const&) {
            f();
            return 0;
        });
    }
    std::string status() { return host.attribute(settings_path, "status"); }

    std::vector<std::string> status_writes;
    tollary::trevo::trevo_monitor watcher{
        [this](tollary::trevo::node const&, std::string const& name, std::string const&, std::string const& value) {
            if (name == "status") status_writes.push_back(value);
        },
        nullptr, nullptr, nullptr};
};

TEST_F(reporters, bundle_polls_write_status_only_on_change) {
    std::string const uri = "http://mam/bundles/1";
    auto make = bundle_reporter_factory_for(settings);
    auto reporter = make(uri, host.logger());
    EXPECT_NE(make(uri, host.logger()), reporter) << "a new reporter every call";
    locked([&] {
        reporter->report_success();
        reporter->report_success();
    });
    EXPECT_EQ(status_writes, std::vector<std::string>{"good: "});

    std::string const failure = "error: Failed to retrieve distribution bundle at " + uri +
                                ". Please make sure the Halvard server is running and reachable. "
                                "(Internal detail: the response is 500 Boom)";
    locked([&] {
        reporter->report_failure("the response is 500 Boom");
        reporter->report_failure("the response is 500 Boom");
    });
    EXPECT_EQ(status_writes, (std::vector<std::string>{"good: ", failure}));
    std::string const text = "Cannot poll to the distribution bundle at " + uri + ", Reason: the response is 500 Boom";
    EXPECT_EQ(host.text(settings_path + "/status/polling_request/error"), text);
    // A later failure replaces the text; the tree itself skips an equal one.
    locked([&] { reporter->report_failure("the response is 502 Bad Gateway"); });
    EXPECT_EQ(host.text(settings_path + "/status/polling_request/error"),
              "Cannot poll to the distribution bundle at " + uri + ", Reason: the response is 502 Bad Gateway");
    locked([&] { reporter->report_failure("the response is 500 Boom"); });
    EXPECT_EQ(host.log_count(text + "\n"), 3u);
    // The entries were made by the path rule: "entry" elements by name.
    EXPECT_EQ(host.xml(settings_path + "/status"),
              "<entry name=\"status\"><entry name=\"polling_request\"><entry name=\"error\">" + text +
                  "</entry></entry></entry>");

    // Success again: the status flips back, the last failure's text stays.
    locked([&] { reporter->report_success(); });
    EXPECT_EQ(status(), "good: ");
    EXPECT_EQ(host.text(settings_path + "/status/polling_request/error"), text);
}

TEST_F(reporters, expire_time_renewal_failures_are_logged_and_shown) {
    distribution_plan_expire_time_reporter reporter(settings, host.logger());
    locked([&] { reporter.report_success(); });
    EXPECT_TRUE(status_writes.empty());
    locked([&] { reporter.report_failure("Renewal failed T"); });
    EXPECT_EQ(status(), "error: Renewal failed T");
    EXPECT_EQ(host.log_count("Renewal failed T\n"), 1u);
}

// A service document that answers at once as told.
class canned_document : public service_document {
public:
    void request(tollary::schedule::item, service_document_observer_ptr observer) override {
        ++requests;
        if (failure.empty())
            observer->service_document_received("http://mam/plans");
        else
            observer->service_document_failed(failure);
    }
    std::string failure;
    int requests = 0;
};

class recording_document_observer : public service_document_observer {
public:
    void document_received(std::string const& uri) override { heard.push_back("received " + uri); }
    void document_failed(std::string const& reason) override { heard.push_back("failed " + reason); }
    std::vector<std::string> heard;
};

TEST_F(reporters, every_service_document_fetch_is_shown) {
    auto inner = std::make_shared<canned_document>();
    service_doc_status_updater updater(settings, inner);
    auto observer = std::make_shared<recording_document_observer>();
    locked([&] {
        updater.request_service_document(tollary::schedule::item(), observer);
        updater.request(tollary::schedule::item(), nullptr);
    });
    // (The tree reports no change for an equal value.)
    EXPECT_EQ(status_writes, std::vector<std::string>{"good: Received service document"});
    inner->failure = "R";
    locked([&] {
        updater.request(tollary::schedule::item(), observer);
        updater.request(tollary::schedule::item(), nullptr);
    });
    EXPECT_EQ(status(), "error: R");
    EXPECT_EQ(status_writes.size(), 2u);
    EXPECT_EQ(observer->heard, (std::vector<std::string>{"received http://mam/plans", "failed R"}));
    EXPECT_EQ(inner->requests, 4);
}

} // namespace
