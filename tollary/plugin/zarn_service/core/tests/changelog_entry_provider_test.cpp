// The entry provider between scripted poll and STOMP sides: its states,
// what the subscribers hear, and its lifetime.

#include "zarn_feed/changelog_entry_provider.hpp"

#include "feed_test_support.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>

namespace {

using namespace feed_test;

// One get_latest_page, poll_changelog or subscribe call of a scripted side.
struct call {
    std::string kind; // "latest", "poll" or "stomp"
    std::string argument; // the last known id, or the monitor address
    std::shared_ptr<changelog_feed_observer> feed_observer;
    std::shared_ptr<changelog_observer> observer;
    std::shared_ptr<int> disposed = std::make_shared<int>(0);
    bool running() const { return *disposed == 0; }
};

struct scripted_sides : changelog_poll_interface, changelog_stomp_interface {
    std::vector<call> calls;
    // When set, subscribe throws this.
    std::optional<std::string> refuse;

    kerrow::disposable_ptr get_latest_page(std::shared_ptr<changelog_feed_observer> observer) override {
        return add({"latest", "", std::move(observer), nullptr});
    }
    kerrow::disposable_ptr poll_changelog(std::string const& last_known_id,
                                          std::shared_ptr<changelog_feed_observer> observer) override {
        return add({"poll", last_known_id, std::move(observer), nullptr});
    }
    kerrow::disposable_ptr subscribe(kerrow::net::uri const& monitor,
                                     std::shared_ptr<changelog_observer> observer) override {
        if (refuse) throw std::invalid_argument(*refuse);
        return add({"stomp", monitor.string(), nullptr, std::move(observer)});
    }

    kerrow::disposable_ptr add(call c) {
        calls.push_back(std::move(c));
        auto flag = calls.back().disposed;
        return std::make_shared<kerrow::generic_disposable>([flag] { ++*flag; });
    }
    call& last() { return calls.back(); }
    std::size_t running() const {
        std::size_t n = 0;
        for (auto const& c : calls) n += c.running();
        return n;
    }
    // "latest", "poll <id>", "stomp <address>" for each call, disposed ones
    // in brackets.
    std::vector<std::string> summary() const {
        std::vector<std::string> s;
        for (auto const& c : calls) {
            std::string text = c.kind + (c.argument.empty() ? "" : " " + c.argument);
            s.push_back(c.running() ? text : "[" + text + "]");
        }
        return s;
    }
};

changelog_entry_ptr entry(std::string id) {
    auto e = std::make_shared<changelog_entry>();
    e->id = std::move(id);
    return e;
}

// A feed as the poller makes it: entries newest first.
changelog_feed_ptr feed(std::vector<std::string> ids, std::string monitor = "", std::string latest = "-") {
    auto f = std::make_shared<changelog_feed>();
    for (auto& id : ids) f->entries.push_back(entry(id));
    f->latest_id = latest == "-" ? (ids.empty() ? "" : ids.front()) : latest;
    if (!monitor.empty()) f->monitor = kerrow::net::uri::parse(monitor);
    return f;
}

std::string const monitor = "stomp://broker:61613/?destination=/topic/changelog";

struct provider_test : ::testing::Test {
    captured_log log;
    std::shared_ptr<manual_serializer> serializer = std::make_shared<manual_serializer>();
    std::shared_ptr<scripted_sides> sides = std::make_shared<scripted_sides>();
    std::optional<changelog_entry_provider> provider{std::in_place, log.logger, serializer, sides, sides};
    std::shared_ptr<recording_observer> subscriber = std::make_shared<recording_observer>();
    kerrow::disposable_ptr subscription = provider->subscribe(subscriber);

