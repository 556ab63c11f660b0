// The handler registry and the update service in a real engine (plug-in
// test host, its low-priority serializer) with a scripted change feed and
// the client product's stand-in: which resolve entries get handlers, how
// the changelog's operations reach them, and the consumers' queues.

#include "zarn_service/handler_registry.hpp"
#include "zarn_service/update_service.hpp"
#include "zarn_service/zarn_handler.hpp"

#include "scripted_feed.hpp"
#include "zarn_test_support.hpp"

#include "coro/spawn.hpp"
#include "coro/task_serializer_handler.hpp"

#include "sequencer/testing/plugin_test_host.hpp"
#include "trevo/treeutil/paths.hpp"

#include <gtest/gtest.h>

#include <boost/system/system_error.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using namespace zarn_test;
namespace trevo = tollary::trevo;
namespace tu = trevo::treeutil;

// Makes a resolve entry for the peer's elements: path is where they appear in the tree, and
// resource is the name by which changelog operations find the handler.
quenby::service_collection resolve(std::string const& base, std::string const& path, std::string const& resource) {
    return quenby::service_collection(quenby::service_link("id", base + "/elements/{id}", "application/xml"), path,
                                      resource);
}

// Fixture for the registry and the update service, which a test can use together or apart. The
// document has /zarn for the monitoring status, /data for asking nodes, /kept with a child that
// was there before, and /empty without children; the last two show which existing entries a
// handler may take over.
struct registry_test : ::testing::Test {
    quenby_peer peer;
    tollary::schedule::testing::plugin_test_host host{
        "<entry><zarn/><data/><kept><entry name=\"old\"/></kept><empty/></entry>"};
    captured_log log;
    std::shared_ptr<kerrow::curl_core> curl;
    // Shared between the tests and the provider: tests play the change feed by calling the
    // callbacks found here.
    std::shared_ptr<scripted_sides> sides = std::make_shared<scripted_sides>();
    std::unique_ptr<quenby::update_service> updates;
    std::unique_ptr<quenby::handler_registry> registry;
    std::unique_ptr<coro::task_serializer_handler> coroutines;
    // Set after monitor_operations has returned, so it tells a finished monitoring from one that
    // is still waiting.
    bool monitoring_ended = false;

    registry_test() {
        host.start();
        curl = std::make_shared<kerrow::curl_core>(log.logger, host.engine().asio());
    }
    ~registry_test() override {
        // The coroutines are stopped first because they use the registry and this fixture. The
        // registry follows under the document, where its handlers were registered, and then the
        // update service that fed it.
        if (coroutines) coroutines->shutdown();
        host.with_document([&](trevo::node) {
            registry.reset();
            return 0;
        });
        updates.reset();
        host.settle();
    }
    // Creates the registry and registers the entries in one document access. A test may call it
    // again once the registry has been reset.
    void make(bool remove_on_delete, std::vector<quenby::service_collection> const& entries) {
        host.with_document([&](trevo::node) {
            registry = std::make_unique<quenby::handler_registry>(
                remove_on_delete, host.document(), host.document()->namespace_manager(),
                host.engine().get_low_pri_task_serializer(), curl, 360, log.logger, false);
            quenby::service_document document;
            document.resolve_entries = entries;
            registry->register_handlers(document);
            return 0;
        });
    }
    // The update service over the scripted feed, and the registry following it.
    void monitor() {
        // The scripted sides are passed twice because one object plays both sources of the
        // provider, the paged feed and the pushed one.
        auto provider = std::make_shared<quenby::changelog_entry_provider>(
            log.logger, host.engine().get_low_pri_task_serializer(), sides, sides);
        updates = std::make_unique<quenby::update_service>(host.engine().asio(), log.logger, provider);
        sides->answer_first_page();
        coroutines =
            std::make_unique<coro::task_serializer_handler>(host.engine().get_low_pri_task_serializer());
        trevo::node entry = host.with_document([&](trevo::node root) { return tu::get_entry(root, "/zarn"); });
        // The consumer is made before the coroutine is spawned, so notifications from here on are
        // queued for it even if the coroutine has not run yet. It is moved on into the registry,
        // which is why the lambda is mutable.
        coro::spawn(*coroutines, [this, entry, consumer = updates->make_consumer()](coro::yield_context y) mutable {
            registry->monitor_operations(std::move(consumer), entry, y);
            monitoring_ended = true;
        });
        host.settle();
    }
    // Delivers one changelog entry the way the pushed side of the feed does. Entries are handled
    // later and in the order announced, so tests have to wait for the effect.
    void announce(quenby::changelog_entry_ptr const& e) {
        host.with_document([&](trevo::node) { return sides->stomp->on_entry(e), 0; });
    }
    void element(std::string const& id, std::string const& body) {
        peer.command(R"({"cmd": "element", "id": )" + json(id) + R"(, "body": )" + json(body) + "}");
    }
    // Asks for a path on behalf of a new node under /data; these tests look at the tree, the log
    // and the peer's requests, and not at the node.
    trevo::node ask(std::string const& path) {
        return host.with_document([&](trevo::node) {
            trevo::node n = host.insert("/data", "<entry/>");
            host.document()->async_fetch(path, n);
            return n;
        });
    }
    bool until(std::function<bool()> const& done) { return host.settle_until(done, 6000); }
    std::string status() { return host.attribute("/zarn", "status"); }
};

