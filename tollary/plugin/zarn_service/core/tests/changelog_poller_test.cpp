// The changelog poller over the base library's HTTP client and poller,
// against the client product's stand-in (tests/peers/quenby_service.py).

#include "zarn_feed/changelog_poller.hpp"

#include "feed_test_support.hpp"
#include "quenby_peer.hpp"

#include "kerrow/curl_core.hpp"
#include "kerrow/protocols/http/client.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

namespace {

using namespace feed_test;
namespace http = kerrow::protocols::http;

std::string change(int n) { return "urn:quenby:changelog:" + std::to_string(n); }

// The change ids from `from` down to `to`.
std::vector<std::string> changes(int from, int to) {
    std::vector<std::string> ids;
    for (int n = from; n >= to; --n) ids.push_back(change(n));
    return ids;
}

std::vector<std::string> ids_of(changelog_feed const& f) {
    std::vector<std::string> ids;
    for (auto const& e : f.entries) ids.push_back(e->id);
    return ids;
}

std::string const atom = "http://www.w3.org/2005/Atom";

std::string page_text(std::vector<std::string> const& ids, std::string const& next) {
    std::string t = "<feed xmlns=\"" + atom + "\">";
    if (!next.empty()) t += "<link rel=\"next\" href=\"" + next + "\"/>";
    for (auto const& id : ids) t += "<entry><id>" + id + "</id></entry>";
    return t + "</feed>";
}

struct poller_test : ::testing::Test {
    event_loop loop;
    quenby_peer peer;
    std::shared_ptr<kerrow::curl_core> curl = std::make_shared<kerrow::curl_core>(loop.log.logger, loop.core->get_io_service());
    std::shared_ptr<http::client> client = std::make_shared<http::client>(curl);
    std::shared_ptr<http::poller> http_poller = std::make_shared<http::poller>(loop.core, client, loop.log.logger);
    std::optional<changelog_poller> poller;
    std::shared_ptr<recording_feed_observer> observer = std::make_shared<recording_feed_observer>();

    poller_test() {
        http_poller->set_host_polling_interval(kerrow::timedelta::milliseconds(50));
        http_poller->set_host_max_backoff_interval(kerrow::timedelta::milliseconds(200));
        use_start_path("/changelog");
    }
    ~poller_test() override {
        poller.reset();
        http_poller.reset();
        client.reset();
        loop.run_for(std::chrono::milliseconds(20));
    }

