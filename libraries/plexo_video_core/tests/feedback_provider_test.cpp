/*
 * Checks how clip status messages become deck status reports. Each message passes through the
 * provider with a channel record; its play mode and position give the state, while the tasks in
 * the record and the last effective signal give the path. The reports go through a real deck
 * status provider to a recorder, and the tests compare the whole sequence.
 */
#include "plexo_video_core/feedback_provider.hpp"

#include <gtest/gtest.h>

#include "kerrow/testing/test_log.hpp"
#include "plexo_video_core/video_task.hpp"

using namespace tollary;
using namespace tollary::plugin::plexo_video_util;

namespace {

struct recorder : clip_status::deckstatus_listener {
    std::vector<clip_status::deckstatus> reports;
    void on_status(clip_status::deckstatus const& s) override { reports.push_back(s); }
};

std::shared_ptr<plexo_video_task> task(std::string const& command, std::string const& path) {
    auto t = make_command_task(command);
    t->element_path = path;
    return t;
}

// Leaves the position empty by default, which differs from position 0: only the latter can make a
// paused clip count as cued.
clip_status_message message(std::string const& mode, std::optional<std::int32_t> position = std::nullopt,
                            std::int32_t channel = 1) {
    clip_status_message m;
    m.channel_id = channel;
    m.play_mode = mode;
    m.current_position = position;
    return m;
}

struct fixture {
    // Runs after the member initializers below, so deck and rec already exist here. The provider
    // is declared after the deck and the log because it is built from both.
    fixture() { subscription = deck->subscribe(rec); }
    kerrow::testing::test_log log;
    std::shared_ptr<clip_status::deckstatus_provider_impl> deck =
        std::make_shared<clip_status::deckstatus_provider_impl>(log.logger);
    std::shared_ptr<recorder> rec = std::make_shared<recorder>();
    std::shared_ptr<kerrow::disposable_interface> subscription;
    plexo_video_feedback_provider_impl provider{deck, log.logger};
    clip_channel_record record{1};
};

using reports = std::vector<clip_status::deckstatus>;

} // namespace

TEST(feedback_provider, classification) {
    struct row {
        std::string mode;
        std::optional<std::int32_t> position;
        std::int32_t state;
    };
    // Pause and scrubbing mean cued at exactly position 0 and paused at a later position or with
    // none. For "pending playing" and "scrubbing EOF" position 0 makes no difference. Modes are
    // compared with case, so "Error" is unknown while "error" is an error.
    for (auto const& r : std::vector<row>{{"pause", 0, cued},
                                          {"scrubbing", 0, cued},
                                          {"pause", 12, paused},
                                          {"pause", std::nullopt, paused},
                                          {"scrubbing", std::nullopt, paused},
                                          {"pending playing", 0, playing},
                                          {"playing", std::nullopt, playing},
                                          {"scrubbing EOF", 0, played},
                                          {"stopped", std::nullopt, stopped},
                                          {"none", std::nullopt, stopped},
                                          {"error", std::nullopt, error},
                                          {"Error", std::nullopt, unknown},
                                          {"", std::nullopt, unknown}})
        EXPECT_EQ(classify_clip_status(message(r.mode, r.position)), r.state) << r.mode;
}

TEST(feedback_provider, other_channel_and_loading_scrub_give_nothing) {
    fixture f;
    // The record belongs to channel 1, so a message for channel 2 is dropped.
    f.provider.on_clip_status(f.record, message("playing", std::nullopt, 2));
    // While a load is awaited, scrubbing at position 0 is not reported. Once the wait is cleared
    // the same message gives a cued report, with an empty path because there is neither a task nor
    // a signal.
    f.record.awaiting_active_load = task("cue", "/a");
    f.provider.on_clip_status(f.record, message("scrubbing", 0));
    EXPECT_TRUE(f.rec->reports.empty());
    f.record.awaiting_active_load = nullptr;
    f.provider.on_clip_status(f.record, message("scrubbing"));
    f.provider.on_clip_status(f.record, message("scrubbing", 0));
    // The extra parentheses keep the macro from splitting its arguments at the commas inside the
    // braces.
    EXPECT_EQ(f.rec->reports, (reports{{"", paused}, {"", cued}}));
}

TEST(feedback_provider, paths_and_log_lines_once) {
    fixture f;
    // Sent twice on purpose: both messages reach the listener, but the notice about an unknown
    // operation is logged once.
    f.provider.on_clip_status(f.record, message("pause", 0));
    f.provider.on_clip_status(f.record, message("pause", 0));
    EXPECT_EQ(f.log.count("Found clip status feedback from an unknown operation.\n"), 1u);
    EXPECT_EQ(f.log.level_of("Found clip status feedback from an unknown operation."), 85);
    // From here on a cued state takes the path of the cued task, "/cued", even though "/active" is
    // the effective signal.
    f.record.cued_task = task("cue", "/cued");
    f.record.active_task = task("take", "/active");
    f.provider.on_signal_effective("/active");
    EXPECT_TRUE(f.log.contains("signal effective:  -> /active\n"));
    f.provider.on_clip_status(f.record, message("pause", 0));
    f.provider.on_clip_status(f.record, message("pause", 12));
    // The signal now differs from the active task's path, and the playing reports follow the
    // signal. The notice about a pending operation appears once although the message is sent
    // twice.
    f.provider.on_signal_effective("/signal");
    f.provider.on_clip_status(f.record, message("playing"));
    f.provider.on_clip_status(f.record, message("playing"));
    EXPECT_EQ(f.rec->reports, (reports{{"", cued},
                                       {"", cued},
                                       {"/cued", cued},
                                       {"/active", paused},
                                       {"/signal", playing},
                                       {"/signal", playing}}));
    EXPECT_EQ(f.log.count("Found clip status feedback from a pending operation.\n"), 1u);
}

TEST(feedback_provider, appended_clip_marks_the_one_before_played) {
    fixture f;
    // With an appended clip, "pending playing" after a playing report means the clip before it has
    // ended. The provider therefore reports played first and then playing, so two messages give
    // three reports. Both carry "/p" here, because the signal has not changed in between.
    f.record.active_task = task("cue_append", "/p");
    f.provider.on_signal_effective("/p");
    f.provider.on_clip_status(f.record, message("playing"));
    f.provider.on_clip_status(f.record, message("pending playing"));
    EXPECT_EQ(f.rec->reports, (reports{{"/p", playing}, {"/p", played}, {"/p", playing}}));

    // A fresh fixture, so no earlier state carries over. The last report here is stopped, not
    // playing, so there is no running clip to mark as played and each message gives one report.
    fixture g;
    g.record.active_task = task("cue_append", "/p");
    g.provider.on_signal_effective("/p");
    g.provider.on_clip_status(g.record, message("stopped"));
    g.provider.on_clip_status(g.record, message("pending playing"));
    EXPECT_EQ(g.rec->reports, (reports{{"/p", stopped}, {"/p", playing}}));

    // No earlier report: nothing extra.
    fixture h;
    h.record.active_task = task("cue_append", "/p");
    h.provider.on_signal_effective("/p");
    h.provider.on_clip_status(h.record, message("pending playing"));
    EXPECT_EQ(h.rec->reports, (reports{{"/p", playing}}));
}
