// plexo.qpx in the plug-in test host against the fake render engine: the
// body goes out at the item's moment after the connect queries, the
// handler's status follows the connection and the answers, and the seams
// of later changes fail the item without sending.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "fake_engine.hpp"
#include "sequencer/item.hpp"
#include "sequencer/testing/plugin_test_host.hpp"
#include "trevo/treeutil/paths.hpp"

using namespace tollary;
using schedule::testing::plugin_test_host;

namespace {

std::string const rules = R"([{"exact": "MAIN VERSION", "answer": "Version: 3.8.3"},
  {"exact": "TC*TC_INFO GET", "answer": ""},
  {"prefix": "BAD", "answer": "ERROR no such object"}])";

struct host_fixture {
    explicit host_fixture(std::string const& show, std::string const& settings = "")
        : engine(rules),
          host("<entry><scheduler><log_level>95</log_level>"
               "<handler name='gfx' type='plexo'><entry name='host'>127.0.0.1</entry><entry name='port'>" +
                   engine.port() + "</entry>" + settings + "</handler></scheduler><show>" + show + "</show></entry>",
               {"plexo"}) {
        host.start();
    }

    bool pump_until(std::function<bool()> const& done) {
        for (int i = 0; i < 1000; ++i) {
            host.settle();
            if (done())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return done();
    }
    void settle() {
        std::size_t seen = engine.commands().size();
        for (int quiet = 0; quiet < 12;) {
            host.settle();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            std::size_t const now = engine.commands().size();
            quiet = now == seen ? quiet + 1 : 0;
            seen = now;
        }
    }
    std::string status() { return host.attribute("/scheduler/gfx", "status"); }
    schedule::item schedule(std::string const& name, double seconds) {
        schedule::item scheduled;
        host.with_document([&](trevo::node const& root) {
            scheduled = schedule::item(host.engine(), trevo::treeutil::get_entry(root, "/show/" + name), host.at(seconds));
            scheduled.schedule();
        });
        return scheduled;
    }
    std::vector<std::string> commands_after_connect() {
        auto all = engine.commands();
        auto const it = std::find(all.begin(), all.end(), "TC*TC_INFO GET");
        return it == all.end() ? all : std::vector<std::string>(it + 1, all.end());
    }

    plexo_test::fake_engine engine;
    plugin_test_host host;
};

} // namespace

TEST(plexo_plugin, the_body_goes_out_at_the_items_moment_and_the_status_follows) {
    host_fixture f("<gfx name='cue'> MAIN VERSION\n</gfx>");
    EXPECT_EQ(f.status(), "uninitialized");
    f.schedule("cue", 10);
    f.host.run_until(9.9);
    f.settle();
    EXPECT_TRUE(f.commands_after_connect().empty());
    EXPECT_EQ(f.host.attribute("/scheduler/gfx", "connected"), "yes");
    f.host.run_until(10.1);
    ASSERT_TRUE(f.pump_until([&] { return f.status() == "good: Commands processed"; })) << f.status();
    auto const all = f.engine.commands();
    ASSERT_GE(all.size(), 7u);
    EXPECT_EQ(all.back(), "MAIN VERSION");
    EXPECT_EQ(f.commands_after_connect(), std::vector<std::string>{"MAIN VERSION"});

    f.engine.stop();
    ASSERT_TRUE(f.pump_until([&] { return f.host.attribute("/scheduler/gfx", "connected").empty(); }));
    EXPECT_EQ(f.status().rfind("error: ", 0), 0u) << f.status();
}
