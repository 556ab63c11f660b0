#include "plexogateway/configurationmgr.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "gateway_test_support.hpp"
#include "sequencer/testing/plugin_test_host.hpp"

namespace {

using namespace plexogateway;
namespace trevo = tollary::trevo;
using tollary::schedule::item;

char const* const config_xml = R"(<entry name="config">
  <entry name="mosconfig"><entry name="client_log_level" value="info"/><entry name="novalue"/></entry>
  <entry name="autoconnect_targets"><entry name="a" value="10.0.0.1"/><entry name="b" value="10.0.0.2"/></entry>
  <entry name="Custom"><entry name="x" value="1"/></entry>
  <entry name="CUSTOM"><entry name="x" value="1"/></entry>
  <entry name="customer"><entry name="x" value="kept"/></entry>
</entry>)";

class configurationmgr_fixture : public ::testing::Test {
protected:
    gateway_test::registry_scope scope;
    gateway_test::xml_document doc{config_xml};

    std::unique_ptr<configurationmgr> make_mgr() {
        trevo::document_lock lock(doc.doc());
        return std::make_unique<configurationmgr>(item(kerrow::weak_task_serializer(), doc.root()), doc.root(),
                                                  trevo::node());
    }
    // Runs f with the document lock held, as tree changes are made.
    template <class F>
    void change(F&& f) {
        trevo::document_lock lock(doc.doc());
        f(doc.root());
    }
    static std::vector<std::string> keys(std::vector<configinfo> const& list) {
        std::vector<std::string> out;
        for (auto const& c : list) out.push_back(c.name + "=" + c.value);
        std::sort(out.begin(), out.end());
        return out;
    }
};

TEST_F(configurationmgr_fixture, maps_are_every_entry_but_custom) {
    auto mgr = make_mgr();
    EXPECT_EQ(mgr->get("mosconfig", "client_log_level"), "info");
    EXPECT_EQ(mgr->get("customer", "x"), "kept");
    EXPECT_EQ(keys(mgr->get_configinfo_list("autoconnect_targets")),
              (std::vector<std::string>{"a=10.0.0.1", "b=10.0.0.2"}));
    scope.clear();
    for (char const* name : {"Custom", "CUSTOM", "custom"}) EXPECT_EQ(mgr->get(name, "x", true), "") << name;
    EXPECT_TRUE(mgr->get_configinfo_list("Custom").empty());
    EXPECT_TRUE(mgr->get_configinfo_list("missing").empty());
    EXPECT_EQ(scope.log(), "");
    EXPECT_EQ(mgr->get_config_node(), doc.root());
    EXPECT_EQ(mgr->get_document(), doc.doc());
}

TEST_F(configurationmgr_fixture, misses_are_traced_unless_quiet) {
    auto mgr = make_mgr();
    EXPECT_EQ(mgr->get("mosconfig", "novalue"), "");
    EXPECT_EQ(scope.log(), "") << "an entry without value is an empty value, not a miss";

    EXPECT_EQ(mgr->get("mosconfig", "nokey", true), "");
    EXPECT_EQ(mgr->get("nomap", "k", true), "");
    EXPECT_EQ(scope.log(), "");

    EXPECT_EQ(mgr->get("mosconfig", "nokey"), "");
    EXPECT_EQ(scope.count("ERROR: Configuration Manager failed to find value for key: nokey in map: mosconfig.\n\n"),
              1u)
        << scope.log();
    EXPECT_EQ(mgr->get("MOSCONFIG", "client_log_level"), "");
    EXPECT_EQ(mgr->get("mosconfig", "Client_log_level"), "");
    EXPECT_EQ(scope.count("ERROR: Configuration Manager failed"), 3u);
}

