/*
 * Checks how the gateway's configuration manager writes events and connection states into the
 * document tree, and the time and XML texts used for that. The fixture starts a real engine on a
 * small tree and builds the manager on its config and handler nodes. Reports are only queued by
 * the caller; a test has to call run before the tree shows their effect. The tests then read the
 * lists under gw/config/custom/mosbureau or the attributes under gw/handler.
 */
#include "plexogateway/event_log.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <ctime>

#include "gateway_test_support.hpp"
#include "plexogateway/configurationmgr.hpp"
#include "sequencer/testing/plugin_test_host.hpp"
#include "trevo/treeutil/text.hpp"

namespace {

using namespace plexogateway;
namespace trevo = tollary::trevo;
using tollary::schedule::testing::plugin_test_host;

// "YYYY-MM-DDThh:mm:ss" with a four-digit year.
bool is_time_text(std::string const& t) {
    // In this pattern a 'd' stands for any digit and every other character for itself. The sizes
    // are compared first, so the loop can index both strings.
    static std::string const form = "dddd-dd-ddTdd:dd:dd";
    if (t.size() != form.size()) return false;
    for (std::size_t i = 0; i < t.size(); ++i)
        if (form[i] == 'd' ? !std::isdigit(static_cast<unsigned char>(t[i])) : t[i] != form[i]) return false;
    return true;
}

// Local time three hours east of UTC, whatever the machine says.
void fix_time_zone() {
    // POSIX counts the offset westwards, so minus three means three hours ahead of UTC.
    setenv("TZ", "XYZ-3", 1);
    // Makes the C library take up the changed variable.
    tzset();
}

TEST(local_time_text, is_the_local_time_in_fixed_width_fields) {
    fix_time_zone();
    // In UTC this is 22:13:20 on 14 November; three hours more cross midnight, so the date is
    // tested along with the hour.
    EXPECT_EQ(local_time_text(1700000000), "2023-11-15T01:13:20");
    EXPECT_EQ(local_time_text(1704067200), "2024-01-01T03:00:00");
    EXPECT_EQ(local_time_text(0), "1970-01-01T03:00:00");
    // Without an argument the current time is used, so only the form can be checked.
    EXPECT_TRUE(is_time_text(local_time_text()));
}

TEST(event_entry, xml_has_five_children_in_order) {
    // The initializers put the time before the owner, while the XML has the owner before the time.
    event_entry e{"d", "m", "t", "o", gw_trevo_log_level::warning};
    EXPECT_EQ(e.to_xml(),
              "<entry><desc>d</desc><msg>m</msg><owner>o</owner><time>t</time><loglevel>warning</loglevel></entry>");
    EXPECT_EQ(event_entry::level_text(gw_trevo_log_level::error), "error");
    EXPECT_EQ(event_entry::level_text(gw_trevo_log_level::info), "info");
    EXPECT_EQ(event_entry::level_text(gw_trevo_log_level::verbose), "verbose");
}

// The gateway's configuration and handler entries in a real engine; the
// writers post to its low-priority serializer.
class event_log_fixture : public ::testing::Test {
protected:
    void SetUp() override { fix_time_zone(); }

    // The argument is raw XML placed inside the config entry, so each test chooses which of
    // mosconfig, custom and mosbureau exist.
    void start(std::string const& config_children) {
        host = std::make_unique<plugin_test_host>(
            "<entry><gw><entry name=\"config\">" + config_children +
            "</entry><entry name=\"handler\"><entry name=\"active_connections\"><entry name=\"conn1\"/></entry>"
            "</entry></gw></entry>");
        host->start();
        mgr = host->with_document([&](trevo::node root) {
            trevo::node config = trevo::treeutil::get_entry(root, "gw/config");
            return std::make_shared<configurationmgr>(
                tollary::schedule::item(host->engine(), config, host->at(host->now())), config,
                trevo::treeutil::get_entry(root, "gw/handler"));
        });
    }
    void TearDown() override {
        // The manager was built on tree nodes, so it is released while the document is held and
        // the host still exists. Tests that start several hosts call this by hand and then reset
        // the host; the null check makes the framework's own later call harmless.
        if (host) host->with_document([&](trevo::node) { mgr.reset(); });
    }
    // A failed assertion here ends only this helper; the test goes on and fails again at its own
    // checks.
    void run() { ASSERT_TRUE(host->run_until_idle(10)); }