TEST_F(registry_test, which_resolve_entries_get_a_handler) {
    std::string const b = peer.base();
    // Six entries, three handlers: the second use of /q is refused, the entry without a path is
    // skipped, and /kept has a child that must not be lost. /empty exists as well but has nothing
    // to lose, so it gets its handler.
    make(false, {resolve(b, "/q", "element"), resolve(b, "/q", "story"), resolve(b, "/r", "element"),
                 resolve(b, "", "element"), resolve(b, "/kept", "kept"), resolve(b, "/empty", "empty")});
    // The paths come in the order of the entries.
    EXPECT_EQ(registry->registered_paths(), (std::vector<std::string>{"/q", "/r", "/empty"}));
    EXPECT_TRUE(log.contains("Namespace '/q' already exists.\n"));
    EXPECT_TRUE(log.contains("Missing path for resolve entry.\n"));
    EXPECT_TRUE(log.contains("Tree path '/kept' holds persisted content.\n"));
    EXPECT_EQ(host.attribute("/kept", "backing"), "");
    EXPECT_TRUE(host.exists("/kept/old"));
    // The same resource twice: the first path's handler takes its operations.
    ASSERT_TRUE(registry->handler_for("element"));
    EXPECT_EQ(registry->handler_for("element")->prefix(), "/q");
    // The refused entries leave no trace here: "story" was to share /q, and "kept" was turned down
    // for its content, so operations on either resource find no handler.
    EXPECT_FALSE(registry->handler_for("story"));
    EXPECT_FALSE(registry->handler_for("kept"));

    // Gone with the registry: the prefixes are free again.
    host.with_document([&](trevo::node) { return registry.reset(), 0; });
    // The list would come out empty if the first registry had left /q taken, as the second entry
    // for /q showed above.
    make(false, {resolve(b, "/q", "element")});
    EXPECT_EQ(registry->registered_paths(), std::vector<std::string>{"/q"});
}

TEST_F(registry_test, the_changelog_operations_reach_the_handler) {
    // Deletes are switched off here; the next test has them on.
    make(false, {resolve(peer.base(), "/q", "element")});
    monitor();
    element("1", "<element name=\"1\"><entry name=\"v\">a</entry></element>");
    // The element has to be in the tree first, because a change to an element that is not there
    // fetches nothing.
    ask("/q/1");
    ASSERT_TRUE(until([&] { return host.text("/q/1/v") == "a"; })) << log.target->text();

    // An error, then the feed back: the entry's status follows.
    host.with_document([&](trevo::node) { return sides->stomp->on_connected(), 0; });
    ASSERT_TRUE(until([&] { return status() == "good"; }));
    host.with_document([&](trevo::node) { return sides->first_page->on_error("page gone"), 0; });
    // Compares the beginning alone, as the text of the error follows the prefix.
    ASSERT_TRUE(until([&] { return status().rfind("error: ", 0) == 0; })) << status();
    EXPECT_TRUE(log.contains("Error: "));

    // Unknown resources are skipped, the known one after it applied.
    element("1", "<element name=\"1\"><entry name=\"v\">b</entry></element>");
    // The unknown resource is announced first on purpose: if it ended the monitoring, the change
    // after it would not arrive.
    announce(change(quenby::operation_update, "1", "story"));
    announce(change(quenby::operation_update, "1"));
    ASSERT_TRUE(until([&] { return host.text("/q/1/v") == "b"; })) << log.target->text();
    EXPECT_TRUE(log.contains("Resource story unknown. Ignoring change.\n"));
    // The entry that was applied has also cleared the error from before.
    EXPECT_EQ(status(), "good");
    // The peer logs a request after answering it.
    EXPECT_TRUE(until([&] { return peer.count_requests("GET /elements/1") == 2; }));

    // delete "no": nothing is removed; operation 3 is logged.
    announce(change(quenby::operation_delete, "1"));
    // Operations are handled in order, so the log line for this one proves that the delete before
    // it is done with. Without it, finding the element still there could just mean that the delete
    // had not been reached.
    announce(change(quenby::operation_none, "1"));
    ASSERT_TRUE(until([&] { return log.contains("Unknown changelog operation\n"); }));
    EXPECT_TRUE(host.exists("/q/1"));

    // The update service goes: the monitoring ends.
    updates.reset();
    ASSERT_TRUE(until([&] { return monitoring_ended; }));
    EXPECT_TRUE(log.contains("Exiting monitoring of operations\n"));
}

