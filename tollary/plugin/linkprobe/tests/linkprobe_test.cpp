// The link probe against a handler with a connection (the test plug-in
// tcpcheck, one bounded TCP connect per verification) on loopback ports.

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <string>
#include <vector>

#include "kerrow/testing/free_port.hpp"
#include "sequencer/item.hpp"
#include "sequencer/testing/plugin_test_host.hpp"
#include "trevo/treeutil/paths.hpp"

namespace tollary::schedule::testing {
namespace {

namespace asio = boost::asio;

// A document whose handler entry "cam" points at 127.0.0.1:port and is
// disabled, and whose start-up logic probes it.
std::string probe_document(unsigned short port, std::string const& probe = "<path>/scheduler/cam</path>") {
    // Log level 90 lets through the probe's level 85 line about a dropped request. The text of
    // `probe` is pasted in as it is, so a case can pass several elements. The entry "ghost" can be
    // found by its path, but no handler can be made from its type.
    return R"(<entry>
        <scheduler>
          <log_level>90</log_level>
          <handler name="cam" type="tcpcheck" address="127.0.0.1" port=")" +
           std::to_string(port) + R"(" mode="disabled"/>
          <handler name="ghost" type="no_such_type"/>
        </scheduler>
        <logic><entry name="init"><linkprobe name="probe">)" +
           probe + R"(</linkprobe></entry></logic>
      </entry>)";
}

struct loopback : ::testing::Test {
    asio::io_context io;
    // Port 0 lets the system pick a free port. Nothing here accepts: the system completes the
    // handshake for a connection waiting in the backlog, which is all that tcpcheck's connect
    // needs.
    asio::ip::tcp::acceptor listening{io, asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), 0)};
};

TEST_F(loopback, a_listening_port_enables_the_handler_and_verifies_good) {
    plugin_test_host host(probe_document(listening.local_endpoint().port()), {"linkprobe", "tcpcheck"});
    host.start();
    EXPECT_EQ(host.attribute("/scheduler/cam", "mode"), "enabled"); // pre ran at once
    // The verification belongs to the run phase, so the status is there only after the engine has
    // worked off the queue.
    EXPECT_TRUE(host.run_until_idle());
    EXPECT_EQ(host.attribute("/scheduler/cam", "status"), "good") << host.log();
    EXPECT_EQ(host.attribute("/scheduler/cam", "attempts"), "1");
}

TEST_F(loopback, a_closed_port_reports_the_failed_connection) {
    plugin_test_host host(probe_document(kerrow::testing::free_port()), {"linkprobe", "tcpcheck"});
    host.start();
    EXPECT_TRUE(host.run_until_idle());
    // Only the beginning is compared, because the rest is the system's wording. It also tells a
    // failed connect from one given up, which reads "connection timed out".
    EXPECT_EQ(host.attribute("/scheduler/cam", "status").rfind("error: connection failed: ", 0), 0u)
        << host.attribute("/scheduler/cam", "status");
    // The handler counts before it connects, so a failed attempt counts too.
    EXPECT_EQ(host.attribute("/scheduler/cam", "attempts"), "1");
}

TEST_F(loopback, probes_of_one_handler_within_a_second_make_one_attempt) {
    plugin_test_host host(probe_document(listening.local_endpoint().port()), {"linkprobe", "tcpcheck"});
    host.start();
    EXPECT_TRUE(host.run_until_idle());
    trevo::node probe = host.with_document(
        [&](trevo::node root) { return trevo::node(trevo::treeutil::get_entry(root, "/logic/init/probe")); });
    // Three more probes: two at one moment, one 0.5 s later, then one 2 s on.
    for (double at : {10.0, 10.0, 10.5, 12.5})
        host.with_document([&](trevo::node) { item(host.engine(), probe, host.at(at)).schedule(); });
    EXPECT_TRUE(host.run_until_idle());
    // The start-up probe made attempt 1 and the first at 10.0 makes attempt 2. The second at 10.0
    // and the one at 10.5 are 0 and 0.5 s after it and are dropped, without moving the recorded
    // time. At 12.5 the record is 2.5 s old and is erased, which gives attempt 3.
    EXPECT_EQ(host.attribute("/scheduler/cam", "attempts"), "3");
    EXPECT_EQ(host.log_count("request ignored.\n"), 2u) << host.log();
    // The relative form, from the settings element, names the same entry.
    host.with_document([&](trevo::node) {
        // Moment 20 is 7.5 s after the last attempt, so the interval does not swallow this probe.
        trevo::node other = host.insert("/logic/init", "<linkprobe><path>cam</path></linkprobe>");
        item(host.engine(), other, host.at(20)).schedule();
    });
    EXPECT_TRUE(host.run_until_idle());
    EXPECT_EQ(host.attribute("/scheduler/cam", "attempts"), "4");
}

struct refusal_case {
    char const* what;
    std::string probe;
    std::string logged; // empty: none of the texts
};

TEST_F(loopback, refusals_are_logged_and_end_the_item) {
    // The cases for "ghost" and "linkprobe" pass pre and are refused in run; the others end in
    // pre. The document text has no entry for linkprobe, so that case relies on the started engine
    // having one. The last path has a child, so it is not taken for empty, but its flattened text
    // is, which ends the item without a message.
    std::vector<refusal_case> const cases = {
        {"the path must be the first child", "<other/><path>/scheduler/cam</path>",
         "The linkprobe handler needs to have the path to the handler to check the connection for\n"},
        {"an empty path entry", "<path/>", "The path setting for the linkprobe handler cannot be emtpy\n"},
        {"a path naming nothing", "<path>/scheduler/none</path>", "Unable to find the handler specified\n"},
        {"a handler that cannot be made", "<path>/scheduler/ghost</path>", "Unable to find actor called ghost\n"},
        {"a handler without a connection", "<path>/scheduler/linkprobe</path>",
         "The handler linkprobe is not an object of type actor_with_connection (bad cast)\n"},
        {"a path that flattens to nothing", "<path><entry/></path>", ""},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        // A new engine for each case keeps the log counts and the attributes of cam apart.
        plugin_test_host host(probe_document(listening.local_endpoint().port(), c.probe), {"linkprobe", "tcpcheck"});
        host.start();
        EXPECT_TRUE(host.run_until_idle());
        if (!c.logged.empty()) {
            // The path is resolved in pre and again in run, so a refusal in pre that did not end
            // the item could be logged twice.
            EXPECT_EQ(host.log_count(c.logged), 1u) << host.log();
        }
        // One fragment for each refusal text. The case's own is skipped and the other four must be
        // absent; with no text expected, all five must be.
        for (char const* text : {"needs to have the path", "cannot be emtpy", "Unable to find the handler",
                                 "Unable to find actor", "actor_with_connection"}) {
            if (c.logged.find(text) == std::string::npos) {
                EXPECT_FALSE(host.log_contains(text)) << text;
            }
        }
        // Where pre did enable an entry, it was the one the path named, not cam. An empty
        // `attempts` means that cam was not asked even once.
        EXPECT_EQ(host.attribute("/scheduler/cam", "mode"), "disabled");
        EXPECT_EQ(host.attribute("/scheduler/cam", "attempts"), "");
    }
}

} // namespace
} // namespace tollary::schedule::testing
