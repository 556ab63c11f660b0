// plexo_video.qpx in the plug-in test host: items become engine commands
// at their pre and run moments on the manual clock, timecode items run
// ahead by the preload, "check connection" with a new host builds a new
// player, and the handler's status follows the engine.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "fake_engine.hpp"
#include "timecode/conversions.hpp"
#include "player_fixture.hpp"
#include "plexo_video_core/wrapper.hpp"
#include "sequencer/item.hpp"
#include "sequencer/testing/plugin_test_host.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/text.hpp"

using namespace tollary;
using namespace plexo_video_test;
using schedule::testing::plugin_test_host;

namespace {

std::string const P1 = "RENDERER*BACK_LAYER*VIDEO*CLIPIN*1";

// A fake engine and a plug-in host whose document holds one handler and two items, take and check.
// The constructor starts the host, but the connection comes up later, so the tests wait for
// connected and a registration command before they schedule anything.
struct host_fixture {
    explicit host_fixture(std::string const& settings = "", std::string const& pending = "1",
                          std::string const& extra_rules = "")
        : engine(engine_rules(pending, "Version: 3.8.3.61429", extra_rules)),
          host("<entry><scheduler><log_level>95</log_level>"
               "<handler name='plexo_video' type='plexo_video'>" +
                   setting("hostname", "127.0.0.1") + setting("port", engine.port()) + setting("fullscreen", "no") +
                   settings +
                   "</handler></scheduler><show>"
                   "<plexo_video name='take'><entry name='name'>clip01</entry></plexo_video>"
                   "<plexo_video name='check'/>"
                   "</show></entry>",
               {"plexo_video"}) {
        host.start();
    }

    // Runs the engine without moving its clock until `done` holds.
    bool pump_until(std::function<bool()> const& done) { return host.settle_until(done); }
    // Quiet means that the number of commands received by the engine has stopped changing.
    void settle() { host.settle_until_quiet([&] { return engine.commands().size(); }); }
    std::string handler_attribute(std::string const& name) { return host.attribute("/scheduler/plexo_video", name); }
    bool connected() { return handler_attribute("connected") == "yes"; }
    // Counts the commands that contain the text; a command with the text twice still adds one.
    std::size_t count(std::string const& part) {
        std::size_t n = 0;
        for (auto const& c : engine.commands())
            n += c.find(part) != std::string::npos;
        return n;
    }

    // Schedules /show/NAME at `seconds` with the item variables.
    void schedule(std::string const& name, double seconds, std::map<std::string, std::string> const& vars,
                  std::optional<schedule::moment> moment = std::nullopt) {
        // The item is made and scheduled inside with_document(), where the root node is at hand.
        // Its variables have to be set before schedule(). A moment passed in replaces the one made
        // from seconds, which is then not used.
        host.with_document([&](trevo::node const& root) {
            trevo::node const element = trevo::treeutil::get_entry(root, "/show/" + name);
            schedule::item i(host.engine(), element, moment.value_or(host.at(seconds)));
            for (auto const& [k, v] : vars)
                i.set_variable(k, v);
            i.schedule();
        });
    }

    // The engine must stay declared before the host: the host's document needs engine.port() while
    // it is built. In reverse, the host is destroyed first and still finds the engine there to
    // talk to.
    plexo_test::fake_engine engine;
    plugin_test_host host;
};

} // namespace

