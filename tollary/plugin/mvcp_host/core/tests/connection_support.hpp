/*
 * Supplies the fixture for the connection tests: it builds the connection, records what its
 * handlers are told and moves the loop. A test calls make and then connect on conn; nothing
 * happens until it pumps the loop through until, settle or greeted. Messages that belong to no
 * request, such as the greeting, land in messages, and lost or failed connections in problems.
 */
#pragma once

// A connection on a test-driven event loop (which is also its task
// serializer), with a manual clock for the reconnect delays.

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "fake_mvcp.hpp"
#include "kerrow/async/asyncore.hpp"
#include "kerrow/testing/test_log.hpp"
#include "kerrow/time/clock.hpp"
#include "locked_xml_document.hpp"
#include "mvcp/mvcp_connection.hpp"

namespace mvcp_test {

using reply = std::pair<std::string, std::vector<std::string>>;

struct connection_fixture {
    kerrow::testing::test_log log;
    std::shared_ptr<kerrow::manual_clock> clock = std::make_shared<kerrow::manual_clock>();
    // Uses the manual clock declared above it, so a delayed task such as a reconnect becomes due
    // only when a test advances that clock.
    std::shared_ptr<kerrow::asyncore> loop = std::make_shared<kerrow::asyncore>(log.logger, clock);
    trevo_test::test_document doc{"<entry><entry name='scheduler'><entry name='mvcp'/></entry></entry>"};
    std::vector<reply> messages;
    std::vector<std::string> problems;
    // Read each time a problem is reported, so a test can change the answer between two losses.
    bool retry = true;
    // Declared last and so destroyed first, while the loop, the document and the vectors its
    // handlers write to still exist.
    std::shared_ptr<tollary::plugin::mvcp::mvcp_connection> conn;

    void make(std::string const& port) {
        using namespace tollary::plugin::mvcp;
        conn = std::make_shared<mvcp_connection>(
            handler(), loop, loop,
            [this](std::string const& s, std::vector<std::string> const& l) { messages.emplace_back(s, l); },
            [this](std::string const& reason, bool& r) {
                // The prefix tells which of the two handlers was called: "lost: " here, "failed: "
                // for a connect that didn't succeed.
                problems.push_back("lost: " + reason);
                r = retry;
            },
            [this](std::string const& reason, bool& r) {
                problems.push_back("failed: " + reason);
                r = retry;
            },
            log.logger);
        conn->set_hostname("127.0.0.1");
        conn->set_port(port);
    }
    tollary::trevo::node handler() const { return doc.at("/scheduler/mvcp"); }
    std::string attribute(std::string const& name) const { return handler()->get_attribute(name); }
    void pump() { loop->process(kerrow::timedelta::milliseconds(5)); }
    bool until(std::function<bool()> const& done) { return wait_for([this] { pump(); }, done); }
    // Runs the loop for about 100 ms.
    void settle() {
        // Used mostly to show that nothing more happens, where there is no condition to wait for.
        for (int i = 0; i < 20; ++i) pump();
    }
    bool greeted() { return until([this] { return !messages.empty(); }); }
};

} // namespace mvcp_test
