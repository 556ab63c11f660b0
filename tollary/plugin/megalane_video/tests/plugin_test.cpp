// megalane_video.qpx in the plug-in test host: a take goes out at its run
// moment only, the engine's transition event makes B active, and the
// handler's status and sub-channels follow the engine.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include <boost/asio/ip/tcp.hpp>

#include "fake_engine.hpp"
#include "kerrow/testing/free_port.hpp"
#include "megalane_video/megalane_settings.hpp"
#include "sequencer/item.hpp"
#include "sequencer/testing/plugin_test_host.hpp"
#include "trevo/listener.hpp"
#include "trevo/treeutil/paths.hpp"

using namespace tollary;
using schedule::testing::plugin_test_host;
namespace mv = tollary::plugin::megalane_video;

namespace {

// The text is pasted in as XML without escaping, so it must not contain markup characters.
std::string entry(std::string const& name, std::string const& text) {
    return "<entry name='" + name + "'>" + text + "</entry>";
}

// Hosts the plug-in with one handler aimed at the fake engine and one show element named take.
// Tests move the schedule's time themselves through the host.
struct host_fixture {
    host_fixture()
        : engine("[]"),
          host("<entry><scheduler><log_level>95</log_level>"
               "<handler name='megalane_video' type='megalane_video'>" +
                   entry("hostname", "127.0.0.1") + entry("port", engine.port()) +
                   "</handler></scheduler><show>"
                   "<megalane_video name='take'><entry name='name'>clip1</entry>"
                   "<entry name='description'>The first clip</entry></megalane_video>"
                   "</show></entry>",
               {"megalane_video"}) {
        // The answers have to be in place before host.start(), because the handler connects on its
        // own without waiting for a task.
        engine.set_rules(R"([{"exact": "MAIN*CONFIGURATION*REFRESH_RATE GET", "answer": "0.04"},
          {"exact": "MAIN*CONFIGURATION*VIDEO*SCAN_MODE GET", "answer": "P"},
          {"exact": "MAIN*CONFIGURATION*COMMUNICATION*SERVICE GET", "answer": ")" +
                         engine.port() + R"("},
          {"exact": "MEGALANE*ID GET ", "answer": "0"}])");
        host.start();
    }

    bool pump_until(std::function<bool()> const& done) { return host.settle_until(done); }
    // Quiet means that the number of requests has stopped growing; a status or tree change that
    // follows needs its own pump_until.
    void settle() { host.settle_until_quiet([&] { return engine.requests().size(); }); }
    std::string attribute(std::string const& name) { return host.attribute("/scheduler/megalane_video", name); }
    std::size_t count(std::string const& part) {
        std::size_t n = 0;
        for (auto const& r : engine.requests())
            n += r.command.find(part) != std::string::npos;
        return n;
    }
    void schedule(std::string const& name, double seconds, std::map<std::string, std::string> const& vars) {
        // The element lookup and the scheduling happen inside one with_document call, and the
        // variables are set before schedule() so that the item carries its command from the start.
        host.with_document([&](trevo::node const& root) {
            trevo::node const element = trevo::treeutil::get_entry(root, "/show/" + name);
            schedule::item i(host.engine(), element, host.at(seconds));
            for (auto const& [k, v] : vars)
                i.set_variable(k, v);
            i.schedule();
        });
    }

    // Members are built in declaration order and the host's document text contains the engine's
    // port, so the engine has to come first. It also outlives the host on destruction.
    plexo_test::fake_engine engine;
    plugin_test_host host;
};

// The handler name is part of this path and has to match the one in the host's document.
std::string const channels = "/state/video_playout/megalane_video/channels/";

// A port of 127.0.0.1 that nobody listens on.
std::string refused_port() { return std::to_string(kerrow::testing::free_port()); }

// Children replaced anywhere in the document (what event clients hear as
// "replace").
struct replacements : trevo::read_only_listener {
    std::size_t count = 0;
    void child_replaced(trevo::node const&, trevo::node const&, trevo::node const&, trevo::node const&) override {
        ++count;
    }
};

} // namespace

// An engine that is not there: one attempt a second as before, but the log
// hears of it once, the channel state is not written again and again, and
// "connected" kept from an earlier run is cleared at once.
TEST(megalane_video_plugin, an_engine_that_stays_away_is_logged_once_and_its_state_not_rewritten) {
    plugin_test_host host("<entry><scheduler><log_level>95</log_level>"
                          "<handler name='megalane_video' type='megalane_video' connected='yes'>" +
                              entry("hostname", "127.0.0.1") + entry("port", refused_port()) +
                              "</handler></scheduler></entry>",
                          {"megalane_video"});
    replacements replaced;
    // The listener is added before the host starts, so replacements made by the very first
    // connection attempt are counted too.
    host.with_document([&](trevo::node const&) {
        host.document()->add_document_listener(&replaced);
        return 0;
    });
    host.start();
    // The fourth attempt is logged only after three have failed, so the single log lines and the
    // replacement limit below are checked against repeated failures.
    ASSERT_TRUE(host.settle_until([&] { return host.log_count("Making new connection to Plexo Engine") >= 4; },
                                  12000))
        << host.log();
    EXPECT_EQ(host.attribute("/scheduler/megalane_video", "connected"), "");
    EXPECT_TRUE(host.attribute("/scheduler/megalane_video", "status").starts_with("error: Disconnected from Plexo Engine ("));
    // Lines of their own (the task and event traces quote the status too).
    EXPECT_EQ(host.log_count("\nLost connection to Plexo Engine"), 1u) << host.log();
    EXPECT_EQ(host.log_count("\nDisconnected from Plexo Engine"), 1u) << host.log();
    EXPECT_LE(replaced.count, 1u);
    // The document holds a plain pointer to the local listener, which is destroyed before the
    // host, so it has to be taken out first.
    host.with_document([&](trevo::node const&) {
        host.document()->remove_document_listener(&replaced);
        return 0;
    });
}