TEST_F(registry_test, a_delete_with_delete_yes_removes_the_element) {
    // The first argument is the "delete yes" setting: the same operation that left the element
    // alone in the previous test now takes it out.
    make(true, {resolve(peer.base(), "/q", "element")});
    monitor();
    element("2", "<element name=\"2\"/>");
    ask("/q/2");
    ASSERT_TRUE(until([&] { return host.exists("/q/2"); }));
    announce(change(quenby::operation_delete, "2"));
    ASSERT_TRUE(until([&] { return !host.exists("/q/2"); }));
    // An insert of an element never asked for fetches nothing.
    announce(change(quenby::operation_insert, "3"));
    // Runs the engine for the whole bound, so that a wrong request would have been made and logged
    // by the time of the count.
    host.settle_until([] { return false; }, 40);
    EXPECT_EQ(peer.count_requests("GET /elements/3"), 0u);
}

// -- the update service's consumers ------------------------------------------------------

TEST_F(registry_test, every_consumer_hears_every_notification_until_the_service_ends) {
    // Works on the update service alone, without a registry, so the test itself takes the place of
    // the consumers' reader.
    auto provider = std::make_shared<quenby::changelog_entry_provider>(
        log.logger, host.engine().get_low_pri_task_serializer(), sides, sides);
    updates = std::make_unique<quenby::update_service>(host.engine().asio(), log.logger, provider);
    EXPECT_TRUE(log.contains("Started update service\n"));
    sides->answer_first_page();
    auto first = updates->make_consumer();
    auto second = updates->make_consumer();
    auto third = updates->make_consumer();
    // Unsubscribed before the first notification, so nothing may reach its queue.
    third->unsubscribe();
    host.with_document([&](trevo::node) {
        // Two notifications are sent: the connection, which carries no entry, and then the change
        // to "9".
        sides->stomp->on_connected();
        sides->stomp->on_entry(change(quenby::operation_update, "9"));
        return 0;
    });
    // The service ends before a single pop. What was queued must still be delivered, and the end
    // is reported after it.
    updates.reset();
    EXPECT_TRUE(log.contains("Shutting down update service\n"));

    coroutines = std::make_unique<coro::task_serializer_handler>(host.engine().get_low_pri_task_serializer());
    // Reads one consumer in a coroutine until pop throws, and records whether the reason was
    // operation_aborted, the sign that the service has ended.
    auto drain = [&](quenby::update_service::consumer& c, std::vector<std::string>& seen, bool& ended) {
        coro::spawn(*coroutines, [&](coro::yield_context y) {
            try {
                for (;;) {
                    auto [e, text] = c.pop(y);
                    // A notification without an entry is written as its text in parentheses, so
                    // the two sent above read "()" and "9".
                    seen.push_back(e ? e->quenbydbid : "(" + text + ")");
                }
            } catch (boost::system::system_error const& e) {
                ended = e.code() == boost::asio::error::operation_aborted;
            }
        });
    };
    std::vector<std::string> a, b, c;
    bool a_ended = false, b_ended = false, c_ended = false;
    drain(*first, a, a_ended);
    drain(*second, b, b_ended);
    drain(*third, c, c_ended);
    // The third consumer is left out because its coroutine is expected to go on waiting.
    ASSERT_TRUE(until([&] { return a_ended && b_ended; }));
    EXPECT_EQ(a, (std::vector<std::string>{"()", "9"}));
    EXPECT_EQ(b, a);
    // Unsubscribed before: nothing queued, and its queue stays open while
    // it lives.
    host.settle_until([] { return false; }, 20);
    EXPECT_TRUE(c.empty());
    EXPECT_FALSE(c_ended);
    // The third coroutine is still suspended in pop and refers to the consumer and to local
    // variables, so it is ended before the consumer is released.
    coroutines->shutdown();
    third.reset();
}

