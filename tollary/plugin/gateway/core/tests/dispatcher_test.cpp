/*
 * Checks how a dispatcher picks targets for a message, hands it to their connectors and owns those
 * connectors. A test builds a dispatcher on a small XML document, installs connectors under type
 * names, adds routing entries and then calls dispatch. What arrives is read from the shared list
 * of calls, and what goes wrong is mostly read by counting lines in the log that the registry
 * scope captures. The last test registers a dispatcher as a service instead and removes it while
 * four threads are using it.
 */
#include "plexogateway/dispatcher.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "gateway_test_support.hpp"

namespace {

using namespace plexogateway;
namespace trevo = tollary::trevo;

// Records the calls it gets; counts its deletions.
class recording_connector : public connector {
public:
    // Both the list and the counter belong to the test and must outlive the connector, whose
    // destructor still writes to the counter. With a null counter the deletion goes uncounted.
    recording_connector(std::vector<std::string>& calls, int* deaths = nullptr) : calls_(calls), deaths_(deaths) {}
    ~recording_connector() override {
        if (deaths_) ++*deaths_;
    }
    void process(std::string to_actor_type, message_ptr m) override {
        std::lock_guard guard(mutex_);
        // The target name comes first, so a connector installed under two names shows under which
        // one each call came: "NCS-MOS-client:t" and "NCS-RO-client:t" can come from one object.
        calls_.push_back(to_actor_type + ":" + m->message_type());
    }

private:
    std::mutex mutex_;
    std::vector<std::string>& calls_;
    int* deaths_;
};

// The message type is the last constructor argument. An empty context makes the dispatcher look
// for the bare type, any other for "type.context".
message_ptr make(std::string const& actor_type, std::string const& type, std::string const& context = {}) {
    return std::make_shared<message>(actor_type, context, "<mos/>", "", "", "", "", "", type);
}

class dispatcher_fixture : public ::testing::Test {
protected:
    gateway_test::registry_scope scope;
    gateway_test::xml_document doc{"<entry name='root'/>"};
    std::vector<std::string> calls;