TEST(megalane_video_plugin, a_take_at_its_moment_and_the_transition_back) {
    host_fixture f;
    EXPECT_TRUE(f.host.exists("/scheduler/megalane_video"));
    ASSERT_TRUE(f.pump_until([&] { return f.attribute("connected") == "yes"; }));
    EXPECT_EQ(f.attribute("status"), "good: Connected to Plexo Engine.");
    f.schedule("take", 20, {{"command", "take"}});
    // At 19.9 the item has been prepared but its run moment at 20 has not come, which separates
    // the registration from the take.
    f.host.run_until(19.9);
    f.settle();
    // Registered at the item's pre, nothing of the take yet.
    EXPECT_EQ(f.count("FEEDBACK*COMMAND ADD"), 1u);
    EXPECT_EQ(f.count("RENDERER SET VIDEO_CLIP"), 0u);
    f.host.run_until(20.1);
    f.settle();
    // The document says only clip1; the prefix in front of it is added on the way from the item to
    // the command.
    EXPECT_EQ(f.count(R"(RENDERER SET VIDEO_CLIP "<clip_root>clip1" "" "" LOOP_OFF)"), 1u);
    // Waited for separately because the status depends on the engine's answer, while settle looks
    // only at requests.
    ASSERT_TRUE(f.pump_until([&] { return f.attribute("status") == "good: Commands processed"; }));

    f.engine.datagram(R"(EVENT {onTransitionStarted} SENDER {MEGALANE 1/A} PARAMS {"direction"="A->B"})");
    ASSERT_TRUE(f.pump_until([&] {
        return f.host.text("/scheduler/megalane_video/status/channels/active") == channels + "B";
    }));
    // The path is that of the scheduled element, written to B because the transition leads there.
    EXPECT_EQ(f.host.text(channels + "B/element_path"), "/show/take");

    // The engine goes: not connected, both sub-channels and the reference emptied.
    f.engine.stop();
    ASSERT_TRUE(f.pump_until([&] { return f.attribute("connected") == ""; }));
    EXPECT_TRUE(f.attribute("status").starts_with("error: Disconnected from Plexo Engine ("));
    // The connected attribute and the channel entries are waited for one after the other, so the
    // test does not require them to change in the same step. B's field is then checked without a
    // further wait: it must be gone once the reference is.
    ASSERT_TRUE(f.pump_until([&] { return !f.host.exists("/scheduler/megalane_video/status/channels/active"); }));
    EXPECT_FALSE(f.host.exists(channels + "B/element_path"));
}

TEST(megalane_video_plugin, settings_write_through_the_engine_serializer) {
    host_fixture f;
    std::shared_ptr<mv::megalane_settings> s;
    f.host.with_document([&](trevo::node const& root) {
        // Built under with_document because it is given a node of the live tree. The setters below
        // are called outside it and hand their writes to the serializer.
        s = std::make_shared<mv::megalane_settings>(f.host.engine().get_task_serializer(),
                                                    trevo::treeutil::get_entry(root, "/scheduler/megalane_video"),
                                                    nullptr);
    });
    // B and then A: the final reference must be A, which shows that the writes keep the order of
    // the calls.
    s->set_active_clip_channel(mv::subchannel::B);
    s->set_active_clip_channel(mv::subchannel::A);
    s->set_clip_status(mv::subchannel::A, {{"status", "playing"}, {"clipname", "c"}});
    s->reset_clip_status(mv::subchannel::B);
    // A description for no particular sub-channel lands under the channel name UNKNOWN.
    s->set_description(mv::subchannel::none, "d");
    // This is the last write queued, so once it is visible the earlier ones have been applied and
    // can be checked without waiting.
    ASSERT_TRUE(f.pump_until([&] { return f.host.exists(channels + "UNKNOWN/description"); }));
    EXPECT_EQ(f.host.text("/scheduler/megalane_video/status/channels/active"), channels + "A");
    EXPECT_EQ(f.host.text(channels + "A/status"), "playing");
    // Resetting B leaves its entry in place, although this test never gave it any fields.
    EXPECT_TRUE(f.host.exists(channels + "B"));
}