// An item at 20 s gets its pre phase at 15 s. The checks stand just before and after both moments,
// to show that the preload goes out early and the swap does not.
TEST(plexo_video_plugin, prepare_commands_at_pre_and_run_commands_at_the_moment) {
    host_fixture f;
    EXPECT_TRUE(f.host.exists("/scheduler/plexo_video"));
    ASSERT_TRUE(f.pump_until([&] { return f.connected() && f.count(" CLIPSTATUS 1") == 1; }));
    EXPECT_EQ(f.handler_attribute("status"), "uninitialized");
    f.schedule("take", 20, {{"command", "take"}});
    f.host.run_until(14);
    f.settle();
    EXPECT_EQ(f.count("PENDING*NAME SET"), 0u);
    f.host.run_until(15.5);  // the pre phase, five seconds ahead
    f.settle();
    EXPECT_EQ(f.count(P1 + "*PENDING*NAME SET \"<clip_root>clip01\""), 1u);
    EXPECT_EQ(f.count("PENDING*CONTROL SWAP"), 0u);
    f.host.run_until(19.9);
    f.settle();
    EXPECT_EQ(f.count("PENDING*CONTROL SWAP"), 0u);
    f.host.run_until(20.1);
    f.settle();
    auto const commands = task_commands(f.engine.commands());
    // The complete list also shows that the run phase does not repeat the preload commands.
    EXPECT_EQ(commands, (std::vector<std::string>{P1 + "*PENDING*NAME SET \"<clip_root>clip01\"",
                                                  P1 + "*PENDING*CONTROL PLAY", P1 + "*LOOP_MODE SET 0",
                                                  P1 + "*PENDING*CONTROL SWAP"}));
    ASSERT_TRUE(f.pump_until([&] { return f.handler_attribute("status") == "good: Commands processed"; }));
    // The fake engine has sent no clip datagram, so a successful take alone leaves the channel
    // stopped.
    EXPECT_EQ(f.host.text("/state/video_playout/plexo_video/channels/1/status"), "stopped");

    // The engine goes: the status says so and the channels are stopped.
    f.engine.stop();
    ASSERT_TRUE(f.pump_until([&] { return !f.connected(); }));
    EXPECT_EQ(f.handler_attribute("status").rfind("error: Disconnected from Plexo Engine (", 0), 0u);
    EXPECT_EQ(f.handler_attribute("status").back(), '.');
    EXPECT_EQ(f.host.text("/state/video_playout/plexo_video/channels/1/status"), "stopped");
}

// A take with a timecode has to reach the engine before its moment, because the engine carries it
// out at the timecode. With a preload of 3 s the item at 20 s runs at 17 s.
TEST(plexo_video_plugin, timecode_items_run_ahead_by_the_preload) {
    host_fixture f(setting("use_tc", "yes") + setting("preload_seconds", "3"), "0");
    ASSERT_TRUE(f.pump_until([&] { return f.connected() && f.count(" CLIPSTATUS 1") == 1; }));
    f.host.engine().register_framepulse("house", [] { return timecode::location(0, 25.0); });
    auto const id = f.host.engine().get_framepulse("house")()->first;
    // The timecode is filed under the id of the pulse source "house", the same source that the
    // item names in its variable. That match is what makes the item a timecode item.
    auto codes = schedule::timecode_locations::from_pairs({{id, timecode::make_location("10:00:00:00", 25)}});
    f.schedule("take", 20, {{"command", "take"}, {"frame_accurate_tc_source", "house"}},
               schedule::moment(f.host.at(20).system(), codes));
    f.host.run_until(16.9);
    f.settle();
    EXPECT_EQ(f.count("TC*TC_COMMAND"), 0u);
    f.host.run_until(17.1);  // 20 s less the preload of 3 s
    f.settle();
    EXPECT_EQ(f.count("TC*TC_COMMAND SET_TC 0 10:00:00:00 -1 " + P1 + "*NAME SET \"<clip_root>clip01\""), 1u);
    // Loop mode, clip name and play are wrapped one by one, which makes three.
    EXPECT_EQ(f.count("TC*TC_COMMAND"), 3u);

    // Without a timecode for the item the moment stays.
    f.schedule("take", 40, {{"command", "take"}, {"frame_accurate_tc_source", "nowhere"}});
    // With the preload taken off, this item would run at 37 s, so finding nothing at 39.5 s proves
    // that it was not moved.
    f.host.run_until(39.5);
    f.settle();
    // The comparison is with the whole command, so the wrapped play of the first item is not
    // counted.
    auto plain_plays = [&] {
        auto const all = f.engine.commands();
        return std::count(all.begin(), all.end(), P1 + "*CONTROL PLAY");
    };
    EXPECT_EQ(plain_plays(), 0);
    f.host.run_until(40.1);
    f.settle();
    EXPECT_EQ(plain_plays(), 1);
}

