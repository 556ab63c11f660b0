// Bundle polling in the engine of the test host: the poll manager with the
// base library's poller over the plug-in's client, against the media
// asset service peer; the bundle receiver on its own.

#include "tarsel_core/distribution_bundle_receiver.hpp"
#include "tarsel_core/http_client.hpp"
#include "tarsel_core/poll_manager.hpp"

#include "support.hpp"

#include "trevo/trevo_monitor.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace {

using namespace tarsel_test;
using namespace tollary::plugin::dramsey3;
using kerrow::timedelta;

// Notes the thread of every line it is given.
class thread_logger : public kerrow::logger_base {
public:
    bool should_log(int level) const override { return level <= 50; }
    int get_accepted_level() const override { return 50; }
    std::shared_ptr<logger_base> create_sublogger(std::string const&, int) override { return shared_from_this(); }
    void write(int, std::string text, bool) override {
        std::lock_guard lock(mutex);
        lines.emplace_back(std::this_thread::get_id(), std::move(text));
    }
    std::vector<std::pair<std::thread::id, std::string>> all() {
        std::lock_guard lock(mutex);
        return lines;
    }
    std::mutex mutex;
    std::vector<std::pair<std::thread::id, std::string>> lines;
};

std::string entry_json(std::string const& edit, std::string const& asset, std::string const& derivatives = "") {
    return R"({"edit":")" + edit + R"(","asset":")" + asset + R"(","derivatives":[)" + derivatives + "]}";
}

availability_entry_ptr watched(std::string const& edit) {
    auto e = std::make_shared<availability_entry>();
    e->edit_uri = edit;
    e->asset_uri = "urn:" + edit;
    return e;
}

class poll_manager : public host_test {
protected:
    // Null: the engine's logger.
    explicit poll_manager(kerrow::logger_ptr logger = nullptr) {
        if (!logger) logger = host.logger();
        client = std::make_shared<dramsey3_http_client>(host.engine().get_http_client(), "u", "p", serializer,
                                                        host.logger(), service.url("/"));
        poller = std::make_shared<http::poller>(serializer, client, host.logger());
        poller->set_host_polling_interval(timedelta::seconds(1));
        poller->set_host_max_backoff_interval(timedelta::seconds(2));
        auto resolver = std::make_shared<dramsey3_publishingpoint_atom_id_resolver>(client);
        manager = std::make_shared<dramsey3_poll_manager>(resolver, serializer, host.engine().shared_asyncore(),
                                                          poller, bundle_reporter_factory_for(settings), logger);
        host.with_document([&](auto const&) {
            watcher.monitor_node(settings);
            return 0;
        });
    }

    void bundle(std::string const& path, std::vector<std::string> const& entries) {
        std::string list;
        for (auto const& e : entries) list += (list.empty() ? "" : ",") + e;
        service.command(R"({"cmd":"bundle","path":")" + path + R"(","entries":[)" + list + "]}");
    }
    std::size_t polls(std::string const& path) { return service.requests_for(path).size(); }
    std::size_t bundle_polls() {
        std::size_t n = 0;
        for (auto const& r : service.requests()) n += r.path.rfind("/bundles/", 0) == 0;
        return n;
    }
    // Once every poll so far has had its outcome handled and its next wait
    // begun, moves the clock a quarter of a second at a time until the next
    // poll of `path` has come (at most the maximum back-off on), so exactly
    // one more goes out: moved 2 s at once, a poll answered while the clock
    // stood at its due point began its next wait of 1 s there, and that
    // one came due too; then waits for `handled`.
    bool next_poll(std::string const& path, std::function<bool()> const& handled = [] { return true; }) {
        if (!settle_until([&] { return events->count("+http poller repeat") >= bundle_polls(); })) return false;
        std::size_t const before = polls(path);
        auto const polled = [&] { return polls(path) > before; };
        for (int step = 0; step < 9; ++step) {
            host.run_for(0.25);
            if (host.settle_until(polled, 20)) break;
        }
        return settle_until(polled) && settle_until(handled);
    }
    void under_lock(std::function<void()> const& f) {
        host.with_document([&](auto const&) {
            f();
            return 0;
        });
    }

    media_asset_peer service;
    std::shared_ptr<dramsey3_http_client> client;
    std::shared_ptr<http::poller> poller;
    std::shared_ptr<dramsey3_poll_manager> manager;
    std::vector<std::string> status_writes;
    tollary::trevo::trevo_monitor watcher{
        [this](tollary::trevo::node const&, std::string const& name, std::string const&, std::string const& value) {
            if (name == "status") status_writes.push_back(value);
        },
        nullptr, nullptr, nullptr};
};

