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

namespace {

using namespace zarn_test;
namespace trevo = tollary::trevo;
namespace tu = trevo::treeutil;

quenby::service_collection resolve(std::string const& base, std::string const& path, std::string const& resource) {
    return quenby::service_collection(quenby::service_link("id", base + "/elements/{id}", "application/xml"), path,
                                      resource);
}

struct registry_test : ::testing::Test {
    quenby_peer peer;
    tollary::schedule::testing::plugin_test_host host{
        "<entry><zarn/><data/><kept><entry name=\"old\"/></kept><empty/></entry>"};
    captured_log log;
    std::shared_ptr<kerrow::curl_core> curl;
    std::shared_ptr<scripted_sides> sides = std::make_shared<scripted_sides>();
    std::unique_ptr<quenby::update_service> updates;
    std::unique_ptr<quenby::handler_registry> registry;
    std::unique_ptr<coro::task_serializer_handler> coroutines;
    bool monitoring_ended = false;

    registry_test() {
        host.start();
        curl = std::make_shared<kerrow::curl_core>(log.logger, host.engine().asio());
    }
    ~registry_test() override {
        if (coroutines) coroutines->shutdown();
        host.with_document([&](trevo::node) {
            registry.reset();
            return 0;
        });
        updates.reset();
        host.settle();
    }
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
        auto provider = std::make_shared<quenby::changelog_entry_provider>(
            log.logger, host.engine().get_low_pri_task_serializer(), sides, sides);
        updates = std::make_unique<quenby::update_service>(host.engine().asio(), log.logger, provider);
        sides->answer_first_page();
        coroutines =
            std::make_unique<coro::task_serializer_handler>(host.engine().get_low_pri_task_serializer());
        trevo::node entry = host.with_document([&](trevo::node root) { return tu::get_entry(root, "/zarn"); });
        coro::spawn(*coroutines, [this, entry, consumer = updates->make_consumer()](coro::yield_context y) mutable {
            registry->monitor_operations(std::move(consumer), entry, y);
            monitoring_ended = true;
        });
        host.settle();
    }
    void announce(quenby::changelog_entry_ptr const& e) {
        host.with_document([&](trevo::node) { return sides->stomp->on_entry(e), 0; });
    }
    void element(std::string const& id, std::string const& body) {
        peer.command(R"({"cmd": "element", "id": )" + json(id) + R"(, "body": )" + json(body) + "}");
    }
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
    make(false, {resolve(b, "/q", "element"), resolve(b, "/q", "story"), resolve(b, "/r", "element"),
                 resolve(b, "", "element"), resolve(b, "/kept", "kept"), resolve(b, "/empty", "empty")});
    EXPECT_EQ(registry->registered_paths(), (std::vector<std::string>{"/q", "/r", "/empty"}));
    EXPECT_TRUE(log.contains("Namespace '/q' already exists.\n"));
    EXPECT_TRUE(log.contains("Missing path for resolve entry.\n"));
    EXPECT_TRUE(log.contains("Tree path '/kept' holds persisted content.\n"));
    EXPECT_EQ(host.attribute("/kept", "backing"), "");
    EXPECT_TRUE(host.exists("/kept/old"));
    // The same resource twice: the first path's handler takes its operations.
    ASSERT_TRUE(registry->handler_for("element"));
    EXPECT_EQ(registry->handler_for("element")->prefix(), "/q");
    EXPECT_FALSE(registry->handler_for("story"));
    EXPECT_FALSE(registry->handler_for("kept"));

    // Gone with the registry: the prefixes are free again.
    host.with_document([&](trevo::node) { return registry.reset(), 0; });
    make(false, {resolve(b, "/q", "element")});
    EXPECT_EQ(registry->registered_paths(), std::vector<std::string>{"/q"});
}

