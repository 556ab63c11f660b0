/*
 * Tests the process-wide service registry together with the logger, error trace, properties and
 * message factory that gateway code uses. Services go in by name and come out either as the base
 * type or through a class's own get(), which also checks the type. Tests that build a registry
 * themselves set the handle and clear it again, while the others leave that to registry_scope.
 * Destruction counters and recorded names show when the registry gives up its last share of a
 * service.
 */
#include "plexogateway/services.hpp"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "gateway_test_support.hpp"
#include "plexogateway/logger.hpp"
#include "plexogateway/messagefactory.hpp"
#include "plexogateway/properties.hpp"
#include "plexogateway/trace_error.hpp"

namespace {

using namespace plexogateway;

// Counts its destructions.
class counted_service : public service {
public:
    explicit counted_service(int& deaths) : deaths_(deaths) {}
    ~counted_service() override { ++deaths_; }

private:
    int& deaths_;
};

TEST(services_registry, get_before_any_registry_gives_none) {
    // Puts the process in the state before start-up, whatever ran earlier. Look-ups must then give
    // null and add must return false.
    services::set_handle(nullptr);
    EXPECT_EQ(services::get("plexogateway::pluginmgr"), nullptr);
    EXPECT_EQ(messagefactory::get(), nullptr);
    EXPECT_EQ(log::logger::get(), nullptr);
    EXPECT_FALSE(services::add("x", std::make_shared<messagefactory>()));
    services::remove("x"); // no logger either: nothing to trace to, and no crash
    trace_error("nowhere");
}

TEST(services_registry, a_second_add_is_kept_out) {
    gateway_test::registry_scope scope;
    int deaths = 0;
    auto first = std::make_shared<counted_service>(deaths);
    auto second = std::make_shared<counted_service>(deaths);
    EXPECT_TRUE(services::add("plexogateway::pluginmgr", first));
    EXPECT_FALSE(services::add("plexogateway::pluginmgr", second));
    EXPECT_EQ(services::get("plexogateway::pluginmgr"), first);
    // Only the local variable still holds the second service, so the refused add left no copy
    // behind.
    EXPECT_EQ(second.use_count(), 1) << "the registry kept a share of the refused service";
}

TEST(services_registry, a_double_remove_deletes_once_and_traces_the_second) {
    gateway_test::registry_scope scope;
    int deaths = 0;
    // The registry gets the only share, so a remove destroys the service at once and deaths shows
    // it.
    services::add("plexogateway::statemgr", std::make_shared<counted_service>(deaths));
    services::remove("plexogateway::statemgr");
    EXPECT_EQ(deaths, 1);
    // The first remove succeeds without a trace; only the second, which finds nothing, writes the
    // error.
    EXPECT_EQ(scope.count("failed to unregister"), 0u);
    services::remove("plexogateway::statemgr");
    EXPECT_EQ(deaths, 1);
    EXPECT_EQ(scope.count("ERROR: Error: failed to unregister service: plexogateway::statemgr\n"), 1u);
    EXPECT_EQ(services::get("plexogateway::statemgr"), nullptr);
}

TEST(services_registry, another_class_under_a_name_gives_none) {
    gateway_test::registry_scope scope;
    int deaths = 0;
    services::add(messagefactory::service_name, std::make_shared<counted_service>(deaths));
    // The untyped look-up finds the object, but the typed one gives null because a counted_service
    // is not a messagefactory.
    EXPECT_NE(services::get(messagefactory::service_name), nullptr);
    EXPECT_EQ(messagefactory::get(), nullptr);
    // Needed before the next add, which would otherwise be refused because the name is taken.
    services::remove(messagefactory::service_name);
    services::add(messagefactory::service_name, std::make_shared<messagefactory>());
    ASSERT_NE(messagefactory::get(), nullptr);
    EXPECT_EQ(services::get("plexogateway::Messagefactory"), nullptr) << "names are case-sensitive";
}

TEST(services_registry, its_destructor_releases_every_service_in_name_order) {
    std::vector<std::string> order;
    class named : public service {
    public:
        named(std::vector<std::string>& order, std::string name) : order_(order), name_(std::move(name)) {}
        ~named() override {
            // Records the name before the look-up, so the order is kept as the destructors begin.
            order_.push_back(name_);
            // A destructor may look others up on this thread.
            services::get("b");
        }

    private:
        std::vector<std::string>& order_;
        std::string name_;
    };
    {
        services registry;
        services::set_handle(&registry);
        // Added as c, a, b but expected to go as a, b, c, so neither the order of adding nor its
        // reverse would pass.
        for (char const* name : {"c", "a", "b"}) services::add(name, std::make_shared<named>(order, name));
        // Looks up once on this thread before the registry goes, then drops the share, so that the
        // registry again holds the last one.
        auto kept = services::get("a");
        kept.reset();
    }
    // Cleared only after the block, so the handle is still set when the registry's destructor
    // starts and the services look up "b" while being released.
    services::set_handle(nullptr);
    EXPECT_EQ(order, (std::vector<std::string>{"a", "b", "c"}));
}

// Look-ups read a copy of the table kept per thread: a change made on one
// thread must reach another thread's next look-up, and a copy must never
// keep a removed service alive.
TEST(services_registry, a_thread_that_looked_up_before_sees_every_later_change) {
    gateway_test::registry_scope scope;
    int deaths = 0;
    services::add("a", std::make_shared<counted_service>(deaths));
    // These promises run the two threads in turn: each look-up of the other thread starts only
    // after the change it should see, and each change only after the previous look-up has
    // answered.
    std::promise<bool> first, after_add, after_remove;
    std::promise<void> added, removed;
    std::thread other([&] {
        // Gives the other thread a table from before the changes; without this look-up there would
        // be no old copy to test.
        first.set_value(services::get("a") != nullptr);
        added.get_future().wait();
        after_add.set_value(services::get("b") != nullptr);
        removed.get_future().wait();
        after_remove.set_value(services::get("a") == nullptr && services::get("b") != nullptr);
    });
    EXPECT_TRUE(first.get_future().get());
    services::add("b", std::make_shared<counted_service>(deaths));
    added.set_value();
    EXPECT_TRUE(after_add.get_future().get()) << "an added service was not found";
    services::remove("a");
    // Checked before removed is signalled, so the other thread has not looked up since the remove.
    // Its outdated copy must therefore hold no share of its own.
    EXPECT_EQ(deaths, 1) << "the other thread's copy kept the removed service";
    removed.set_value();
    EXPECT_TRUE(after_remove.get_future().get()) << "a removed service was still found";
    other.join();
}

// A registry made where the last one was (same address) starts empty for
// a thread that looked up in the old one.
TEST(services_registry, a_new_registry_in_the_old_ones_place_finds_nothing_of_it) {
    int deaths = 0;
    for (int round = 0; round < 3; ++round) {
        services registry;
        services::set_handle(&registry);
        // Only an earlier round could have left "a" behind, so from round 1 on this catches a
        // look-up that still answers from the old table.
        EXPECT_EQ(services::get("a"), nullptr) << "round " << round;
        services::add("a", std::make_shared<counted_service>(deaths));
        EXPECT_NE(services::get("a"), nullptr) << "round " << round;
        // Cleared while the registry still exists, so the handle never points to a dead one
        // between rounds.
        services::set_handle(nullptr);
    }
    // Each of the three registries released its one service when its round ended.
    EXPECT_EQ(deaths, 3);
}

TEST(gateway_logger, writes_each_level_with_a_line_end) {
    gateway_test::registry_scope scope;
    auto l = log::logger::get();
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(l->get_local_logger(), scope.local());
    l->log("");
    l->log_warning("warn");
    l->log_error("err");
    l->log("ends its line\n");
    auto messages = scope.target()->messages();
    ASSERT_EQ(messages.size(), 4u);
    // Even an empty text becomes a line, whereas a text that already ends in a line end gets no
    // second one.
    EXPECT_EQ(messages[0].text, "\n");
    EXPECT_EQ(messages[0].level, 85);
    EXPECT_EQ(messages[1].text, "warn\n");
    EXPECT_EQ(messages[1].level, 30);
    EXPECT_EQ(messages[2].text, "err\n");
    EXPECT_EQ(messages[2].level, 20);
    EXPECT_EQ(messages[3].text, "ends its line\n") << "no empty line after it";

    scope.clear();
    // Lower numbers are more urgent: with 50 accepted, the plain line at 85 is dropped and the
    // warning at 30 passes.
    scope.local()->set_accepted_level(50);
    l->log("quiet");
    l->log_warning("loud");
    EXPECT_EQ(scope.log(), "loud\n");
}

TEST(gateway_logger, trace_error_names_where_it_is_defined) {
    gateway_test::registry_scope scope;
    trace_error("something broke");
    std::string const text = scope.log();
    // The place named is the file that defines trace_error, not the caller. The line number after
    // the colon is left out of the comparison, so edits to that file do not break the test.
    std::string const head = "ERROR: something broke\n" + std::string(23, ' ') + "{trace_error.cpp:";
    ASSERT_EQ(text.substr(0, head.size()), head) << text;
    // The ASSERT above guarantees that the text is longer than three characters, so the
    // subtraction cannot wrap.
    EXPECT_EQ(text.substr(text.size() - 3), "}.\n");
    EXPECT_EQ(scope.target()->messages().at(0).level, 20);
}

TEST(properties, unset_key_is_empty_and_a_later_set_wins) {
    auto p = make_properties();
    EXPECT_EQ(p->get("port"), "");
    p->set("port", "1");
    // Setting a key again replaces its value; the earlier "1" is not kept as a second entry.
    p->set("port", "2");
    EXPECT_EQ(p->get("port"), "2");
}

TEST(message_factory, makes_messages_and_lists) {
    messagefactory factory;
    // The arguments are nine strings in a row, so each has a distinct value: a swapped text or
    // type would show in the checks below.
    auto m = factory.create_message("a", "c", "text", "n", "o", "ch", "r", "ip", "t");
    EXPECT_EQ(m->msg(), "text");
    EXPECT_EQ(m->message_type(), "t");
    auto list = factory.create_extractlist();
    list->add("actor_type", "QOR-client");
    auto over = factory.create_message("body", list);
    EXPECT_EQ(over->actor_type(), "QOR-client");
    // Ids go up by one per message. No other message is made between the two, and making the list
    // uses up no id.
    EXPECT_EQ(over->id(), m->id() + 1);
}

} // namespace