TEST_F(poll_manager, one_poll_per_bundle_and_entries_matched_by_edit_uri) {
    service.publishing_point("/pp/1", "urn:pp:1");
    std::string const pp = R"({"publishing_point":"{base}/pp/1","progress":40})";
    bundle("/bundles/1", {entry_json("A", "urn:a", pp), entry_json("B", "urn:b", pp), entry_json("C", "urn:c")});
    bundle("/bundles/2", {entry_json("A", "urn:a")});
    auto a = std::make_shared<recording_observer>(events, "a");
    auto a_again = std::make_shared<recording_observer>(events, "a again");
    auto missing = std::make_shared<recording_observer>(events, "missing");
    auto other = std::make_shared<recording_observer>(events, "other");
    under_lock([&] {
        manager->subscribe(a, watched("A"), service.url("/bundles/1"));
        // Another object with the same edit URI is its own subscription.
        manager->add_availability_entry(a_again, watched("A"), service.url("/bundles/1"));
        manager->subscribe(missing, watched("Z"), service.url("/bundles/1"));
        manager->subscribe(other, watched("A"), service.url("/bundles/2"));
    });
    ASSERT_TRUE(settle_until([&] { return a->updates.size() == 1 && a_again->updates.size() == 1 &&
                                          other->updates.size() == 1; }));
    EXPECT_EQ(polls("/bundles/1"), 1u);
    EXPECT_EQ(polls("/bundles/2"), 1u);
    EXPECT_EQ(a->updates[0]->edit_uri, "A");
    EXPECT_EQ(a->updates[0], a_again->updates[0]) << "served from the same fetched entry";
    EXPECT_EQ(a->updates[0]->published_derivatives.at(0)->publishing_point_id, "urn:pp:1");
    EXPECT_EQ(missing->outcomes(), 0u) << "no entry for it: untouched, no failure";
    EXPECT_EQ(events->count("weak_availability_enties_updated"), 2u);

    // Every copy of the bundle tells the watchers again.
    ASSERT_TRUE(next_poll("/bundles/1", [&] { return a->updates.size() == 2; }));
    EXPECT_EQ(polls("/bundles/1"), 2u);
    EXPECT_NE(a->updates[0], a->updates[1]);
    EXPECT_EQ(missing->outcomes(), 0u);
    EXPECT_EQ(service.requests_for("/pp/1").size(), 1u) << "the id is cached";
    EXPECT_EQ(host.attribute(settings_path, "status"), "good: ");
}

TEST_F(poll_manager, polling_ends_with_the_last_watched_entry) {
    bundle("/bundles/1", {entry_json("A", "urn:a"), entry_json("B", "urn:b")});
    auto a = std::make_shared<recording_observer>(events, "a");
    auto b = std::make_shared<recording_observer>(events, "b");
    auto entry_a = watched("A");
    auto entry_b = watched("B");
    std::string const uri = service.url("/bundles/1");
    under_lock([&] {
        manager->subscribe(a, entry_a, uri);
        manager->subscribe(b, entry_b, uri);
    });
    ASSERT_TRUE(settle_until([&] { return a->updates.size() == 1 && b->updates.size() == 1; }));
    under_lock([&] { manager->unsubscribe(entry_a, uri); });
    ASSERT_TRUE(next_poll("/bundles/1", [&] { return b->updates.size() == 2; }));
    EXPECT_EQ(a->updates.size(), 1u);
    under_lock([&] { manager->remove_availability_entry(entry_b, uri, nullptr); });
    std::size_t const seen = polls("/bundles/1");
    host.run_for(5.0);
    settle_a_while();
    EXPECT_EQ(polls("/bundles/1"), seen);
    EXPECT_EQ(b->updates.size(), 2u);
    // An entry never watched, of a bundle nobody watches: nothing to end.
    under_lock([&] { manager->unsubscribe(watched("Q"), uri); });
}