    std::unique_ptr<dispatcher> make_dispatcher(bool log_internal = false) {
        // The constructor reads and resets the counter entry of the document, so the lock is held
        // until the dispatcher is complete.
        trevo::document_lock lock(doc.doc());
        return std::make_unique<dispatcher>(doc.doc(), log_internal);
    }
    void install(dispatcher& d, std::initializer_list<char const*> types) {
        // Ownership passes to the dispatcher, which deletes the connector; the test must not
        // delete it or put it on the stack.
        for (char const* type : types) d.install_connector(type, new recording_connector(calls));
    }
};

TEST_F(dispatcher_fixture, routes_by_type_or_by_type_and_context) {
    auto d = make_dispatcher();
    install(*d, {"QOR-client", "ctx-target"});
    d->add_routing_entry("NCS-RO-server", "roCreate", "QOR-client");
    // The second key joins type and context with a dot, so a "roCreate" message with context "ctx"
    // finds this entry and not the plain one above.
    d->add_routing_entry("NCS-RO-server", "roCreate.ctx", "ctx-target");

    d->dispatch(make("NCS-RO-server", "roCreate"));
    d->dispatch(make("NCS-RO-server", "roCreate", "ctx"));
    EXPECT_EQ(calls, (std::vector<std::string>{"QOR-client:roCreate", "ctx-target:roCreate"}));

    calls.clear();
    scope.clear();
    // A context without an entry of its own does not fall back to the plain "roCreate" entry:
    // "roCreate.other" is looked up, not found, and the message reaches nobody.
    d->dispatch(make("NCS-RO-server", "roCreate", "other"));
    // Differs from the routed source only in case, which is enough to miss the route.
    d->dispatch(make("ncs-ro-server", "roCreate"));
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(scope.count("ERROR: Dispatcher failed to find find target actor_type for command: roCreate.other from "
                          "source actor_type: NCS-RO-server\n\n"),
              1u)
        << scope.log();
    // The shorter text matches the errors of both failed dispatches, while the full line above
    // matches just the first.
    EXPECT_EQ(scope.count("ERROR: Dispatcher failed to find find target actor_type "), 2u);
}

TEST_F(dispatcher_fixture, target_lists_skip_empty_elements_and_keep_spaces) {
    struct list_case {
        char const* list;
        std::vector<std::string> delivered;
        std::size_t missing_connector_traces;
    };
    // Empty elements vanish without a trace, so ",,," yields no target and no error. Spaces are
    // kept: "a, b" splits into "a" and " b", and as no connector is called " b", one error is
    // logged while "a" still gets the message.
    for (auto const& c : {list_case{",a,,b,", {"a:t", "b:t"}, 0}, list_case{",b", {"b:t"}, 0},
                          list_case{"a, b", {"a:t"}, 1}, list_case{",,,", {}, 0}, list_case{"", {}, 0},
                          list_case{"a,zzz,b", {"a:t", "b:t"}, 1}, list_case{"a", {"a:t"}, 0},
                          list_case{"zzz", {}, 1}, list_case{" b", {}, 1}}) {
        // Each case needs a new dispatcher, because a second entry for the same source and type
        // would be ignored and the first list would be tested again.
        auto d = make_dispatcher();
        install(*d, {"a", "b"});
        d->add_routing_entry("src", "t", c.list);
        calls.clear();
        scope.clear();
        d->dispatch(make("src", "t"));
        EXPECT_EQ(calls, c.delivered) << c.list;
        EXPECT_EQ(scope.count("ERROR: Dispatcher failed to find connector for connection type: "),
                  c.missing_connector_traces)
            << c.list << "\n"
            << scope.log();
    }
    scope.clear();
    auto d = make_dispatcher();
    install(*d, {"a", "b"});
    d->add_routing_entry("src", "t", "a, b");
    d->dispatch(make("src", "t"));
    // Two spaces precede the b: one belongs to the log text, the other to the element " b".
    EXPECT_EQ(scope.count("ERROR: Dispatcher failed to find connector for connection type:  b.\n\n"), 1u)
        << scope.log();
}

// A connector that throws keeps the message from none of the route's other
// targets; the caller gets the first failure once all had it.
TEST_F(dispatcher_fixture, a_failing_connector_leaves_the_other_targets_their_message) {
    struct failing : connector {
        void process(std::string, message_ptr) override { throw std::runtime_error("first failed"); }
    };
    struct failing_too : connector {
        // Throws an int, so a dispatcher that caught only std::exception would stop here and "c"
        // would get nothing.
        void process(std::string, message_ptr) override { throw 7; }
    };
    auto d = make_dispatcher();
    install(*d, {"a", "c"});
    d->install_connector("bad", new failing);
    d->install_connector("worse", new failing_too);
    // Expected course: "bad" throws, "a" gets the message, "worse" throws, "c" gets it, and then
    // the runtime_error from "bad" is thrown on. The 7 must not replace it.
    d->add_routing_entry("src", "t", "bad,a,worse,c");
    d->add_routing_entry("src", "one", "bad");
    try {
        d->dispatch(make("src", "t"));
        // Without this line a dispatcher that swallowed the failure would pass through the try
        // block unnoticed.
        ADD_FAILURE() << "no failure reached the caller";
    } catch (std::runtime_error const& e) {
        EXPECT_STREQ(e.what(), "first failed");
    }
    EXPECT_EQ(calls, (std::vector<std::string>{"a:t", "c:t"}));
    EXPECT_THROW(d->dispatch(make("src", "one")), std::runtime_error);
}

TEST_F(dispatcher_fixture, the_first_routing_entry_wins) {
    auto d = make_dispatcher();
    install(*d, {"first", "second"});
    d->add_routing_entry("src", "t", "first");
    // The later entry neither replaces the earlier one nor adds a target to it.
    d->add_routing_entry("src", "t", "second");
    d->dispatch(make("src", "t"));
    EXPECT_EQ(calls, (std::vector<std::string>{"first:t"}));
}

TEST_F(dispatcher_fixture, one_connector_for_two_types_is_deleted_once) {
    // Lives outside the block, since the connectors count their deletion when the dispatcher goes
    // at the end of it.
    int deaths = 0;
    {
        auto d = make_dispatcher();
        auto* shared = new recording_connector(calls, &deaths);
        d->install_connector("NCS-MOS-client", shared);
        d->install_connector("NCS-RO-client", shared);
        // A later connector for a taken type is not used, and not leaked.
        d->install_connector("NCS-RO-client", new recording_connector(calls, &deaths));
        d->add_routing_entry("src", "t", "NCS-MOS-client,NCS-RO-client");
        d->dispatch(make("src", "t"));
        EXPECT_EQ(calls, (std::vector<std::string>{"NCS-MOS-client:t", "NCS-RO-client:t"}));
        // The line is logged for the unused connector too, so it does not prove that a connector
        // took the place.
        EXPECT_EQ(scope.count("Registered new connector for to_actor_type: 'NCS-RO-client'.\n"), 2u);
    }
    // Three installs but two objects: the shared connector counts once and the spare one once. A
    // count of 3 would mean a double deletion, 1 a leak.
    EXPECT_EQ(deaths, 2);
}

TEST_F(dispatcher_fixture, internal_traffic_is_logged_only_when_asked_but_always_routed) {
    struct log_case {
        char const* actor_type;
        char const* type;
        bool logged_normally;
    };
    for (bool log_internal : {false, true}) {
        auto d = make_dispatcher(log_internal);
        install(*d, {"x"});
        // The near misses fix the limits of what counts as internal. "heartbeatReply" is quiet but
        // "heartbea" is logged; "gwcontroller2" is quiet but "x-gwcontroller" is logged, so the
        // name must stand at the start; "controller-client-7" is quiet but plain "controller" is
        // logged.
        for (auto c : {log_case{"QOR-client", "roAck", true}, log_case{"QOR-client", "heartbeat", false},
                       log_case{"QOR-client", "heartbeatReply", false}, log_case{"QOR-client", "heartbea", true},
                       log_case{"gwcontroller", "roAck", false}, log_case{"gwcontroller2", "roAck", false},
                       log_case{"controller-client-7", "roAck", false}, log_case{"controller", "roAck", true},
                       log_case{"x-gwcontroller", "roAck", true}}) {
            // One dispatcher can serve the whole inner loop because no pair of source and type
            // occurs twice in it.
            d->add_routing_entry(c.actor_type, c.type, "x");
            calls.clear();
            scope.clear();
            d->dispatch(make(c.actor_type, c.type));
            EXPECT_EQ(calls.size(), 1u) << c.actor_type << " " << c.type;
            EXPECT_EQ(scope.count("Dispatching message: {"), (log_internal || c.logged_normally) ? 1u : 0u)
                << c.actor_type << " " << c.type << " log_internal=" << log_internal;
        }
    }
}

TEST_F(dispatcher_fixture, the_dispatch_line_shows_the_message_and_its_targets) {
    auto d = make_dispatcher();
    install(*d, {"a"});
    // The leading comma shows that the log prints the list as it was entered, not the targets left
    // after splitting.
    d->add_routing_entry("src", "t", ",a");
    auto m = std::make_shared<message>("src", "", std::string(2600, 'x'), "", "", "", "", "", "t");
    d->dispatch(m);
    // One line: the message's form without its line end, then the targets.
    std::string shown = m->str(true);
    shown.pop_back();
    EXPECT_EQ(scope.count("Dispatching " + shown + "{to_actor_type=',a'}\n"), 1u) << scope.log();

    scope.clear();
    // A message without a route still gets its dispatch line, with an empty target list.
    d->dispatch(make("src", "unrouted"));
    EXPECT_EQ(scope.count("{to_actor_type=''}\n"), 1u);

    scope.clear();
    scope.local()->set_accepted_level(84);
    d->dispatch(m);
    EXPECT_EQ(scope.count("Dispatching"), 0u);
}

TEST_F(dispatcher_fixture, counts_dispatches_on_the_test_counter) {
    {
        trevo::document_lock lock(doc.doc());
        trevo::node counter = trevo::treeutil::acquire_entry(doc.root(), "testinfo/dispatcher/counter");
        // The "x" is a marker: if the constructor left the attribute alone, the check for "0"
        // below would fail.
        counter->set_attribute("count", "x");
    }
    auto d = make_dispatcher();
    trevo::node counter = doc.at("testinfo/dispatcher/counter");
    ASSERT_TRUE(counter);
    {
        trevo::document_lock lock(doc.doc());
        EXPECT_EQ(counter->get_attribute("count"), "0");
        // Spoils the attribute again. The next dispatch still writes "1", so the number is kept in
        // the dispatcher and not read back from the tree.
        counter->set_attribute("count", "x");
    }
    // No route exists for "nobody"; failed dispatches count as well.
    d->dispatch(make("nobody", "t"));
    trevo::document_lock lock(doc.doc());
    EXPECT_EQ(counter->get_attribute("count"), "1");
    ASSERT_EQ(counter->number_of_children(), 1u);
    // Each dispatch also adds a child entry, named by the count it reached.
    EXPECT_EQ(counter->first_child()->get_entry_name(), "1");
    // This thread holds the document lock here, so dispatch must not block on a lock its caller
    // already has.
    d->dispatch(make("nobody", "t"));
    EXPECT_EQ(counter->get_attribute("count"), "2");
    EXPECT_EQ(counter->number_of_children(), 2u);
}

TEST_F(dispatcher_fixture, without_a_counter_node_nothing_is_counted) {
    auto d = make_dispatcher();
    {
        trevo::document_lock lock(doc.doc());
        // The entry appears only after construction. The dispatcher looks for it once, in its
        // constructor, so this one stays untouched.
        trevo::treeutil::acquire_entry(doc.root(), "testinfo/dispatcher/counter");
    }
    d->dispatch(make("nobody", "t"));
    EXPECT_EQ(doc.at("testinfo/dispatcher/counter")->get_attribute("count"), "");
}

// A connector that keeps every dispatch inside it for a while.
class sleeping_connector : public connector {
public:
    sleeping_connector(std::atomic<int>& inside, std::atomic<bool>& deleted, std::atomic<bool>& deleted_while_inside)
        : inside_(inside), deleted_(deleted), deleted_while_inside_(deleted_while_inside) {}
    ~sleeping_connector() override {
        // A non-zero count means that some thread is still in process on an object being
        // destroyed.
        if (inside_.load() != 0) deleted_while_inside_ = true;
        deleted_ = true;
    }
    void process(std::string, message_ptr m) override {
        ++inside_;
        // Widens the window in which a removal can fall inside a running call.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        m->add_extract("seen", "yes"); // touches the message after the sleep
        // Comes after the last use of the message, so the count covers all the work of the call.
        --inside_;
    }

private:
    std::atomic<int>& inside_;
    std::atomic<bool>& deleted_;
    std::atomic<bool>& deleted_while_inside_;
};

// The registry holds services by shared ownership: removing the dispatcher
// while threads are inside `dispatch` leaves it alive until the last call
// that obtained it returns (under ASan a use after free would abort).
TEST(dispatcher_removal, waits_for_the_last_dispatch_to_return) {
    gateway_test::registry_scope scope;
    scope.local()->set_accepted_level(50);
    gateway_test::xml_document doc{"<entry name='root'/>"};
    std::atomic<int> inside{0};
    std::atomic<bool> deleted{false}, deleted_while_inside{false};
    {
        trevo::document_lock lock(doc.doc());
        // This local share ends with the block. From then on the registry and the running calls
        // hold the only shares, so the removal below can really lead to the deletion.
        auto d = std::make_shared<dispatcher>(doc.doc(), false);
        d->install_connector("sleepy", new sleeping_connector(inside, deleted, deleted_while_inside));
        d->add_routing_entry("NCS-RO-server", "roCreate", "sleepy");
        ASSERT_TRUE(services::add(dispatcher::service_name, d));
    }
    std::atomic<bool> stop{false};
    std::atomic<int> dispatched{0}, without_dispatcher{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 2000 && !stop.load(); ++i) {
                // The share obtained here lasts for the whole if statement and so for the
                // dispatch. Whichever thread drops the last one runs the destructor.
                if (auto d = dispatcher::get()) {
                    d->dispatch(make("NCS-RO-server", "roCreate"));
                    ++dispatched;
                } else {
                    ++without_dispatcher;
                }
            }
        });
    while (inside.load() == 0) std::this_thread::yield();
    // At this point a thread has been seen inside process, so the removal meets calls under way.
    services::remove(dispatcher::service_name);
    EXPECT_EQ(dispatcher::get(), nullptr);
    // Ten times the sleep in process, which gives the threads time to return and find the registry
    // empty; the check on without_dispatcher needs that.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    stop = true;
    // Once all threads have ended no share is left, so the flags checked below are final.
    for (auto& t : threads) t.join();

    EXPECT_TRUE(deleted.load()) << "the last share should have deleted the dispatcher";
    EXPECT_FALSE(deleted_while_inside.load());
    EXPECT_GT(dispatched.load(), 0);
    EXPECT_GT(without_dispatcher.load(), 0);
    EXPECT_EQ(scope.count("failed to unregister"), 0u);
}

} // namespace