TEST_F(registry_test, the_changelog_operations_reach_the_handler) {
    make(false, {resolve(peer.base(), "/q", "element")});
    monitor();
    element("1", "<element name=\"1\"><entry name=\"v\">a</entry></element>");
    ask("/q/1");
    ASSERT_TRUE(until([&] { return host.text("/q/1/v") == "a"; })) << log.target->text();

    // An error, then the feed back: the entry's status follows.
    host.with_document([&](trevo::node) { return sides->stomp->on_connected(), 0; });
    ASSERT_TRUE(until([&] { return status() == "good"; }));
    host.with_document([&](trevo::node) { return sides->first_page->on_error("page gone"), 0; });
    ASSERT_TRUE(until([&] { return status().rfind("error: ", 0) == 0; })) << status();
    EXPECT_TRUE(log.contains("Error: "));

    // Unknown resources are skipped, the known one after it applied.
    element("1", "<element name=\"1\"><entry name=\"v\">b</entry></element>");
    announce(change(quenby::operation_update, "1", "story"));
    announce(change(quenby::operation_update, "1"));
    ASSERT_TRUE(until([&] { return host.text("/q/1/v") == "b"; })) << log.target->text();
    EXPECT_TRUE(log.contains("Resource story unknown. Ignoring change.\n"));
    EXPECT_EQ(status(), "good");
    // The peer logs a request after answering it.
    EXPECT_TRUE(until([&] { return peer.count_requests("GET /elements/1") == 2; }));

    // delete "no": nothing is removed; operation 3 is logged.
    announce(change(quenby::operation_delete, "1"));
    announce(change(quenby::operation_none, "1"));
    ASSERT_TRUE(until([&] { return log.contains("Unknown changelog operation\n"); }));
    EXPECT_TRUE(host.exists("/q/1"));

    // The update service goes: the monitoring ends.
    updates.reset();
    ASSERT_TRUE(until([&] { return monitoring_ended; }));
    EXPECT_TRUE(log.contains("Exiting monitoring of operations\n"));
}

TEST_F(registry_test, a_delete_with_delete_yes_removes_the_element) {
    make(true, {resolve(peer.base(), "/q", "element")});
    monitor();
    element("2", "<element name=\"2\"/>");
    ask("/q/2");
    ASSERT_TRUE(until([&] { return host.exists("/q/2"); }));
    announce(change(quenby::operation_delete, "2"));
    ASSERT_TRUE(until([&] { return !host.exists("/q/2"); }));
    // An insert of an element never asked for fetches nothing.
    announce(change(quenby::operation_insert, "3"));
    host.settle_until([] { return false; }, 40);
    EXPECT_EQ(peer.count_requests("GET /elements/3"), 0u);
}

// -- the update service's consumers ------------------------------------------------------

TEST_F(registry_test, every_consumer_hears_every_notification_until_the_service_ends) {
    auto provider = std::make_shared<quenby::changelog_entry_provider>(
        log.logger, host.engine().get_low_pri_task_serializer(), sides, sides);
    updates = std::make_unique<quenby::update_service>(host.engine().asio(), log.logger, provider);
    EXPECT_TRUE(log.contains("Started update service\n"));
    sides->answer_first_page();
    auto first = updates->make_consumer();
    auto second = updates->make_consumer();
    auto third = updates->make_consumer();
    third->unsubscribe();
    host.with_document([&](trevo::node) {
        sides->stomp->on_connected();
        sides->stomp->on_entry(change(quenby::operation_update, "9"));
        return 0;
    });
    updates.reset();
    EXPECT_TRUE(log.contains("Shutting down update service\n"));

    coroutines = std::make_unique<coro::task_serializer_handler>(host.engine().get_low_pri_task_serializer());
    auto drain = [&](quenby::update_service::consumer& c, std::vector<std::string>& seen, bool& ended) {
        coro::spawn(*coroutines, [&](coro::yield_context y) {
            try {
                for (;;) {
                    auto [e, text] = c.pop(y);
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
    ASSERT_TRUE(until([&] { return a_ended && b_ended; }));
    EXPECT_EQ(a, (std::vector<std::string>{"()", "9"}));
    EXPECT_EQ(b, a);
    // Unsubscribed before: nothing queued, and its queue stays open while
    // it lives.
    host.settle_until([] { return false; }, 20);
    EXPECT_TRUE(c.empty());
    EXPECT_FALSE(c_ended);
    coroutines->shutdown();
    third.reset();
}

} // namespace
