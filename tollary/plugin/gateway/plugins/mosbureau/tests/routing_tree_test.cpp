// The routing manager's tree tasks on a real engine's low-priority serializer.

#include <gtest/gtest.h>

#include <cstdlib>

#include "gateway_test_support.hpp"
#include "mosbureau/ncsmgr.hpp"
#include "mosbureau/routingmgr.hpp"
#include "plexogateway/configurationmgr.hpp"
#include "plexogateway/messagefactory.hpp"
#include "sequencer/testing/plugin_test_host.hpp"
#include "trevo/treeutil/text.hpp"

namespace {

using namespace plexogateway;
using namespace plexogateway::plugin::mosbureau;
namespace trevo = tollary::trevo;
using tollary::schedule::testing::plugin_test_host;

// Drives the routing manager against a real engine and document, so each test sees both the
// in-memory table and the tree that the queued tasks write. A test changes records through
// `routing`, calls `run()` to let the engine work through those tasks, then reads the tree below
// the mosbureau entry with `xml()` or `exists()`. Tree checks made before `run()` could miss
// pending work, while `fill_entry` and `get_entries_of_ncs` answer from the table. SetUp registers
// the services before it builds the manager, and TearDown drops the manager before it removes
// them.
class routing_tree_fixture : public ::testing::Test {
protected:
    void SetUp() override {
        // Timestamps are compared as literal text, so the zone is pinned before anything formats
        // one; 1709647407 must read 14:03:27. The setting is process-wide and TearDown leaves it
        // in place.
        setenv("TZ", "UTC", 1);
        tzset();
        // The ".." NCS is listed as active on purpose, so the dot-dot test cannot pass merely
        // because that id is unlisted. The "old" entry dates from 2000, which gives the aging test
        // something to remove.
        host = std::make_unique<plugin_test_host>(
            "<entry><gw><entry name=\"config\"><entry name=\"custom\"><entry name=\"mosbureau\">"
            "<entry name=\"ncs_entries\"><entry name=\"NCS1\" active=\"yes\"/><entry name=\"..\" active=\"yes\"/>"
            "</entry><entry name=\"roid_to_ip\"><entry name=\"NCS1\"><entry name=\"old\"><timestamp>"
            "2000-Jan-01 00:00:00</timestamp></entry></entry></entry>"
            "</entry></entry></entry></gw></entry>");
        host->start();
        host->with_document([&](trevo::node root) {
            trevo::node config = trevo::treeutil::get_entry(root, "gw/config");
            services::add(configurationmgr::service_name,
                          std::make_shared<configurationmgr>(
                              tollary::schedule::item(host->engine(), config, host->at(host->now())), config,
                              trevo::node()));
            services::add(messagefactory::service_name, std::make_shared<messagefactory>());
            services::add(ncsmgr::service_name, std::make_shared<ncsmgr_impl>());
            auto props = std::make_shared<properties_impl>();
            tollary::schedule::sequencer engine = host->engine();
            routing = std::make_shared<routingmgr_impl>(&engine, props);
        });
    }
    void TearDown() override {
        host->with_document([&](trevo::node) {
            routing.reset();
            services::remove(ncsmgr::service_name);
            services::remove(messagefactory::service_name);
            services::remove(configurationmgr::service_name);
        });
    }
    // A failed ASSERT leaves only this helper; the test that called it carries on with its next
    // line.
    void run() { ASSERT_TRUE(host->run_until_idle(10)); }
    std::string xml(std::string const& path) { return host->xml("/gw/config/custom/mosbureau/" + path); }
    bool exists(std::string const& path) { return host->exists("/gw/config/custom/mosbureau/" + path); }

