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