TEST_F(poll_manager, failed_polls_show_in_the_status_written_only_on_change) {
    bundle("/bundles/1", {entry_json("A", "urn:a")});
    auto a = std::make_shared<recording_observer>(events, "a");
    std::string const uri = service.url("/bundles/1");
    under_lock([&] { manager->subscribe(a, watched("A"), uri); });
    ASSERT_TRUE(settle_until([&] { return a->updates.size() == 1; }));
    ASSERT_TRUE(next_poll("/bundles/1", [&] { return a->updates.size() == 2; }));

    // An error page of the service is a failure, not a bundle.
    service.status("/bundles/1", 500, "Boom");
    ASSERT_TRUE(next_poll("/bundles/1", [&] { return status_writes.size() == 2; }));
    ASSERT_TRUE(next_poll("/bundles/1"));
    settle_a_while();
    std::string const detail = "the response is 500 Boom";
    EXPECT_EQ(host.attribute(settings_path, "status"),
              "error: Failed to retrieve distribution bundle at " + uri +
                  ". Please make sure the Halvard server is running and reachable. (Internal detail: " + detail + ")");
    EXPECT_EQ(host.text(settings_path + "/status/polling_request/error"),
              "Cannot poll to the distribution bundle at " + uri + ", Reason: " + detail);
    EXPECT_EQ(a->updates.size(), 2u);
    EXPECT_EQ(a->failures.size(), 0u);

    service.status("/bundles/1", 0);
    ASSERT_TRUE(next_poll("/bundles/1", [&] { return a->updates.size() == 3; }));
    ASSERT_TRUE(next_poll("/bundles/1", [&] { return a->updates.size() == 4; }));
    EXPECT_EQ(status_writes.size(), 3u) << "good, error, good: one write per change";
    EXPECT_EQ(host.attribute(settings_path, "status"), "good: ");
}

TEST_F(poll_manager, an_unusable_bundle_uri_is_never_polled) {
    auto a = std::make_shared<recording_observer>(events, "a");
    under_lock([&] {
        manager->subscribe(a, watched("A"), "http://127.0.0.1:12a/bundles/1");
        manager->subscribe(a, watched("B"), "http://127.0.0.1:12a/bundles/1");
    });
    EXPECT_EQ(host.log_count("Invalid bundle URI. Bundle could not be polled. "), 1u);
    settle_a_while();
    EXPECT_TRUE(service.requests().empty());
}

TEST_F(poll_manager, without_the_serializer_nothing_is_polled_or_delivered) {
    bundle("/bundles/1", {entry_json("A", "urn:a")});
    service.delay("/bundles/1", 0.3);
    auto a = std::make_shared<recording_observer>(events, "a");
    under_lock([&] { manager->subscribe(a, watched("A"), service.url("/bundles/1")); });
    ASSERT_TRUE(settle_until([&] { return polls("/bundles/1") == 1; }));
    // Gone while the first copy is on its way.
    serializer.reset();
    under_lock([&] { manager->subscribe(a, watched("B"), service.url("/bundles/2")); });
    host.run_for(5.0);
    settle_a_while();
    EXPECT_EQ(polls("/bundles/2"), 0u);
    EXPECT_EQ(a->outcomes(), 0u);
}

class large_bundles : public poll_manager {
protected:
    large_bundles() : poll_manager(lines) {}
    static inline std::shared_ptr<thread_logger> lines = std::make_shared<thread_logger>();
};

TEST_F(large_bundles, are_parsed_off_the_engine_thread) {
    lines->lines.clear();
    std::string text = R"(<feed xmlns="http://www.w3.org/2005/Atom" xmlns:mam="http://www.morvane.com/schema/mam">)";
    for (int i = 0; i < 10000; ++i) {
        std::string const n = std::to_string(i);
        // The last entry's progress is unreadable: its warning is logged
        // by the parse itself.
        text += "<entry><link rel=\"edit\" href=\"e" + n + "\"/><content><mam:availability><mam:asset href=\"urn:" +
                n + "\"/><mam:publishedderivative><mam:publishingpoint href=\"p\"><id>urn:pp</id></mam:publishingpoint>"
                    "<mam:progress>" +
                (i == 9999 ? std::string("x") : n) + "</mam:progress></mam:publishedderivative>"
                "</mam:availability></content></entry>";
    }
    service.document("/bundles/big", text + "</feed>");
    std::vector<std::shared_ptr<recording_observer>> observers;
    under_lock([&] {
        for (int i : {0, 5000, 9999}) {
            observers.push_back(std::make_shared<recording_observer>(events));
            manager->subscribe(observers.back(), watched("e" + std::to_string(i)), service.url("/bundles/big"));
        }
    });
    ASSERT_TRUE(settle_until([&] {
        for (auto const& o : observers)
            if (o->updates.empty()) return false;
        return true;
    }));
    EXPECT_FLOAT_EQ(observers[1]->updates[0]->published_derivatives.at(0)->progress, 5000.0f);
    bool parse_logged = false;
    for (auto const& [thread, text] : lines->all()) {
        if (text.find("invalid progress value: x") == std::string::npos) continue;
        parse_logged = true;
        EXPECT_NE(thread, std::this_thread::get_id()) << "parsed on the engine thread";
    }
    EXPECT_TRUE(parse_logged);
}

http::response answer(std::string const& status, std::string const& body = "<feed/>") {
    return http::response{"HTTP/1.1", status, status == "200" ? "OK" : "Unauthorized", {}, body};
}