    void use_start_path(std::string const& path) {
        poller.emplace(loop.log.logger, loop.core, loop.core, kerrow::net::uri::parse(peer.url(path)), http_poller);
    }
    void add_changes(int count, int per_page) {
        peer.command(R"({"cmd": "changelog", "per_page": )" + std::to_string(per_page) + "}");
        peer.command(R"({"cmd": "change", "count": )" + std::to_string(count) + "}");
    }
    bool feeds(std::size_t n) {
        return loop.run_until([&] { return observer->feeds.size() >= n; });
    }
    bool errors(std::size_t n) {
        return loop.run_until([&] { return observer->errors.size() >= n; });
    }
    // The peer logs a request once it has answered it: a line may come in
    // after the answer was taken. Waits until n such requests were logged.
    bool served(std::string const& method_and_path, std::size_t n) {
        return loop.run_until([&] { return peer.count_requests(method_and_path) >= n; });
    }
    // The requests after the first `skip`.
    std::vector<std::string> requests_from(std::size_t skip) {
        auto all = peer.request_summary();
        return std::vector<std::string>(all.begin() + std::min(skip, all.size()), all.end());
    }
};

TEST_F(poller_test, the_last_id_on_the_first_page) {
    add_changes(9, 3);
    auto handle = poller->poll_changelog(change(7), observer);
    ASSERT_TRUE(feeds(2)) << loop.log.target->text();
    EXPECT_EQ(ids_of(*observer->feeds[0]), changes(9, 8));
    EXPECT_EQ(observer->feeds[0]->latest_id, change(9));
    // The next cycle asks the start address again and finds nothing new.
    EXPECT_TRUE(observer->feeds[1]->entries.empty());
    EXPECT_TRUE(served("GET /changelog", 2));
    EXPECT_EQ(peer.count_requests("GET /changelog?page=2"), 0u);
    EXPECT_TRUE(loop.log.contains("Last known id matched: " + change(7) + ". Dispatching...\n"));
    EXPECT_TRUE(loop.log.contains("Polling " + peer.url("/changelog") + " started.\n"));
    EXPECT_TRUE(loop.log.contains("Polling " + peer.url("/changelog") + " restarted.\n"));
    EXPECT_TRUE(loop.log.at(20).empty());
}

TEST_F(poller_test, the_last_id_on_the_third_page) {
    add_changes(9, 3);
    auto handle = poller->poll_changelog(change(2), observer);
    ASSERT_TRUE(feeds(1));
    EXPECT_EQ(ids_of(*observer->feeds[0]), changes(9, 3));
    EXPECT_EQ(observer->feeds[0]->latest_id, change(9));
    // Repeats of the start address may come between (their pages are
    // passed over while the walk runs).
    ASSERT_TRUE(served("GET /changelog?page=3", 1));
    EXPECT_EQ(peer.request_summary().front(), "GET /changelog 200");
    EXPECT_EQ(peer.count_requests("GET /changelog?page=2"), 1u);
    EXPECT_EQ(peer.count_requests("GET /changelog?page=3"), 1u);
    // The new last id is the first entry of page one: a newer change is all
    // the next feed holds.
    peer.command(R"({"cmd": "change"})");
    ASSERT_TRUE(loop.run_until([&] {
        return !observer->feeds.empty() && !observer->feeds.back()->entries.empty() && observer->feeds.size() > 1;
    }));
    for (std::size_t i = 1; i + 1 < observer->feeds.size(); ++i) EXPECT_TRUE(observer->feeds[i]->entries.empty());
    EXPECT_EQ(ids_of(*observer->feeds.back()), (std::vector<std::string>{change(10)}));
}

TEST_F(poller_test, the_last_id_nowhere) {
    add_changes(5, 2);
    auto handle = poller->poll_changelog("urn:gone", observer);
    ASSERT_TRUE(feeds(2));
    EXPECT_EQ(ids_of(*observer->feeds[0]), changes(5, 1));
    EXPECT_EQ(loop.log.at(20),
              (std::vector<std::string>{
                  "The last known changelog id \"urn:gone\" was not found in any pages of " + peer.url("/changelog") +
                      ". Reset the last know changelog id and process all the changelogs.\n",
                  "Started processing from changelog id \"" + change(1) + "\".\n"}));
    EXPECT_TRUE(loop.log.contains("Last page reached. Dispatching...\n"));
    // The first entry of the first page became the last known id.
    EXPECT_TRUE(observer->feeds[1]->entries.empty());
}

TEST_F(poller_test, an_empty_last_id_walks_every_page_without_the_warnings) {
    add_changes(5, 2);
    auto handle = poller->poll_changelog("", observer);
    ASSERT_TRUE(feeds(2));
    EXPECT_EQ(ids_of(*observer->feeds[0]), changes(5, 1));
    EXPECT_TRUE(loop.log.at(20).empty());
    EXPECT_TRUE(observer->feeds[1]->entries.empty());
}

TEST_F(poller_test, an_empty_last_id_matches_an_entry_without_id) {
    peer.command(R"({"cmd": "document", "path": "/ids", "body": )" +
                 json(page_text({"c", "", "a"}, "@BASE@/never")) + "}");
    use_start_path("/ids");
    auto handle = poller->poll_changelog("", observer);
    ASSERT_TRUE(feeds(1));
    EXPECT_EQ(ids_of(*observer->feeds[0]), (std::vector<std::string>{"c"}));
    EXPECT_EQ(peer.count_requests("GET /never"), 0u);
}

TEST_F(poller_test, a_404_on_a_later_page_restarts_at_the_start_address) {
    add_changes(6, 2);
    peer.command(R"({"cmd": "status", "path": "/changelog?page=2", "status": 404, "count": 1})");
    auto handle = poller->poll_changelog("urn:gone", observer);
    ASSERT_TRUE(errors(1));
    EXPECT_EQ(observer->errors[0], "Server returns with: \"404 Not Found\" while 200 OK expected.");
    ASSERT_TRUE(feeds(1));
    EXPECT_EQ(ids_of(*observer->feeds[0]), changes(6, 1));
    // The pages read before the failure were dropped, not delivered twice,
    // and the cycle began again at the start address.
    ASSERT_TRUE(served("GET /changelog?page=2", 2));
    auto requests = peer.request_summary();
    auto failed = std::find(requests.begin(), requests.end(), "GET /changelog?page=2 404");
    ASSERT_NE(failed, requests.end());
    EXPECT_NE(std::find(failed, requests.end(), "GET /changelog 200"), requests.end());
    EXPECT_EQ(observer->errors.size(), 1u);
}

TEST_F(poller_test, a_500_at_the_start_address_is_retried_there) {
    add_changes(2, 2);
    peer.command(R"({"cmd": "status", "path": "/changelog", "status": 500, "count": 2})");
    auto handle = poller->poll_changelog(change(1), observer);
    ASSERT_TRUE(feeds(1));
    EXPECT_EQ(observer->errors, (std::vector<std::string>(2, "Server returns with: \"500 Internal Server Error\" while "
                                                             "200 OK expected.")));
    EXPECT_EQ(ids_of(*observer->feeds[0]), (std::vector<std::string>{change(2)}));
    ASSERT_TRUE(served("GET /changelog", 3));
    auto requests = peer.request_summary();
    EXPECT_EQ(std::vector<std::string>(requests.begin(), requests.begin() + 3),
              (std::vector<std::string>{"GET /changelog 500", "GET /changelog 500", "GET /changelog 200"}));
}

TEST_F(poller_test, a_transport_failure_is_a_failure) {
    peer.command(R"({"cmd": "changelog", "per_page": 2})");
    poller.emplace(loop.log.logger, loop.core, loop.core,
                   kerrow::net::uri::parse("http://127.0.0.1:" + std::to_string(kerrow::testing::free_port()) + "/c"),
                   http_poller);
    auto handle = poller->poll_changelog("x", observer);
    ASSERT_TRUE(errors(2));
    EXPECT_TRUE(observer->feeds.empty());
}

TEST_F(poller_test, a_next_link_back_into_the_walk_ends_it_as_the_last_page) {
    peer.command(R"({"cmd": "document", "path": "/loop/1", "body": )" + json(page_text({"b2", "b1"}, "@BASE@/loop/2")) +
                 "}");
    peer.command(R"({"cmd": "document", "path": "/loop/2", "body": )" + json(page_text({"a2", "a1"}, "@BASE@/loop/1")) +
                 "}");
    use_start_path("/loop/1");
    auto handle = poller->poll_changelog("gone", observer);
    ASSERT_TRUE(feeds(1));
    EXPECT_EQ(ids_of(*observer->feeds[0]), (std::vector<std::string>{"b2", "b1", "a2", "a1"}));
    // The next cycle finds the newest id on the first page: /loop/2 was read
    // once, and only after /loop/1.
    ASSERT_TRUE(feeds(2));
    ASSERT_TRUE(served("GET /loop/2", 1));
    EXPECT_EQ(peer.count_requests("GET /loop/2"), 1u);
    EXPECT_EQ(peer.request_summary().front(), "GET /loop/1 200");
    EXPECT_TRUE(loop.log.contains("The changelog page " + peer.url("/loop/1") + " was read before in this walk of " +
                                  peer.url("/loop/1") + ".\n"));
    EXPECT_TRUE(loop.log.contains("Last page reached. Dispatching...\n"));
}

TEST_F(poller_test, a_page_linking_to_itself_ends_the_walk) {
    peer.command(R"({"cmd": "document", "path": "/self", "body": )" + json(page_text({"s"}, "@BASE@/self")) + "}");
    use_start_path("/self");
    auto handle = poller->poll_changelog("gone", observer);
    ASSERT_TRUE(feeds(2));
    EXPECT_EQ(ids_of(*observer->feeds[0]), (std::vector<std::string>{"s"}));
    EXPECT_TRUE(observer->feeds[1]->entries.empty());
}

TEST_F(poller_test, an_endless_chain_ends_after_a_thousand_pages) {
    add_changes(1005, 1);
    auto handle = poller->poll_changelog("", observer);
    ASSERT_TRUE(feeds(1));
    EXPECT_EQ(ids_of(*observer->feeds[0]), changes(1005, 6));
    EXPECT_TRUE(loop.log.contains("The walk of " + peer.url("/changelog") +
                                  " read 1000 changelog pages without the last known id.\n"));
    EXPECT_EQ(peer.count_requests("GET /changelog?page=1001"), 0u);
}

TEST_F(poller_test, ten_thousand_entries_on_a_hundred_pages) {
    add_changes(10000, 100);
    auto handle = poller->poll_changelog("", observer);
    ASSERT_TRUE(feeds(1));
    EXPECT_EQ(ids_of(*observer->feeds[0]), changes(10000, 1));
    ASSERT_TRUE(served("GET /changelog?page=100", 1));
    EXPECT_EQ(peer.count_requests("GET /changelog?page=100"), 1u);
    EXPECT_EQ(peer.count_requests("GET /changelog?page=101"), 0u);
}

// The real client, counting the requests as they go out.
struct counting_client : http::client_interface {
    explicit counting_client(std::shared_ptr<http::client_interface> inner) : inner(std::move(inner)) {}
    kerrow::disposable_ptr request(http::request req, http::http_receiver_ptr receiver) override {
        asked.push_back(req.uri.string());
        return inner->request(std::move(req), std::move(receiver));
    }
    std::size_t count(std::string const& url) const { return std::count(asked.begin(), asked.end(), url); }
    std::shared_ptr<http::client_interface> inner;
    std::vector<std::string> asked; // the event loop's thread only
};

// The base poller repeats a request an interval after its answer; with no
// interval at all the repeat goes out while the page is still parsed. A
// page of the walk is still asked for once.
TEST_F(poller_test, each_page_of_a_walk_is_asked_for_once_however_short_the_polling_interval) {
    add_changes(9, 3);
    auto counting = std::make_shared<counting_client>(client);
    auto fast = std::make_shared<http::poller>(loop.core, counting, loop.log.logger);
    fast->set_host_polling_interval(kerrow::timedelta::zero());
    poller.emplace(loop.log.logger, loop.core, loop.core, kerrow::net::uri::parse(peer.url("/changelog")), fast);
    auto handle = poller->poll_changelog(change(1), observer);
    ASSERT_TRUE(feeds(1));
    EXPECT_EQ(ids_of(*observer->feeds[0]), changes(9, 2));
    EXPECT_EQ(counting->count(peer.url("/changelog?page=2")), 1u);
    EXPECT_EQ(counting->count(peer.url("/changelog?page=3")), 1u);
    EXPECT_GE(counting->count(peer.url("/changelog")), 1u);
    handle->dispose();
}

TEST_F(poller_test, unreadable_and_foreign_pages) {
    peer.command(R"({"cmd": "document", "path": "/bad", "body": "<feed><entry></feed>"})");
    use_start_path("/bad");
    auto handle = poller->poll_changelog("x", observer);
    ASSERT_TRUE(errors(1));
    EXPECT_EQ(observer->errors[0], "Internal warnings of parsing changelog feed: Start-end tags mismatch near 15");
    handle->dispose();

    // Well-formed but no feed: a page without entries or next, the last one.
    peer.command(R"({"cmd": "document", "path": "/entry", "body": "<entry xmlns=\"http://www.w3.org/2005/Atom\"/>"})");
    use_start_path("/entry");
    handle = poller->poll_changelog("x", observer);
    ASSERT_TRUE(feeds(1));
    EXPECT_TRUE(observer->feeds[0]->entries.empty());
    EXPECT_TRUE(loop.log.contains("Last page reached. Dispatching...\n"));
    EXPECT_EQ(loop.log.count("Started processing from changelog id"), 0u);
}