// The check compares the handler's present host and port with those of the running player. A
// change replaces the player, and its feedback client is then removed and a new one added.
TEST(plexo_video_plugin, check_connection_with_a_new_host_builds_a_new_player) {
    host_fixture f;
    ASSERT_TRUE(f.pump_until([&] { return f.connected() && f.count("FEEDBACK*CLIENT ADD") == 1; }));
    // The same host and port: the same player.
    f.schedule("check", 10, {{"command", "check connection"}});
    f.host.run_until(10.1);
    f.settle();
    EXPECT_EQ(f.count("FEEDBACK*CLIENT ADD"), 1u);
    std::string first;
    for (auto const& c : f.engine.commands())
        if (c.rfind("FEEDBACK*CLIENT ADD ", 0) == 0)
            first = c.substr(20);

    f.host.with_document([&](trevo::node const& root) {
        trevo::treeutil::set_simple_text(trevo::treeutil::get_entry(root, "/scheduler/plexo_video/hostname"),
                                         "localhost");
    });
    f.schedule("check", 20, {{"command", "check connection"}});
    f.host.run_until(20.1);
    ASSERT_TRUE(f.pump_until([&] { return f.count("FEEDBACK*CLIENT ADD") == 2 && f.count("FEEDBACK*CLIENT REMOVE") == 1; }));
    f.settle();
    std::string second;
    for (auto const& c : f.engine.commands())
        if (c.rfind("FEEDBACK*CLIENT ADD ", 0) == 0)
            second = c.substr(20);
    // The address is cut off up to the blank, since both clients may have the same one; the ports
    // have to differ.
    EXPECT_NE(first.substr(first.find(' ')), second.substr(second.find(' ')));  // a new UDP port
    EXPECT_EQ(f.count("FEEDBACK*CLIENT REMOVE " + first), 1u);
    // The status was good already on the first connection: the wait is for
    // a command that came on the second.
    ASSERT_TRUE(f.pump_until([&] {
        // Requests carry the number of their connection, unlike the plain command list. The list
        // is checked for being empty before back() is used.
        auto const requests = f.engine.requests();
        return !requests.empty() && requests.back().conn == 2 &&
               f.handler_attribute("status") == "good: Commands processed";
    }));
}

// The engine goes while a take still waits for an answer: the player's
// connection fails what is pending, so the waiting coroutine ends and the
// connection is let go with the player.
TEST(plexo_video_plugin, a_take_still_waiting_for_its_answer_ends_with_the_engine) {
    // Weak pointers watch the player and its connection without keeping them alive, so they can
    // tell after the block whether anything still holds on to either.
    std::weak_ptr<plugin::plexo_video_util::plexo_video_interface> player;
    std::weak_ptr<plexo_engine::plexo_engine_connection> connection;
    {
        // The delay keeps the answer to the swap outstanding, so the take is still waiting when
        // the block ends.
        host_fixture f("", "1", R"({"exact": ")" + P1 + R"(*PENDING*CONTROL SWAP", "answer": "OK", "delay": 60},)");
        ASSERT_TRUE(f.pump_until([&] { return f.connected() && f.count(" CLIPSTATUS 1") == 1; }));
        f.schedule("take", 20, {{"command", "take"}});
        f.host.run_until(20.1);
        ASSERT_TRUE(f.pump_until([&] { return f.count("PENDING*CONTROL SWAP") == 1; }));
        f.settle();
        f.host.with_document([&](trevo::node const&) {
            schedule::actor const a = f.host.engine().find_actor("plexo_video", "plexo_video");
            // Both casts go to pointers, so a wrong type gives null and fails the assertion. Such
            // a failure leaves just the lambda, not the test.
            auto const* wrapper = dynamic_cast<plugin::plexo_video_util::plexo_video_wrapper const*>(&a.impl());
            ASSERT_TRUE(wrapper);
            player = wrapper->player();
            auto const* clips = dynamic_cast<plugin::plexo_video_util::plexo_video const*>(wrapper->player().get());
            ASSERT_TRUE(clips);
            connection = clips->connection_manager().connection();
        });
        // A weak pointer that was never set counts as expired as well. Without this check the last
        // two expectations would pass even if the lambda had found nothing.
        ASSERT_FALSE(connection.expired());
    }
    EXPECT_TRUE(player.expired());
    EXPECT_TRUE(connection.expired());
}

TEST(plexo_video_plugin, a_player_is_not_made_for_a_handler_entry_that_is_gone) {
    host_fixture f;
    ASSERT_TRUE(f.pump_until([&] { return f.connected() && f.count(" CLIPSTATUS 1") == 1; }));
    f.settle();
    // A node that can no longer be locked reads as the null node.
    f.host.with_document([&](trevo::node const&) {
        // The builder passed in fails the test if it is called. Making the function with a null
        // entry is allowed; the exception is expected from the call, before any player is built.
        auto make = plugin::plexo_video_util::make_player_function(
            f.host.engine(), trevo::node::null, f.host.logger(),
            [](auto&, auto const&, auto, auto, auto,
               auto) -> std::shared_ptr<plugin::plexo_video_util::plexo_video_interface> {
                ADD_FAILURE() << "built";
                return nullptr;
            });
        EXPECT_THROW(make(), std::runtime_error);
    });
}