    // Started and on STOMP after a first page whose newest id is "10".
    void to_stomp() {
        provider->start();
        sides->last().feed_observer->on_feed(feed({"10", "9"}, monitor));
        ASSERT_EQ(sides->last().kind, "stomp");
    }
    // Started and polling from "10".
    void to_polling() {
        provider->start();
        sides->last().feed_observer->on_feed(feed({"10", "9"}));
        ASSERT_EQ(sides->last().kind, "poll");
    }
};

TEST_F(provider_test, start_fetches_the_first_page_and_subscribers_hear_nothing_of_it) {
    provider->start();
    EXPECT_EQ(sides->summary(), (std::vector<std::string>{"latest"}));
    EXPECT_TRUE(log.contains("Starting monitoring the quenby changelogs.\n"));
    EXPECT_TRUE(log.contains("Retrieving the first page of the quenby changelog.\n"));
    sides->last().feed_observer->on_feed(feed({"10", "9"}, monitor));
    EXPECT_EQ(sides->summary(), (std::vector<std::string>{"[latest]", "stomp " + monitor}));
    EXPECT_TRUE(subscriber->events.empty());
    EXPECT_TRUE(log.contains("Got the first page of quenby changelog feed.\n"));
    EXPECT_TRUE(log.contains("Starting STOMP monitoring for quenby changelogs with monitor uri: \"" + monitor + "\".\n"));
}

TEST_F(provider_test, a_first_page_without_monitor_starts_polling_from_its_newest_id) {
    provider->start();
    sides->last().feed_observer->on_feed(feed({"10", "9"}));
    EXPECT_EQ(sides->summary(), (std::vector<std::string>{"[latest]", "poll 10"}));
    EXPECT_EQ(log.at(30), (std::vector<std::string>{"Received an empty STOMP monitor uri from the quenby changelog "
                                                    "feed.\n"}));
    EXPECT_TRUE(log.contains("Starting HTTP poller for quenby changelogs with last known id: \"10\".\n"));
    EXPECT_TRUE(subscriber->events.empty());
}

TEST_F(provider_test, an_empty_first_page_polls_with_an_empty_last_id) {
    provider->start();
    sides->last().feed_observer->on_feed(feed({}));
    EXPECT_EQ(sides->summary(), (std::vector<std::string>{"[latest]", "poll"}));
    EXPECT_TRUE(log.contains("with last known id: \"\".\n"));
}

TEST_F(provider_test, a_failed_first_page_is_heard_and_the_fetch_goes_on) {
    provider->start();
    sides->last().feed_observer->on_error("no route");
    std::string text = "Unable to start monitoring because an error occurred when retrieving the first page of the "
                       "quenby changelog feed: no route Retrying.";
    EXPECT_EQ(subscriber->events, (std::vector<std::string>{"error " + text}));
    EXPECT_EQ(log.at(20), (std::vector<std::string>{text + "\n"}));
    EXPECT_EQ(sides->summary(), (std::vector<std::string>{"latest"}));
}

TEST_F(provider_test, stomp_entries_and_connection) {
    to_stomp();
    auto stomp = sides->last().observer;
    stomp->on_connected();
    stomp->on_entry(entry("11"));
    stomp->on_entry(entry("12"));
    EXPECT_EQ(subscriber->events, (std::vector<std::string>{"connected", "entry 11", "entry 12"}));
}

TEST_F(provider_test, a_stomp_failure_is_heard_once_and_polling_starts_from_the_newest_entry_when_the_task_runs) {
    to_stomp();
    auto stomp = sides->last().observer;
    stomp->on_entry(entry("11"));
    stomp->on_error("Connection refused");
    std::string text = "An error occurred with STOMP monitoring: Connection refused Switching to poller.";
    EXPECT_EQ(subscriber->events, (std::vector<std::string>{"entry 11", "error " + text}));
    EXPECT_EQ(log.at(20), (std::vector<std::string>{text + "\n"}));
    // Not inside the STOMP callback: only once the queued task runs.
    EXPECT_EQ(sides->summary().back(), "stomp " + monitor);
    EXPECT_EQ(serializer->names(), (std::vector<std::string>{"Safely switching to poller"}));
    serializer->run();
    EXPECT_EQ(sides->summary(), (std::vector<std::string>{"[latest]", "[stomp " + monitor + "]", "poll 11"}));
}

TEST_F(provider_test, two_stomp_failures_switch_once) {
    to_stomp();
    sides->last().observer->on_error("ERROR frame");
    sides->last().observer->on_error("lost");
    EXPECT_EQ(subscriber->count("error "), 2u);
    serializer->run();
    EXPECT_EQ(sides->summary(), (std::vector<std::string>{"[latest]", "[stomp " + monitor + "]", "poll 10"}));
}

TEST_F(provider_test, polled_entries_reach_the_subscribers_oldest_first_then_stomp_again) {
    to_polling();
    auto poll = sides->last().feed_observer;
    poll->on_feed(feed({"13", "12", "11"}));
    EXPECT_EQ(subscriber->events, (std::vector<std::string>{"entry 11", "entry 12", "entry 13"}));
    EXPECT_EQ(sides->summary().back(), "poll 10");
    poll->on_feed(feed({"15", "14"}, monitor));
    EXPECT_EQ(subscriber->entry_ids(), (std::vector<std::string>{"11", "12", "13", "14", "15"}));
    EXPECT_EQ(sides->summary(),
              (std::vector<std::string>{"[latest]", "[poll 10]", "stomp " + monitor}));
    // Polling again after a STOMP failure goes on from the newest polled id.
    sides->last().observer->on_error("gone");
    serializer->run();
    EXPECT_EQ(sides->summary().back(), "poll 15");
}

TEST_F(provider_test, a_failed_poll_is_heard_and_polling_goes_on) {
    to_polling();
    sides->last().feed_observer->on_error("Server returns with: \"500 Oops\" while 200 OK expected.");
    EXPECT_EQ(subscriber->events,
              (std::vector<std::string>{"error An error occurred with poller: Server returns with: \"500 Oops\" while "
                                        "200 OK expected. Retrying."}));
    EXPECT_EQ(sides->summary().back(), "poll 10");
    EXPECT_EQ(sides->running(), 1u);
}

TEST_F(provider_test, starting_twice_warns_and_the_second_handle_does_nothing) {
    auto first = provider->start();
    auto second = provider->start();
    EXPECT_EQ(log.at(20), (std::vector<std::string>{"The quenby changelog monitoring has already started.\n"}));
    second->dispose();
    EXPECT_EQ(sides->summary(), (std::vector<std::string>{"latest"}));
}

TEST_F(provider_test, stop_and_start_again_fetches_the_first_page_again) {
    auto stop = provider->start();
    sides->last().feed_observer->on_feed(feed({"10"}, monitor));
    stop->dispose();
    EXPECT_TRUE(log.contains("Stopped quenby changelog monitoring.\n"));
    EXPECT_EQ(sides->running(), 0u);
    stop->dispose(); // once only
    EXPECT_EQ(log.count("Stopped quenby changelog monitoring."), 1u);
    provider->start();
    EXPECT_EQ(sides->summary(), (std::vector<std::string>{"[latest]", "[stomp " + monitor + "]", "latest"}));
    sides->last().feed_observer->on_feed(feed({"20"}));
    EXPECT_EQ(sides->summary().back(), "poll 20");
}

TEST_F(provider_test, a_stop_before_the_queued_switch_is_not_undone) {
    auto stop = provider->start();
    sides->last().feed_observer->on_feed(feed({"10"}, monitor));
    sides->last().observer->on_error("lost");
    stop->dispose();
    serializer->run();
    EXPECT_EQ(sides->running(), 0u);
    EXPECT_EQ(sides->summary().back(), "[stomp " + monitor + "]");
}

TEST_F(provider_test, stopping_with_nothing_running_is_still_logged) {
    auto stop = provider->start();
    sides->last().feed_observer->on_feed(feed({"10"}));
    stop->dispose();
    EXPECT_TRUE(log.contains("Stopped quenby changelog monitoring.\n"));
    auto again = provider->start();
    again->dispose();
    EXPECT_EQ(log.count("Stopped quenby changelog monitoring."), 2u);
}

TEST_F(provider_test, a_later_subscriber_is_heard_first_and_every_one_hears_everything) {
    auto order = std::make_shared<std::vector<std::string>>();
    auto a = std::make_shared<recording_observer>("a", order);
    auto b = std::make_shared<recording_observer>("b", order);
    auto ha = provider->subscribe(a);
    auto hb = provider->subscribe(b);
    to_stomp();
    sides->last().observer->on_entry(entry("11"));
    sides->last().observer->on_connected();
    EXPECT_EQ(*order, (std::vector<std::string>{"b: entry 11", "a: entry 11", "b: connected", "a: connected"}));
    EXPECT_EQ(subscriber->events, (std::vector<std::string>{"entry 11", "connected"}));
    EXPECT_EQ(log.count("Subscribed a receiver to quenby changelog event notifications.\n"), 3u);
}

TEST_F(provider_test, unsubscribing_once_and_after_the_provider_is_gone) {
    auto other = std::make_shared<recording_observer>();
    auto handle = provider->subscribe(other);
    handle->dispose();
    handle->dispose();
    EXPECT_EQ(log.count("Unsubscribed a receiver from quenby changelog event notifications.\n"), 1u);
    to_stomp();
    sides->last().observer->on_entry(entry("11"));
    EXPECT_TRUE(other->events.empty());
    EXPECT_EQ(subscriber->events.size(), 1u);
    provider.reset();
    subscription->dispose();
    EXPECT_EQ(log.count("Unsubscribed a receiver"), 1u);
}

// Unsubscribes itself on its first notification.
struct leaving_observer : recording_observer {
    kerrow::disposable_ptr handle;
    void on_entry(changelog_entry_ptr const& e) override {
        recording_observer::on_entry(e);
        if (handle) handle->dispose();
    }
};

TEST_F(provider_test, a_subscriber_may_leave_inside_a_notification) {
    auto leaving = std::make_shared<leaving_observer>();
    leaving->handle = provider->subscribe(leaving);
    to_polling();
    sides->last().feed_observer->on_feed(feed({"12", "11"}));
    EXPECT_EQ(leaving->entry_ids(), (std::vector<std::string>{"11"}));
    EXPECT_EQ(subscriber->entry_ids(), (std::vector<std::string>{"11", "12"}));
}

TEST_F(provider_test, a_monitor_address_the_stomp_side_refuses_leaves_the_feed_polled) {
    sides->refuse = "no STOMP endpoint in that address";
    provider->start();
    sides->last().feed_observer->on_feed(feed({"10"}, "http://not-stomp/"));
    EXPECT_EQ(sides->summary(), (std::vector<std::string>{"[latest]", "poll 10"}));
    ASSERT_EQ(log.at(20).size(), 1u);
    EXPECT_EQ(log.at(20)[0], "Cannot start STOMP monitoring for quenby changelogs with monitor uri: \"http://not-stomp/\": "
                             "no STOMP endpoint in that address Polling instead.\n");
    // Every later feed names it again: polling goes on, and it is told once.
    sides->last().feed_observer->on_feed(feed({"11"}, "http://not-stomp/"));
    EXPECT_EQ(subscriber->entry_ids(), (std::vector<std::string>{"11"}));
    EXPECT_EQ(sides->summary().back(), "poll 10");
    EXPECT_EQ(log.at(20).size(), 1u);
    sides->refuse.reset();
    sides->last().feed_observer->on_feed(feed({}, monitor, "11"));
    EXPECT_EQ(sides->summary().back(), "stomp " + monitor);
}

TEST_F(provider_test, without_a_stomp_side_the_changelog_is_polled) {
    provider.emplace(log.logger, serializer, sides, nullptr);
    provider->subscribe(subscriber);
    provider->start();
    sides->last().feed_observer->on_feed(feed({"10"}, monitor));
    EXPECT_EQ(sides->summary().back(), "poll 10");
    sides->last().feed_observer->on_feed(feed({"11"}, monitor));
    EXPECT_EQ(sides->summary().back(), "poll 10");
    EXPECT_EQ(log.at(30).size(), 0u);
}

TEST_F(provider_test, the_monitor_password_is_not_logged) {
    provider->start();
    sides->last().feed_observer->on_feed(feed({"10"}, "stomp://feed:s3cret@broker:61613/?destination=/topic/c"));
    EXPECT_EQ(sides->last().argument, "stomp://feed:s3cret@broker:61613/?destination=/topic/c");
    EXPECT_FALSE(log.contains("s3cret"));
    EXPECT_TRUE(log.contains("\"stomp://feed:<redacted>@broker:61613/?destination=/topic/c\""));
}

TEST_F(provider_test, destruction_ends_the_monitoring_and_late_results_are_dropped) {
    to_stomp();
    auto stomp = sides->last().observer;
    stomp->on_error("lost"); // queues the switch
    provider.reset();
    EXPECT_TRUE(log.contains("Destroying quenby changelog monitoring object.\n"));
    EXPECT_EQ(sides->running(), 0u);
    auto heard = subscriber->events.size();
    stomp->on_entry(entry("99"));
    serializer->run();
    EXPECT_EQ(subscriber->events.size(), heard);
    EXPECT_EQ(sides->calls.size(), 2u);
}

TEST_F(provider_test, a_task_serializer_gone_leaves_the_provider_on_stomp) {
    to_stomp();
    provider.emplace(log.logger, std::weak_ptr<kerrow::task_serializer>(), sides, sides);
    provider->subscribe(subscriber);
    provider->start();
    sides->last().feed_observer->on_feed(feed({"10"}, monitor));
    sides->last().observer->on_error("lost");
    EXPECT_EQ(subscriber->count("error An error occurred with STOMP monitoring: lost"), 1u);
    EXPECT_EQ(sides->summary().back(), "stomp " + monitor);
}

} // namespace