TEST_F(poller_test, the_latest_page_is_delivered_once_then_polling_stops) {
    add_changes(5, 3);
    peer.command(R"({"cmd": "status", "path": "/changelog", "status": 503, "count": 2})");
    auto handle = poller->get_latest_page(observer);
    ASSERT_TRUE(feeds(1));
    EXPECT_EQ(observer->errors.size(), 2u);
    EXPECT_EQ(ids_of(*observer->feeds[0]), changes(5, 3));
    EXPECT_EQ(observer->feeds[0]->latest_id, change(5));
    EXPECT_TRUE(loop.log.contains("Get latest page " + peer.url("/changelog") + " started.\n"));
    EXPECT_TRUE(loop.log.contains("Got latest changelog page. Dispatching...\n"));
    // Two failures and the page: no request after it.
    ASSERT_TRUE(served("GET /changelog", 3));
    loop.run_for(std::chrono::milliseconds(500));
    EXPECT_EQ(peer.request_summary().size(), 3u);
    EXPECT_EQ(observer->feeds.size(), 1u);
}

TEST_F(poller_test, disposing_ends_the_poll_once_and_after_the_poller_is_gone_does_nothing) {
    add_changes(2, 2);
    auto handle = poller->poll_changelog(change(1), observer);
    ASSERT_TRUE(feeds(1));
    handle->dispose();
    EXPECT_EQ(loop.log.count("Cancelling Changelog HTTP poller.\n"), 1u);
    handle->dispose();
    EXPECT_EQ(loop.log.count("Cancelling Changelog HTTP poller.\n"), 1u);
    auto delivered = observer->feeds.size();
    // What was under way when disposed is logged by now; nothing follows.
    loop.run_for(std::chrono::milliseconds(300));
    auto requests = peer.request_summary().size();
    loop.run_for(std::chrono::milliseconds(500));
    EXPECT_EQ(peer.request_summary().size(), requests);
    EXPECT_EQ(observer->feeds.size(), delivered);

    auto other = poller->get_latest_page(observer);
    poller.reset();
    EXPECT_EQ(loop.log.count("Cancelling Changelog HTTP poller.\n"), 2u);
    other->dispose();
}

} // namespace
