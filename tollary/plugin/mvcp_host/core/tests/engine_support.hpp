/*
 * Gives a test a live connection inside a running host. The constructor starts the engine, builds
 * the connection inside with_document, points it at the fake server's port and pumps until the
 * greeting callback sets a flag. Tests then wait through the same pump, which settles the host and
 * sleeps briefly. Teardown drops the connection while the host is still alive.
 */
#pragma once

// An MVCP connection in a real engine (the plug-in test host): the engine's
// shared event loop and I/O serializer, a fake server, items of /show.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "fake_mvcp.hpp"
#include "kerrow/testing/test_log.hpp"
#include "mvcp/mvcp_connection.hpp"
#include "sequencer/item.hpp"
#include "sequencer/sequencer.hpp"
#include "sequencer/testing/plugin_test_host.hpp"
#include "trevo/treeutil/paths.hpp"

namespace mvcp_test {

struct engine_fixture {
    explicit engine_fixture(std::string const& script, std::string const& show = "<video name='a'/>")
        : fake(script),
          host("<entry><entry name='scheduler'><entry name='mvcp'/></entry><entry name='show'>" + show +
               "</entry></entry>") {
        host.start();
        host.with_document([&](tollary::trevo::node) {
            conn = std::make_shared<tollary::plugin::mvcp::mvcp_connection>(
                at("/scheduler/mvcp"), host.engine().shared_asyncore(), host.engine().get_io_task_serializer(),
                [this](std::string const&, std::vector<std::string> const&) { greeted = true; }, nullptr, nullptr,
                log.logger);
            conn->set_hostname("127.0.0.1");
            conn->set_port(fake.port());
            conn->connect();
            return 0;
        });
        // The wait's result is dropped: after about five seconds without a greeting the
        // constructor returns with greeted still false.
        until([&] { return greeted; });
    }
    ~engine_fixture() {
        host.with_document([&](tollary::trevo::node) {
            conn.reset();
            return 0;
        });
        // Gives work still queued a chance to run before the members are destroyed.
        settle();
    }

    tollary::trevo::node at(std::string const& path) const {
        return tollary::trevo::treeutil::get_entry(host.document().as_node(), path);
    }
    tollary::schedule::item item(std::string const& path) {
        return host.with_document(
            [&](tollary::trevo::node) { return tollary::schedule::item(host.engine(), at(path), host.at(0)); });
    }
    void pump() {
        host.settle();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    bool until(std::function<bool()> const& done) { return wait_for([this] { pump(); }, done); }
    void settle() {
        // Fifty rounds with a 2 ms sleep in each take at least 100 ms.
        for (int i = 0; i < 50; ++i) pump();
    }

    // Members are destroyed in reverse order, so the server and the log outlive the connection,
    // which uses both.
    fake_mvcp fake;
    kerrow::testing::test_log log;
    tollary::schedule::testing::plugin_test_host host;
    std::shared_ptr<tollary::plugin::mvcp::mvcp_connection> conn;
    bool greeted = false;
};

} // namespace mvcp_test