TEST_F(configurationmgr_fixture, follows_value_changes_inserts_and_removals_but_not_renames) {
    auto mgr = make_mgr();
    change([](trevo::node config) {
        trevo::node map = trevo::treeutil::get_entry(config, "autoconnect_targets");
        trevo::treeutil::get_entry(map, "a")->set_attribute("value", "10.9.9.9");
        trevo::treeutil::get_entry(map, "a")->set_attribute("other", "ignored");
        trevo::treeutil::get_entry(map, "b")->set_attribute("name", "renamed");
        trevo::node c = config->get_document()->create_element("entry");
        c->set_attribute("name", "c");
        c->set_attribute("value", "10.0.0.3");
        map->insert_before(c, trevo::node::null);
    });
    EXPECT_EQ(mgr->get("autoconnect_targets", "a"), "10.9.9.9");
    EXPECT_EQ(mgr->get("autoconnect_targets", "b"), "10.0.0.2") << "a rename leaves the old key";
    EXPECT_EQ(mgr->get("autoconnect_targets", "renamed", true), "");
    EXPECT_EQ(mgr->get("autoconnect_targets", "c"), "10.0.0.3");

    change([](trevo::node config) {
        trevo::node map = trevo::treeutil::get_entry(config, "autoconnect_targets");
        map->remove_child(trevo::treeutil::get_entry(map, "c"));
        // A change below a pair entry is not a pair change.
        trevo::node deeper = config->get_document()->create_element("entry");
        deeper->set_attribute("name", "deep");
        trevo::treeutil::get_entry(map, "a")->insert_before(deeper, trevo::node::null);
        deeper->set_attribute("value", "no");
    });
    EXPECT_EQ(mgr->get("autoconnect_targets", "c", true), "");
    EXPECT_EQ(mgr->get("autoconnect_targets", "deep", true), "");
    EXPECT_EQ(keys(mgr->get_configinfo_list("autoconnect_targets")),
              (std::vector<std::string>{"a=10.9.9.9", "b=10.0.0.2"}));
}

// The tree keeps entry names unique among siblings: a second entry written
// with a taken name is stored as "k#2", so both pairs stay readable and
// removing one leaves the other.
TEST_F(configurationmgr_fixture, same_named_pair_entries_stay_two_keys) {
    gateway_test::xml_document dup{R"(<entry name="config"><entry name="m">
        <entry name="k" value="first"/><entry name="k" value="second"/></entry></entry>)"};
    std::unique_ptr<configurationmgr> mgr;
    {
        trevo::document_lock lock(dup.doc());
        mgr = std::make_unique<configurationmgr>(item(kerrow::weak_task_serializer(), dup.root()), dup.root(),
                                                 trevo::node());
    }
    EXPECT_EQ(mgr->get("m", "k"), "first");
    EXPECT_EQ(mgr->get("m", "k#2"), "second");
    {
        trevo::document_lock lock(dup.doc());
        trevo::node map = trevo::treeutil::get_entry(dup.root(), "m");
        map->remove_child(trevo::treeutil::get_entry(map, "k"));
    }
    EXPECT_EQ(mgr->get("m", "k", true), "");
    EXPECT_EQ(mgr->get("m", "k#2"), "second");
    trevo::document_lock lock(dup.doc());
    mgr.reset();
}

TEST_F(configurationmgr_fixture, a_map_added_later_is_not_seen_and_a_removed_one_keeps_its_pairs) {
    auto mgr = make_mgr();
    change([](trevo::node config) {
        trevo::treeutil::acquire_entry(config, "later/k")->set_attribute("value", "v");
        trevo::node map = trevo::treeutil::get_entry(config, "customer");
        config->remove_child(map);
        // A detached map entry is still watched while it lives.
        trevo::treeutil::get_entry(map, "x")->set_attribute("value", "changed");
    });
    // Now it is gone: the map keeps its last pairs.
    EXPECT_EQ(mgr->get("later", "k", true), "");
    EXPECT_EQ(mgr->get("customer", "x"), "changed");
}

