// The renderer actor ended while its coroutines wait: nothing of it runs
// on what is gone (ASan) and late answers report nowhere.

#include <gtest/gtest.h>

#include "plexo_host.hpp"

#include <chrono>
#include <thread>

using plexo_test::host_fixture;

TEST(plexo_lifetime, the_actor_ends_with_its_coroutines_in_flight) {
    // The handler goes while an item waits for its run phase, for an answer
    // and for the connection's queries; the coroutines still held end with
    // the actor and nothing runs on what is gone (ASan).
    std::string const slow = R"([{"exact": "MAIN VERSION", "answer": "Version: 3.8.3", "delay": 0.3},
      {"exact": "TC*TC_INFO GET", "answer": ""},
      {"exact": "SLOW", "answer": "OK", "delay": 0.3}])";
    enum class moment { waiting_for_run, waiting_for_answer, connecting };
    for (auto const when : {moment::waiting_for_run, moment::waiting_for_answer, moment::connecting}) {
        SCOPED_TRACE(static_cast<int>(when));
        host_fixture f("<gfx name='cue'>SLOW</gfx>", "", true, slow);
        f.schedule("cue", 10);
        if (when == moment::waiting_for_run)
            f.host.run_until(9.5);
        else if (when == moment::waiting_for_answer)
            f.host.run_until(10.1);
        if (when != moment::connecting) {
            ASSERT_TRUE(f.pump_until([&] { return f.host.attribute("/scheduler/gfx", "connected") == "yes"; }))
                << f.host.log();
        }
        if (when == moment::waiting_for_answer) {
            ASSERT_TRUE(f.pump_until([&] { return f.commands_after_connect().size() == 1; })) << f.host.log();
        } else if (when == moment::connecting) {
            f.host.run_until(10.1);
            ASSERT_TRUE(f.pump_until([&] { return !f.engine.commands().empty(); }));
        }
        // The actor's end empties the handler's `info`.
        f.host.insert("/scheduler/gfx/info", "<entry name='x'/>");
        f.set_handler_attribute("mode", "disabled");
        ASSERT_TRUE(f.pump_until([&] { return !f.host.exists("/scheduler/gfx/info/x"); })) << f.host.log();
        f.host.run_until(10.5);
        // The late answers find nothing to report to.
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        f.settle();
        EXPECT_NE(f.status(), "good: Commands processed");
    }
}

TEST(plexo_lifetime, the_actor_ends_while_its_link_never_answers) {
    // The engine stays up and answers nothing: the connect queries wait on
    // the link they hold, and so do the connected sequence and the item's
    // answer. Only the actor's end can let them go; LeakSanitizer at exit
    // sees any coroutine it keeps. (host_fixture stops the engine before the
    // host, which would end them by itself.)
    plexo_test::fake_engine engine(R"([{"regex": ".*", "action": "silence"}])");
    {
        tollary::schedule::testing::plugin_test_host host(
            "<entry><scheduler><log_level>95</log_level><handler name='gfx' type='plexo'>"
            "<entry name='host'>127.0.0.1</entry><entry name='port'>" +
                engine.port() +
                "</entry></handler></scheduler><show><gfx name='cue'>NEVER</gfx></show></entry>",
            {"plexo"});
        host.start();
        host.with_document([&](tollary::trevo::node const& root) {
            tollary::schedule::item(host.engine(), tollary::trevo::treeutil::get_entry(root, "/show/cue"), host.at(10))
                .schedule();
        });
        host.run_until(10.1);
        ASSERT_TRUE(host.settle_until([&] {
            auto const sent = engine.commands();
            return std::find(sent.begin(), sent.end(), "NEVER") != sent.end();
        })) << host.log();
        ASSERT_EQ(host.attribute("/scheduler/gfx", "connected"), "yes");
    }
}