    // Gives 0 for a missing list as for an empty one, so tests that care whether a list was
    // created ask the host with exists.
    std::size_t count(std::string const& list) {
        return host->with_document([&](trevo::node root) -> std::size_t {
            trevo::node n = trevo::treeutil::get_entry(root, "gw/config/custom/mosbureau/" + list);
            return n ? n->number_of_children() : 0;
        });
    }
    // Child texts of the list's first entry: desc|msg|owner|time|loglevel.
    std::string first(std::string const& list) {
        // Gives "none" if the list is missing or empty. Each field carries its element name, for
        // example "desc=i|msg=|owner=o|time=...|loglevel=info".
        return host->with_document([&](trevo::node root) {
            trevo::node n = trevo::treeutil::get_entry(root, "gw/config/custom/mosbureau/" + list);
            if (!n || !n->first_child()) return std::string("none");
            std::string out;
            for (trevo::node_impl* c : n->first_child()->children())
                out += (out.empty() ? "" : "|") + c->name() + "=" + trevo::treeutil::simple_flatten(c);
            return out;
        });
    }
    // Fills a list with n entries named by their position.
    void fill(std::string const& list, int n) {
        host->with_document([&](trevo::node root) {
            trevo::node l = trevo::treeutil::acquire_entry(root, "gw/config/custom/mosbureau/" + list);
            for (int i = 0; i < n; ++i) {
                trevo::node e = root->get_document()->create_element("entry");
                e->set_attribute("name", "old" + std::to_string(i));
                // Inserting before null appends, so old0 stands first. As the lists keep the
                // newest entry in front, the highest number counts as the oldest.
                l->insert_before(e, trevo::node::null);
            }
        });
    }

    gateway_test::registry_scope scope;
    std::unique_ptr<plugin_test_host> host;
    std::shared_ptr<configurationmgr> mgr;
};

char const* const full_config =
    R"(<entry name="mosconfig"><entry name="client_log_level" value="info"/></entry>
       <entry name="custom"><entry name="mosbureau"/></entry>)";

TEST_F(event_log_fixture, an_error_reaches_four_lists_with_one_time_text) {
    start(full_config);
    mgr->report_event_to_trevo(gw_trevo_log_level::error, "Connection lost", "PlexoGateway", "to 10.0.0.1");
    // Nothing has run yet, so an entry here would mean that the report touched the tree directly.
    EXPECT_EQ(count("actionlog"), 0u) << "written on the caller's thread";
    run();
    std::string const entry = first("actionlog");
    std::string const head = "desc=Connection lost|msg=to 10.0.0.1|owner=PlexoGateway|time=";
    ASSERT_EQ(entry.substr(0, head.size()), head) << entry;
    // 19 is the length of a time text such as 2023-11-15T01:13:20.
    EXPECT_TRUE(is_time_text(entry.substr(head.size(), 19))) << entry;
    EXPECT_EQ(entry.substr(head.size() + 19), "|loglevel=error");
    for (char const* list : {"actionlog", "errorlog", "warninglog", "infolog"}) {
        EXPECT_EQ(count(list), 1u) << list;
        // Comparing whole entries includes the time, which must therefore be taken once and not
        // anew for each list.
        EXPECT_EQ(first(list), entry) << list;
    }
}

TEST_F(event_log_fixture, each_level_reaches_its_lists) {
    start(full_config);
    // The warning goes to the action, warning and info lists, the info event to the action and
    // info lists, and the verbose one nowhere, since the configured level is "info". That makes 2,
    // 0, 1 and 2 entries.
    mgr->report_event_to_trevo(gw_trevo_log_level::warning, "w", "o", "");
    mgr->report_event_to_trevo(gw_trevo_log_level::info, "i", "o", "");
    mgr->report_event_to_trevo(gw_trevo_log_level::verbose, "v", "o", "");
    run();
    EXPECT_EQ(count("actionlog"), 2u);
    EXPECT_EQ(count("errorlog"), 0u);
    EXPECT_EQ(count("warninglog"), 1u);
    EXPECT_EQ(count("infolog"), 2u);
    EXPECT_EQ(first("actionlog").substr(0, 7), "desc=i|") << "newest first";
}

TEST_F(event_log_fixture, verbose_only_with_exactly_verbose) {
    // The comparison is exact: "Verbose" with a capital does not switch verbose events on.
    for (char const* level : {"verbose", "Verbose", "", "info"}) {
        start(std::string(R"(<entry name="mosconfig"><entry name="client_log_level" value=")") + level +
              R"("/></entry><entry name="custom"><entry name="mosbureau"/></entry>)");
        mgr->report_event_to_trevo(gw_trevo_log_level::verbose, "v", "o", "m");
        run();
        EXPECT_EQ(count("actionlog"), std::string(level) == "verbose" ? 1u : 0u) << level;
        // Holds for the level "verbose" too: such an event reaches the action list alone.
        EXPECT_EQ(count("infolog"), 0u);
        TearDown();
        host.reset();
    }
}