// The reporter's calls, in order.
class recording_reporter : public operation_reporter {
public:
    explicit recording_reporter(std::shared_ptr<event_log> l) : log(std::move(l)) {}
    void report_success() override { log->add("success"); }
    void report_failure(std::string const& reason) override { log->add("failure " + reason); }
    std::shared_ptr<event_log> log;
};

class bundle_receiver : public host_test {
protected:
    bundle_receiver() : host_test(100) {}
    std::shared_ptr<dramsey3_distribution_bundle_receiver> make(std::weak_ptr<dramsey3_poll_manager> manager) {
        return std::make_shared<dramsey3_distribution_bundle_receiver>(
            serializer, host.engine().shared_asyncore(), "http://mam/b", manager,
            std::make_shared<recording_reporter>(reports), host.logger());
    }
    std::shared_ptr<dramsey3_poll_manager> manager() {
        auto client = std::make_shared<dramsey3_http_client>(host.engine().get_http_client(), "u", "p", serializer,
                                                             host.logger(), "http://mam/");
        return std::make_shared<dramsey3_poll_manager>(
            std::make_shared<dramsey3_publishingpoint_atom_id_resolver>(client), serializer,
            host.engine().shared_asyncore(), std::make_shared<http::poller>(serializer, client, host.logger()),
            bundle_reporter_factory_for(settings), host.logger());
    }
    std::shared_ptr<event_log> reports = std::make_shared<event_log>();
};

TEST_F(bundle_receiver, each_answer_is_one_parse_and_one_task) {
    auto m = manager();
    auto receiver = make(m);
    host.with_document([&](auto const&) {
        receiver->on_response(answer("200"));
        receiver->on_response(answer("200"));
        return 0;
    });
    EXPECT_EQ(reports->all(), (std::vector<std::string>{"success", "success"})) << "reported as the parses start";
    ASSERT_TRUE(settle_until([&] { return events->count("weak_availability_enties_updated") == 2; }));
    EXPECT_TRUE(host.log_contains("**** Got distribution bundle. Parsing... ****\n"));
}

struct failure_case {
    char const* name;
    std::function<void(dramsey3_distribution_bundle_receiver&)> outcome;
    std::vector<std::string> reports;
    std::string logged;
};

class bundle_receiver_failures : public bundle_receiver, public ::testing::WithParamInterface<failure_case> {};

TEST_P(bundle_receiver_failures, reach_the_reporter_or_only_the_log) {
    auto const& c = GetParam();
    auto m = manager();
    auto receiver = make(m);
    host.with_document([&](auto const&) {
        c.outcome(*receiver);
        return 0;
    });
    settle_a_while();
    EXPECT_EQ(reports->all(), c.reports);
    EXPECT_EQ(events->count("weak_availability_enties_updated"), 0u);
    if (!c.logged.empty()) {
        EXPECT_TRUE(host.log_contains(c.logged)) << host.log();
    }
}

INSTANTIATE_TEST_SUITE_P(
    table, bundle_receiver_failures,
    ::testing::Values(
        failure_case{"status_401", [](auto& r) { r.on_response(answer("401", "<html/>")); },
                     {"failure the response is 401 Unauthorized"}, ""},
        failure_case{"transport", [](auto& r) { r.on_error("Couldn't connect to server"); },
                     {"failure Couldn't connect to server"}, ""},
        failure_case{"cancelled", [](auto& r) { r.on_cancelled("Queued HTTP request cancelled by dispose()."); },
                     {},
                     "Cannot poll to the distribution bundle at http://mam/b, Reason: Queued HTTP request cancelled by "
                     "dispose().\n"}),
    [](auto const& info) { return std::string(info.param.name); });

TEST_F(bundle_receiver, a_parse_finishing_after_the_manager_or_serializer_is_dropped) {
    std::string big = R"(<feed xmlns="http://www.w3.org/2005/Atom" xmlns:mam="http://www.morvane.com/schema/mam">)";
    for (int i = 0; i < 5000; ++i)
        big += "<entry><content><mam:availability><mam:asset href=\"urn:" + std::to_string(i) +
               "\"/></mam:availability></content></entry>";
    big += "</feed>";
    {
        auto m = manager();
        auto receiver = make(m);
        host.with_document([&](auto const&) {
            receiver->on_response(answer("200", big));
            return 0;
        });
        m.reset();
    }
    {
        auto m = manager();
        auto receiver = make(m);
        host.with_document([&](auto const&) {
            receiver->on_response(answer("200", big));
            return 0;
        });
        serializer.reset();
    }
    // Success was reported for both, before the parses ended.
    EXPECT_EQ(reports->all(), (std::vector<std::string>{"success", "success"}));
    for (int i = 0; i < 4; ++i) settle_a_while();
    EXPECT_EQ(events->count("+weak_availability_enties_updated"), 0u);
}

} // namespace