    // Members are destroyed in reverse order, so the registry scope outlives both the host and the
    // manager.
    gateway_test::registry_scope scope;
    std::unique_ptr<plugin_test_host> host;
    std::shared_ptr<routingmgr_impl> routing;
};

TEST_F(routing_tree_fixture, stores_and_removes_entries_in_the_ncs_subtree) {
    // The slash in "A/B" would split a tree path, so the entry is named A_SLASH_B, while callers
    // keep using the plain id.
    auto e = routing->create_entry("NCS1", "A/B", "S&1");
    e->remote_ip = "10.0.0.1";
    e->channel = "c<1>";
    e->timestamp = 1709647407;
    routing->add_roid_to_qorip_entry(e);
    run();
    std::string const x = xml("roid_to_ip/NCS1/A_SLASH_B");
    EXPECT_NE(x.find("<slug>S&amp;1</slug>"), std::string::npos) << x;
    EXPECT_NE(x.find("<timestamp>2024-Mar-05 14:03:27</timestamp>"), std::string::npos) << x;
    EXPECT_NE(x.find("<ready_to_air>false</ready_to_air>"), std::string::npos) << x;
    EXPECT_EQ(entry_text(*e),
              "<entry name=\"A_SLASH_B\"><remote_ip>10.0.0.1</remote_ip><backup_qor_ip></backup_qor_ip><slug>S&amp;1"
              "</slug><channel>c&lt;1&gt;</channel><ed_start></ed_start><ed_dur></ed_dur><trigger></trigger>"
              "<timestamp>2024-Mar-05 14:03:27</timestamp><ready_to_air>false</ready_to_air></entry>");

    EXPECT_TRUE(routing->set_ready_to_air("NCS1", "A/B", true));
    run();
    EXPECT_NE(xml("roid_to_ip/NCS1/A_SLASH_B").find("<ready_to_air>true</ready_to_air>"), std::string::npos);
    // Two children are the seeded "old" and A_SLASH_B; a second copy of the latter would make
    // three.
    EXPECT_EQ(host->with_document([](trevo::node root) {
        return trevo::treeutil::get_entry(root, "gw/config/custom/mosbureau/roid_to_ip/NCS1")->number_of_children();
    }),
              2u)
        << "replaced, not added";

    routing->remove_roid_to_qorip_entry(e);
    run();
    EXPECT_FALSE(exists("roid_to_ip/NCS1/A_SLASH_B"));
}

// An update takes the fields it names from the caller's record and keeps
// the others as stored; a record the table lacks is the caller's whole.
TEST_F(routing_tree_fixture, an_update_changes_the_fields_it_names_and_keeps_the_others) {
    struct case_t {
        char const* name;
        entry_fields taken;
        char const* slug;
        char const* ip;
        char const* backup;
    };
    for (case_t const& c : {case_t{"none, a touch", {}, "S", "10.0.0.1", "10.0.0.2"},
                            case_t{"the slug", {.slug = true}, "T", "10.0.0.1", "10.0.0.2"},
                            case_t{"the engines", {.ips = true}, "S", "10.0.0.7", ""},
                            case_t{"both", {.slug = true, .ips = true}, "T", "10.0.0.7", ""}}) {
        SCOPED_TRACE(c.name);
        // Storing "R" again resets what the previous case left behind, so each case starts from
        // slug "S" and both addresses.
        auto stored = routing->create_entry("NCS1", "R", "S");
        stored->remote_ip = "10.0.0.1";
        stored->backup_qor_ip = "10.0.0.2";
        stored->channel = "A";
        routing->add_roid_to_qorip_entry(stored);
        auto change = routing->create_entry("NCS1", "R", "T");
        change->remote_ip = "10.0.0.7";
        change->channel = "B";
        routing->update_entry(change, c.taken);
        run();
        // The lookup record starts with an empty slug, so the values checked below can only come
        // from the table.
        auto r = routing->create_entry("NCS1", "R", "");
        routing->fill_entry(r);
        EXPECT_EQ(r->slug, c.slug);
        EXPECT_EQ(r->remote_ip, c.ip);
        EXPECT_EQ(r->backup_qor_ip, c.backup);
        EXPECT_EQ(r->channel, "A");
        EXPECT_EQ(change->slug, c.slug) << "the caller's record becomes the stored one";
        std::string const x = xml("roid_to_ip/NCS1/R");
        EXPECT_NE(x.find(std::string("<slug>") + c.slug + "</slug>"), std::string::npos) << x;
        EXPECT_NE(x.find(std::string("<remote_ip>") + c.ip + "</remote_ip>"), std::string::npos) << x;
    }
    auto fresh = routing->create_entry("NCS1", "N", "F");
    fresh->channel = "C";
    // Only the slug is named, yet channel "C" must survive because "N" has no stored record to
    // keep fields from. No `run()` is needed before the lookup.
    routing->update_entry(fresh, {.slug = true});
    auto r = routing->create_entry("NCS1", "N", "");
    routing->fill_entry(r);
    EXPECT_EQ(r->slug, "F");
    EXPECT_EQ(r->channel, "C");
}

TEST_F(routing_tree_fixture, dot_dot_ids_name_no_tree_entry) {
    auto e = routing->create_entry("..", "x", "");
    routing->add_roid_to_qorip_entry(e);
    // Taken as a path step, ".." would climb: "roid_to_ip/NCS1/.." is roid_to_ip itself, so
    // removing it would take NCS1 along. Likewise "roid_to_ip/../x" would land beside roid_to_ip,
    // which is why "x" is looked for there.
    auto d = routing->create_entry("NCS1", "..", "");
    routing->add_roid_to_qorip_entry(d);
    routing->remove_roid_to_qorip_entry(routing->create_entry("NCS1", "..", ""));
    run();
    EXPECT_TRUE(exists("ncs_entries/NCS1")) << "the ncs entries stay";
    EXPECT_FALSE(exists("x"));
    EXPECT_TRUE(exists("roid_to_ip/NCS1"));
    EXPECT_EQ(routing->get_entries_of_ncs("..").size(), 1u) << "the record stays in memory";
}

TEST_F(routing_tree_fixture, every_21st_counted_call_ages_that_ncs) {
    for (int i = 0; i < 20; ++i) routing->get_entries_of_ncs("NCS1");
    run();
    EXPECT_TRUE(exists("roid_to_ip/NCS1/old"));
    // With 20 calls already counted, this would be the 21st if an empty id could trigger the pass.
    routing->get_entries_of_ncs("");
    run();
    EXPECT_TRUE(exists("roid_to_ip/NCS1/old")) << "an empty ncsid starts no pass";
    // Any 21 counted calls in a row include a 21st one, so the pass runs whether or not the empty
    // call was counted.
    for (int i = 0; i < 21; ++i) routing->get_entries_of_ncs("NCS1");
    run();
    EXPECT_FALSE(exists("roid_to_ip/NCS1/old"));
}

} // namespace