TEST_F(event_log_fixture, lists_stay_at_150) {
    start(full_config);
    // A full list loses one entry, old149, before the new one goes in; the overfull one below
    // loses eleven, old149 to old159. Both end with 150 entries and old148 last.
    fill("actionlog", 150);
    fill("infolog", 160);
    mgr->report_event_to_trevo(gw_trevo_log_level::info, "new", "o", "");
    run();
    EXPECT_EQ(count("actionlog"), 150u);
    EXPECT_EQ(count("infolog"), 150u) << "cut to 149 before the insert";
    host->with_document([&](trevo::node root) {
        trevo::node l = trevo::treeutil::get_entry(root, "gw/config/custom/mosbureau/actionlog");
        EXPECT_EQ(l->first_child()->name(), "entry");
        EXPECT_EQ(trevo::treeutil::simple_flatten(l->first_child()->first_child()), "new");
        EXPECT_EQ(l->last_child()->get_entry_name(), "old148");
        trevo::node i = trevo::treeutil::get_entry(root, "gw/config/custom/mosbureau/infolog");
        EXPECT_EQ(i->last_child()->get_entry_name(), "old148");
    });

    // More events than a list can hold, all queued before any is written, so the limit has to hold
    // for each insert in the burst.
    for (int k = 0; k < 400; ++k) mgr->report_event_to_trevo(gw_trevo_log_level::error, "burst", "o", "");
    run();
    for (char const* list : {"actionlog", "errorlog", "warninglog", "infolog"}) EXPECT_LE(count(list), 150u) << list;
    EXPECT_EQ(count("errorlog"), 150u);
}

TEST_F(event_log_fixture, markup_reads_back_unchanged) {
    start(full_config);
    // The message already contains an escaped ampersand. It must be escaped once more on writing,
    // or it would read back as a bare "&".
    mgr->report_event_to_trevo(gw_trevo_log_level::info, "<roCreate> & \"x\"", "A<B>", "a&amp;b\ttab");
    run();
    // Cut before the time, which differs from run to run.
    EXPECT_EQ(first("actionlog").substr(0, first("actionlog").find("|time=")),
              "desc=<roCreate> & \"x\"|msg=a&amp;b\ttab|owner=A<B>");
}

TEST_F(event_log_fixture, no_mosconfig_writes_nothing_and_creates_nothing) {
    start(R"(<entry name="custom"><entry name="mosbureau"/></entry>)");
    mgr->report_event_to_trevo(gw_trevo_log_level::error, "d", "o", "m");
    run();
    EXPECT_EQ(count("actionlog"), 0u);
    EXPECT_FALSE(host->exists("/gw/config/mosconfig"));
    EXPECT_FALSE(host->exists("/gw/config/custom/mosbureau/actionlog"));
}

TEST_F(event_log_fixture, a_missing_client_log_level_is_created_without_value) {
    start(R"(<entry name="mosconfig"/><entry name="custom"><entry name="mosbureau"/></entry>)");
    mgr->report_event_to_trevo(gw_trevo_log_level::info, "d", "o", "m");
    run();
    // The missing level entry is created on first use, but without a value; the info event is
    // still written.
    EXPECT_TRUE(host->exists("/gw/config/mosconfig/client_log_level"));
    EXPECT_EQ(host->attribute("/gw/config/mosconfig/client_log_level", "value"), "");
    EXPECT_EQ(count("actionlog"), 1u);
}

TEST_F(event_log_fixture, without_custom_or_mosbureau_nothing_is_written) {
    // The level entry is created even though there is no place for the lists. The parents custom
    // and mosbureau are never created, in contrast to the lists themselves.
    for (char const* rest : {"", R"(<entry name="custom"/>)"}) {
        start(std::string(R"(<entry name="mosconfig"/>)") + rest);
        mgr->report_event_to_trevo(gw_trevo_log_level::error, "d", "o", "m");
        run();
        EXPECT_TRUE(host->exists("/gw/config/mosconfig/client_log_level")) << rest;
        EXPECT_FALSE(host->exists("/gw/config/custom/mosbureau")) << rest;
        TearDown();
        host.reset();
    }
}

TEST_F(event_log_fixture, connection_attributes_carry_their_time) {
    start(full_config);
    mgr->set_attr_from_main_thread("conn1", "message_sent_ok", "roAck");
    // An unknown connection name is dropped and must not create an entry.
    mgr->set_attr_from_main_thread("nobody", "message_sent_ok", "roAck");
    run();
    EXPECT_EQ(host->attribute("/gw/handler/active_connections/conn1", "message_sent_ok"), "roAck");
    EXPECT_TRUE(is_time_text(host->attribute("/gw/handler/active_connections/conn1", "message_sent_ok_time")));
    EXPECT_FALSE(host->exists("/gw/handler/active_connections/nobody"));
}

TEST_F(event_log_fixture, db_connected_is_yes_only_with_both_links) {
    start(full_config);
    EXPECT_EQ(host->attribute("/gw/handler", "db_connected"), "");
    struct step {
        bool queue;
        bool on;
        char const* expected;
    };
    // Each step changes one link and the other keeps its last state. The queue alone gives "no",
    // the second link makes it "yes", losing that link gives "no", its return "yes" because the
    // queue was never lost, and losing the queue "no" again.
    for (auto s : {step{true, true, "no"}, step{false, true, "yes"}, step{false, false, "no"},
                   step{false, true, "yes"}, step{true, false, "no"}}) {
        if (s.queue)
            mgr->set_messagequeue_connected(s.on);
        else
            mgr->set_dbfecther_connected(s.on);
        run();
        EXPECT_EQ(host->attribute("/gw/handler", "db_connected"), s.expected);
    }
}

} // namespace