TEST_F(configurationmgr_fixture, readers_on_other_threads_see_changes_without_the_document_lock) {
    auto mgr = make_mgr();
    std::atomic<bool> stop{false};
    std::atomic<int> reads{0};
    std::thread reader([&] {
        while (!stop.load()) {
            std::string v = mgr->get("autoconnect_targets", "a", true);
            EXPECT_TRUE(v.empty() || v.starts_with("10.")) << v;
            mgr->get_configinfo_list("autoconnect_targets");
            ++reads;
        }
    });
    for (int i = 0; i < 200; ++i)
        change([i](trevo::node config) {
            trevo::node a = trevo::treeutil::get_entry(config, "autoconnect_targets/a");
            a->set_attribute("value", "10.1.1." + std::to_string(i));
        });
    while (reads.load() < 10) std::this_thread::yield();
    stop = true;
    reader.join();
    EXPECT_EQ(mgr->get("autoconnect_targets", "a"), "10.1.1.199");
}

TEST_F(configurationmgr_fixture, flags_and_registration) {
    EXPECT_EQ(configurationmgr::get(), nullptr);
    std::shared_ptr<configurationmgr> mgr = make_mgr();
    EXPECT_FALSE(mgr->is_in_shutdown());
    mgr->set_shutdown(true);
    EXPECT_TRUE(mgr->is_in_shutdown());
    services::add(configurationmgr::service_name, mgr);
    EXPECT_EQ(configurationmgr::get(), mgr);
    services::remove(configurationmgr::service_name);
    EXPECT_EQ(configurationmgr::get(), nullptr);
}

TEST_F(configurationmgr_fixture, without_an_engine_tasks_and_writers_do_nothing) {
    auto mgr = make_mgr();
    bool ran = false;
    mgr->add_task([&ran] { ran = true; }, "test");
    mgr->report_event_to_trevo(gw_trevo_log_level::error, "d", "o", "m");
    mgr->set_messagequeue_connected(true);
    EXPECT_FALSE(ran);
}

// A real engine: tasks go to its low-priority serializer and run there,
// under the document lock; once the engine is gone, add_task drops them.
TEST(configurationmgr_engine, add_task_runs_on_the_engine_and_is_dropped_after_it) {
    gateway_test::registry_scope scope;
    auto host = std::make_unique<tollary::schedule::testing::plugin_test_host>(
        R"(<entry><gw><entry name="config"><entry name="m"><entry name="k" value="v"/></entry></entry>
           <entry name="handler"/></gw></entry>)");
    host->start();
    std::unique_ptr<configurationmgr> mgr = host->with_document([&](trevo::node root) {
        trevo::node config = trevo::treeutil::get_entry(root, "gw/config");
        return std::make_unique<configurationmgr>(item(host->engine(), config, host->at(host->now())), config,
                                                  trevo::treeutil::get_entry(root, "gw/handler"));
    });
    std::thread::id ran_on;
    bool locked = false;
    auto doc = host->document();
    mgr->add_task(
        [&] {
            ran_on = std::this_thread::get_id();
            // Another thread cannot take the document lock meanwhile.
            std::thread other([&] {
                trevo::document_lock probe(doc, boost::defer_lock);
                locked = !probe.try_lock();
            });
            other.join();
        },
        "test task");
    EXPECT_EQ(ran_on, std::thread::id()) << "ran inside add_task";
    ASSERT_TRUE(host->run_until_idle(10));
    EXPECT_EQ(ran_on, std::this_thread::get_id());
    EXPECT_TRUE(locked);
    EXPECT_EQ(mgr->get_item().element(), mgr->get_config_node());

    host.reset();
    bool late = false;
    mgr->add_task([&late] { late = true; }, "late");
    mgr->report_event_to_trevo(gw_trevo_log_level::error, "d", "o", "m");
    EXPECT_FALSE(late);
    EXPECT_EQ(mgr->get("m", "k"), "v");
    mgr.reset();
}

} // namespace