// Accepts every connection on 127.0.0.1 and never answers; counts them.
class silent_peer {
public:
    // The zeroed address has port 0, which makes the system choose a free one; getsockname then
    // reads it back for base(). The thread starts last, when the listener is ready.
    silent_peer() {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        ::inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
        socklen_t length = sizeof address;
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(listener_, 16) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            throw std::runtime_error("silent_peer: no listener");
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] {
            while (!stop_) {
                pollfd p{listener_, POLLIN, 0};
                // Waits at most 50 ms at a time, so the loop looks at stop_ again soon even when
                // nobody connects.
                if (::poll(&p, 1, 50) <= 0) continue;
                int const fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
                if (fd < 0) continue;
                std::lock_guard<std::mutex> lock(mutex_);
                // The descriptor is kept open: a closed connection would reach the client as an
                // error at once, and the time-out would not be tested.
                held_.push_back(fd);
            }
        });
    }
    ~silent_peer() {
        // The thread is joined before the descriptors are closed. After that nothing else uses the
        // list, so it is read here without the lock.
        stop_ = true;
        thread_.join();
        for (int fd : held_) ::close(fd);
        ::close(listener_);
    }
    std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
    // Called by the test while the accepting thread adds to the list, hence the lock.
    std::size_t accepted() {
        std::lock_guard<std::mutex> lock(mutex_);
        return held_.size();
    }

private:
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stop_ = false;
    std::mutex mutex_;
    std::vector<int> held_;
    std::thread thread_;
};

// The changelog's host accepts and never answers: each request ends at the
// time-out as a failure, and the polling asks again.
TEST_F(registry_test, a_changelog_host_that_never_answers_times_out_and_polling_goes_on) {
    // Declared first among the locals, so it is destroyed last and keeps its connections open
    // while the update service is taken down.
    silent_peer silent;
    quenby::update_service::timing pacing;
    // Short times keep the test quick: a request is given up after 300 ms, and the wait before the
    // next one is limited to 100 ms.
    pacing.poll_interval = kerrow::timedelta::milliseconds(50);
    pacing.poll_max_backoff = kerrow::timedelta::milliseconds(100);
    pacing.request_timeout = kerrow::timedelta::milliseconds(300);
    host.with_document([&](trevo::node) {
        // This constructor is given the changelog's address and polls through curl, where the
        // other tests pass in a scripted provider.
        updates = std::make_unique<quenby::update_service>(
            host.engine().asio(), log.logger, host.engine().shared_asyncore(), curl,
            host.engine().get_low_pri_task_serializer(), kerrow::net::uri(silent.base() + "/changelog"), pacing);
        return 0;
    });
    auto consumer = updates->make_consumer();
    std::vector<std::string> failures;
    coroutines = std::make_unique<coro::task_serializer_handler>(host.engine().get_low_pri_task_serializer());
    coro::spawn(*coroutines, [&](coro::yield_context y) {
        try {
            for (;;) {
                auto [e, text] = consumer->pop(y);
                // Counts the notifications that carry an error text; one with neither entry nor
                // text is passed over.
                if (!e && !text.empty()) failures.push_back(text);
            }
        } catch (boost::system::system_error const&) {
        }
    });
    // Each request ends at its time-out (wall clock); the repeat waits its
    // back-off on the engine's clock, which the host moves.
    auto const asked_again = [&] { return silent.accepted() >= 3 && failures.size() >= 2; };
    for (int round = 0; round < 100 && !asked_again(); ++round) {
        host.settle_until(asked_again, 100);
        // Moves the engine's clock by 0.2 s, more than the longest back-off of 0.1 s, so a repeat
        // that is waiting comes due within one round. The hundred rounds bound the test if the
        // polling has stopped.
        host.run_for(0.2);
    }
    ASSERT_TRUE(asked_again()) << silent.accepted() << " connections, " << failures.size() << " failures\n"
                               << log.target->text();
    // The coroutine holds references to the consumer and the list of failures, so it is ended
    // before the service and the consumer go.
    coroutines->shutdown();
    updates.reset();
    consumer.reset();
}

} // namespace
