#include "megalane_video/feedback_listener.hpp"

#include <gtest/gtest.h>

#include "kerrow/testing/test_log.hpp"
#include "locked_xml_document.hpp"
#include "support.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/text.hpp"

using namespace tollary;
namespace mv = tollary::plugin::megalane_video;
namespace pv = tollary::plugin::plexo_video_util;
namespace tu = tollary::trevo::treeutil;
using mv::subchannel;

namespace {

struct fixture {
    fixture()
        : doc("<entry><entry name='scheduler'><entry name='mega1'/></entry></entry>"),
          settings(std::make_shared<mv::megalane_settings>(serializer, doc.at("/scheduler/mega1"), log.logger)),
          listener(std::make_shared<mv::feedback_client_listener_impl>(settings, log.logger)) {}

    std::string text(std::string const& path) const {
        auto n = doc.at(path);
        return n ? tu::simple_flatten(n) : "(missing)";
    }
    std::vector<std::string> children(std::string const& path) const {
        std::vector<std::string> names;
        if (auto n = doc.at(path))
            for (auto* c : n->children())
                if (c->type() == trevo::node_types::element_node)
                    names.push_back(c->get_entry_name());
        return names;
    }
    void run() { serializer->run_all(); }
    mv::feedback_event transition(char const* direction) const {
        mv::feedback_event e;
        e.name = "onTransitionStarted";
        e.params = std::string("\"direction\"=\"") + direction + "\"";
        return e;
    }
    static pv::plexo_video_task_ptr task(char const* command) {
        auto t = std::make_shared<pv::plexo_video_task>();
        t->command = command;
        t->description = std::string("the ") + command;
        t->element_path = std::string("/playlist/") + command;
        return t;
    }

    trevo_test::test_document doc;
    std::shared_ptr<plexo_test::queue_serializer> serializer = std::make_shared<plexo_test::queue_serializer>();
    kerrow::testing::test_log log;
    std::shared_ptr<mv::megalane_settings> settings;
    std::shared_ptr<mv::feedback_client_listener_impl> listener;
};

std::string const A = "/state/video_playout/mega1/channels/A";
std::string const B = "/state/video_playout/mega1/channels/B";
std::string const active = "/scheduler/mega1/status/channels/active";

} // namespace

TEST(MegalaneFormats, PlayStateAndFrameRateTexts) {
    struct row {
        char const* mode;
        char const* text;
    } const cases[] = {{"playing", "playing"}, {"pause", "paused"},   {"scrubbing", "stopped"},
                       {"scrubbing EOF", "stopped"}, {"stopped", "stopped"}, {"none", "stopped"},
                       {"Playing", ""},       {"cueing", ""},       {"", ""}};
    for (auto const& c : cases)
        EXPECT_EQ(mv::play_state_text(c.mode), c.text) << c.mode;
    EXPECT_EQ(mv::frame_rate_text(25.0f), "25");
    EXPECT_EQ(mv::frame_rate_text(29.97f), "29.9699993");
    EXPECT_EQ(mv::frame_rate_text(59.94f), "59.9399986");
}

TEST(MegalaneFormats, ClipStatusFields) {
    pv::clip_status_message m;
    m.channel_id = 2;
    m.play_mode = "pause";
    m.file_name = "c.mxf";
    m.frame_rate = 25.0f;
    m.current_position = 250;
    m.markin = 100;
    m.markout = 350;
    EXPECT_EQ(mv::clip_status_fields(m), (std::map<std::string, std::string>{{"clip_channel", "2"},
                                                                             {"clipname", "c.mxf"},
                                                                             {"end", "00:00:10:00"},
                                                                             {"framerate", "25"},
                                                                             {"location", "00:00:10:00"},
                                                                             {"status", "paused"}}));
    m.frame_rate.reset();
    m.play_mode = "cueing";
    EXPECT_EQ(mv::clip_status_fields(m),
              (std::map<std::string, std::string>{{"clip_channel", "2"}, {"clipname", "c.mxf"}}));
    m.frame_rate = 29.97f;
    m.current_position = 1800;
    EXPECT_EQ(mv::clip_status_fields(m).at("location"), "00:01:00;02");
    EXPECT_EQ(mv::clip_status_fields(m).at("framerate"), "29.9699993");
}

TEST(MegalaneListener, TakeThenTransitionMakesBActive) {
    fixture f;
    f.listener->set_pending_task(fixture::task("take"));
    f.listener->on_event(f.transition("A->B"));
    f.run();
    EXPECT_EQ(f.text(active), B);
    EXPECT_EQ(f.text(B + "/description"), "the take");
    EXPECT_EQ(f.text(B + "/element_path"), "/playlist/take");
    EXPECT_EQ(f.log.level_of("Got onTransitionStarted. Updated active subchannel: Megalane/B\n"
                             "  take /playlist/take\n  description: the take\n"),
              80);
    f.listener->on_event(f.transition("B->A"));
    f.run();
    EXPECT_EQ(f.text(active), B);
    EXPECT_EQ(f.log.level_of("Got onTransitionStarted before taking any element. Ignored this status message.\n"), 95);
}

TEST(MegalaneListener, PauseMovesOnlyTheActiveReference) {
    fixture f;
    f.listener->set_pending_task(fixture::task("pause"));
    f.listener->on_event(f.transition("B->A"));
    f.run();
    EXPECT_EQ(f.text(active), A);
    EXPECT_TRUE(f.children(A).empty());
}

TEST(MegalaneListener, UnknownDirectionChangesNothing) {
    fixture f;
    f.listener->set_pending_task(fixture::task("take"));
    f.listener->on_event(f.transition("A-B"));
    f.run();
    EXPECT_EQ(f.text(active), "(missing)");
    EXPECT_EQ(f.log.level_of("Got onTransitionStarted with an unknown \"direction\" parameter: \"A-B\" . The clip "
                             "status will be incorrect. Report this to the developer.\n"),
              20);
    // The pending task is still there for the next good event.
    f.listener->on_event(f.transition("A->B"));
    f.run();
    EXPECT_EQ(f.text(active), B);
}

TEST(MegalaneListener, ClearedResetsItsSubchannelOnly) {
    fixture f;
    pv::clip_status_message m;
    m.channel_id = 1;
    m.file_name = "x";
    m.play_mode = "playing";
    f.listener->on_clip_status(subchannel::A, m);
    f.listener->on_clip_status(subchannel::B, m);
    f.run();
    mv::feedback_event cleared;
    cleared.name = "onCleared";
    cleared.channel = subchannel::B;
    f.listener->on_event(cleared);
    mv::feedback_event other;
    other.name = "onSomethingElse";
    f.listener->on_event(other);
    f.run();
    EXPECT_EQ(f.text(A + "/status"), "playing");
    EXPECT_TRUE(f.children(B).empty());
    EXPECT_EQ(f.log.level_of("Got onCleared event. Resetting clip status of Megalane/B.\n"), 80);
}

TEST(MegalaneListener, DestructionResetsBothAndTheReference) {
    fixture f;
    pv::clip_status_message m;
    m.channel_id = 1;
    m.file_name = "x";
    f.listener->on_clip_status(subchannel::A, m);
    f.listener->set_pending_task(fixture::task("cue"));
    f.listener->on_event(f.transition("A->B"));
    f.run();
    ASSERT_EQ(f.text(active), B);
    f.listener.reset();
    f.run();
    EXPECT_TRUE(f.children(A).empty());
    EXPECT_TRUE(f.children(B).empty());
    EXPECT_EQ(f.text(active), "(missing)");
}
