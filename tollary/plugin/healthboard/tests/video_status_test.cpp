// Clip states of video entries: the monitor subscribes one message per
// video handler to the handler's clip status provider while the playlist
// is active on a profile; the reports become roItemStat runs.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "deckstatus/deckstatus.hpp"
#include "healthboard_host.hpp"
#include "trevo/treeutil/text.hpp"

namespace tollary::schedule::testing::healthboard {
namespace {

using strings = std::vector<std::string>;
namespace cs = clip_status;

// A channel names an execution group, and the group's `video` entry names the handler. vpgm and
// side both lead to clips1 and vpvw leads to clips2; vpgm has its video in the second member,
// after one that holds only a layer. novideo has no video at all, and bare leads to clips3, which
// gets no provider.
std::string const profiles =
    R"(<profiles><entry name="p"><entry name="program"><entry name="video">vpgm</entry></entry>)"
    R"(<entry name="preview"><entry name="video">vpvw</entry></entry><entry name="execution_groups">)"
    R"(<entry name="vpgm"><entry name="m0"><entry name="layer">1</entry></entry><entry name="m"><entry name="video">clips1</entry></entry></entry>)"
    R"(<entry name="vpvw"><entry name="m"><entry name="video">clips2</entry></entry></entry>)"
    R"(<entry name="side"><entry name="m"><entry name="video">clips1</entry></entry></entry>)"
    R"(<entry name="novideo"><entry name="m"><entry name="plexo">x</entry></entry></entry>)"
    R"(<entry name="bare"><entry name="m"><entry name="video">clips3</entry></entry></entry>)"
    R"(</entry></entry></profiles><handlers><entry name="clips1"/><entry name="clips2"/><entry name="clips3"/></handlers>)";

// A has no channel and is served through the program group by clips1, B reaches clips1 through
// side, and C reaches clips2 through the preview. G is a plain element, so its clip reports count
// for nobody.
std::string playlist(std::string const& active_profile) {
    return R"(<entry name="pl"><entry name="active_profile">)" + active_profile +
           R"(</entry><entry name="elements"><group name="s">)"
           R"(<video name="A" mos_id="m" available="1.00"/>)"
           R"(<video name="B" mos_id="m" available="1.00" channel="side"/>)"
           R"(<video name="C" mos_id="m" available="1.00" channel="video_preview"/>)"
           R"(<element name="G" mos_id="m" available="1.00"/>)"
           R"(</group></entry></entry>)";
}

std::string const A = "/storage/pl/elements/s/A", B = "/storage/pl/elements/s/B", C = "/storage/pl/elements/s/C";

struct video_fixture {
    healthboard_host h;
    std::shared_ptr<cs::deckstatus_provider_impl> clips1, clips2;

    explicit video_fixture(std::string const& active_profile = "/profiles/p", bool providers = true)
        : h(document(playlist(active_profile), profiles) + "", {"healthboard", "varprobe", "rundown_observer"}) {
        h.host.with_document([&](trevo::node root) {
            // The handler entries the execution groups name live in /scheduler.
            trevo::node scheduler = tu::get_entry(root, "/scheduler");
            // The entries have to be under /scheduler before the providers are attached, since
            // they are looked up there by their new paths. clips3 is placed too but left without a
            // provider for the test of that case.
            for (char const* name : {"clips1", "clips2", "clips3"}) {
                trevo::node n = tu::get_entry(root, std::string("/handlers/") + name);
                scheduler->insert_before(n, {});
            }
            if (providers) {
                clips1 = std::make_shared<cs::deckstatus_provider_impl>(h.host.logger());
                clips2 = std::make_shared<cs::deckstatus_provider_impl>(h.host.logger());
                cs::set_deckstatus_provider(tu::get_entry(root, "/scheduler/clips1"), clips1);
                cs::set_deckstatus_provider(tu::get_entry(root, "/scheduler/clips2"), clips2);
            }
            return 0;
        });
        h.settle();
    }
    // Clearing the records after the start leaves only what later reports cause.
    void start() {
        h.start_mos("/storage/pl", {{"send_mos_video_status", "yes"}});
        h.clear_records();
    }
    // Settling after the dispatch lets a test read the statuses straight after the call.
    void report(cs::deckstatus_provider_impl& p, std::string const& path, int state) {
        p.dispatch(cs::deckstatus{path, state});
        h.settle();
    }
};

TEST(video_status, cued_playing_played) {
    video_fixture f;
    f.start();
    f.report(*f.clips1, A, 0);
    f.report(*f.clips1, A, 1);
    f.report(*f.clips1, A, 1);  // the same report again
    f.report(*f.clips1, A, 4);
    // Four reports give three statuses, because a state equal to the one already reported for the
    // same clip is dropped.
    EXPECT_EQ(f.h.statuses(), (strings{"A CUED", "A PLAY", "A PLAYED"})) << f.h.host.log();
    // Played is not remembered: the next report stops nobody.
    f.report(*f.clips1, B, 0);
    EXPECT_EQ(f.h.statuses().back(), "B CUED");
    // The fourth status is B CUED alone; a remembered A would have added an A STOP before it.
    EXPECT_EQ(f.h.statuses().size(), 4u);
    auto const r = f.h.item_stats().front();
    // A has no channel attribute, and its status names the program channel by this placeholder.
    // The story id is the name of the group that holds the video.
    EXPECT_EQ(r.at("item_channel"), "_PROGRAM_");
    EXPECT_EQ(r.at("ro_id"), "pl");
    EXPECT_EQ(r.at("story_id"), "s");
}

TEST(video_status, another_element_stops_the_remembered_one) {
    video_fixture f;
    f.start();
    f.report(*f.clips1, A, 1);
    f.report(*f.clips1, B, 0);
    // A handler's report about B implies that A is no longer on it, so the stop of A comes first
    // and the new state of B second.
    EXPECT_EQ(f.h.statuses(), (strings{"A PLAY", "A STOP", "B CUED"}));
    f.h.clear_records();
    // An empty path stops the remembered clip and reports no state of its own, even though the
    // state given is 1.
    f.report(*f.clips1, "", 1);
    EXPECT_EQ(f.h.statuses(), strings{"B STOP"});
    f.h.clear_records();
    f.report(*f.clips1, A, 2);
    f.report(*f.clips1, "/storage/pl/elements/s/G", 1);  // not a registered video
    f.report(*f.clips1, "/nowhere", 1);
    // The two reports for paths that are not monitored videos yield a single A STOP between them,
    // and no status for either path.
    EXPECT_EQ(f.h.statuses(), (strings{"A PAUSE", "A STOP"}));
    EXPECT_TRUE(f.h.host.log_contains("Unable to retrieve trevo node of /nowhere.\n"));
}

TEST(video_status, unknown_states_and_edited_texts) {
    video_fixture f;
    f.start();
    f.report(*f.clips1, A, 9);
    f.report(*f.clips1, A, 5);
    // The text is changed after the monitor has started, and the next report already uses it:
    // state 1 gives ON AIR where it otherwise gives PLAY.
    f.h.change([](trevo::node root) {
        tu::set_simple_text(tu::acquire_entry(root, "/scheduler/healthboard/status_code_map/element_playing"), "ON AIR");
    });
    f.report(*f.clips1, A, 1);
    EXPECT_EQ(f.h.statuses(), (strings{"A UNKNOWN", "A ERROR", "A ON AIR"}));
    EXPECT_EQ(f.h.host.text("/scheduler/healthboard/status_code_map/unknown"), "UNKNOWN");
}

TEST(video_status, each_handler_reports_its_own_videos) {
    video_fixture f;
    f.start();
    f.report(*f.clips2, A, 1);
    f.report(*f.clips2, C, 1);
    f.report(*f.clips1, C, 0);
    // A belongs to clips1 and C to clips2, so the first and third reports come from the wrong
    // handler and are ignored.
    EXPECT_EQ(f.h.statuses(), strings{"C PLAY"});
    f.h.clear_records();
    // A moves to the preview channel, served by the other handler.
    f.h.set(A, "channel", "video_preview");
    f.h.clear_records();
    f.report(*f.clips1, A, 0);
    f.report(*f.clips2, A, 0);
    // The remembered clip is kept per handler. clips2 still had C from its earlier report, so A's
    // arrival there stops C, while the report from clips1, which A has left, has no effect.
    EXPECT_EQ(f.h.statuses(), (strings{"C STOP", "A CUED"}));
    // Between two channels of one handler nothing moves.
    f.h.set(B, "channel", "video_program");
    f.h.clear_records();
    f.report(*f.clips1, B, 1);
    EXPECT_EQ(f.h.statuses(), strings{"B PLAY"});
}

TEST(video_status, channels_without_a_handler_or_provider_are_not_monitored) {
    video_fixture f;
    f.start();
    f.h.set(A, "channel", "novideo");
    EXPECT_TRUE(f.h.host.log_contains("Failed to get plexo_video handler for channel \"novideo\" on profile "
                                      "\"/profiles/p\". Status of video \"" +
                                      A + "\" will not be monitored.\n"))
        << f.h.host.log();
    // Each change of channel first ends the old monitoring and then begins the new. Leaving
    // novideo fails because it never had a handler, and entering bare fails because clips3 has no
    // provider.
    f.h.set(A, "channel", "bare");
    EXPECT_TRUE(f.h.host.log_contains("Failed to get plexo_video handler for channel \"novideo\" on profile "
                                      "\"/profiles/p\". Cannot stop status monitoring of video \"" +
                                      A + "\".\n"));
    EXPECT_TRUE(f.h.host.log_contains("The video handler \"/scheduler/clips3\" reports no clip status. Status of "
                                      "video \"" +
                                      A + "\" will not be monitored.\n"));
    // An empty channel means the program group again. The failed stop on clips3 must not keep A
    // from being subscribed on clips1, which the PLAY below shows.
    f.h.set(A, "channel", "");
    EXPECT_TRUE(f.h.host.log_contains("Unable to stop monitoring" + A + " on /scheduler/clips3\n"));
    f.h.clear_records();
    f.report(*f.clips1, A, 1);
    EXPECT_EQ(f.h.statuses(), strings{"A PLAY"});
}

TEST(video_status, a_channel_reaching_outside_the_execution_groups_finds_nothing) {
    video_fixture f;
    f.start();
    // Followed as a path from the execution groups, this text would arrive at side and its handler
    // clips1. It has to be refused as a channel name.
    f.h.set(A, "channel", "../execution_groups/side");
    EXPECT_TRUE(f.h.host.log_contains("Status of video \"" + A + "\" will not be monitored.\n"));
}

TEST(video_status, activation_subscribes_and_deactivation_unsubscribes) {
    // With no active profile there is no handler to choose, so starting the monitor subscribes
    // nothing and the first report is lost.
    video_fixture f("");
    f.h.host.insert("/logic/steps", R"(<rundown_observer name="run"/>)");
    f.start();
    f.report(*f.clips1, A, 1);
    EXPECT_TRUE(f.h.statuses().empty());
    // Runs the rundown observer once for this playlist and profile, then lets the engine work so
    // that the subscriptions have changed before the next report.
    auto observer = [&](std::string const& action) {
        f.h.host.with_document([&](trevo::node root) {
            item i(f.h.host.engine(), tu::get_entry(root, "/logic/steps/run"), f.h.host.at(f.h.host.now()));
            i.set_variable("action", action);
            i.set_variable("playlist", "/storage/pl");
            i.set_variable("profile", "/profiles/p");
            i.schedule();
            return 0;
        });
        f.h.host.run_for(4);
    };
    // The observer's own writes (resources) report READY / NOT READY too.
    auto clip_states = [&] {
        // One search is enough for both texts, since "NOT READY" contains "READY".
        strings out;
        for (auto const& s : f.h.statuses())
            if (s.find("READY") == std::string::npos) out.push_back(s);
        return out;
    };
    observer("activate");
    f.report(*f.clips1, A, 0);
    EXPECT_EQ(clip_states(), strings{"A CUED"}) << f.h.host.log();
    observer("deactivate");
    f.report(*f.clips1, B, 1);
    f.report(*f.clips2, C, 1);
    // The records are not cleared in this test, so an unchanged list proves that neither handler's
    // report got through after the deactivation.
    EXPECT_EQ(clip_states(), strings{"A CUED"});
    observer("activate");
    f.report(*f.clips2, C, 2);
    EXPECT_EQ(clip_states(), (strings{"A CUED", "C PAUSE"}));
}

TEST(video_status, without_the_flag_nothing_is_subscribed) {
    video_fixture f;
    // Called directly because the fixture's start() always passes the flag. The profile is active
    // here, which leaves the flag as the only difference.
    f.h.start_mos("/storage/pl");
    f.h.clear_records();
    f.report(*f.clips1, A, 1);
    EXPECT_TRUE(f.h.statuses().empty());
}

TEST(video_status, the_end_of_the_monitor_ends_its_subscriptions) {
    video_fixture f;
    f.start();
    // A second request with `deactivate` ends the running monitor; one report from each handler
    // then checks that both subscriptions are gone.
    f.h.start_mos("/storage/pl", {{"deactivate", "yes"}});
    f.h.clear_records();
    f.report(*f.clips1, A, 1);
    f.report(*f.clips2, C, 1);
    EXPECT_TRUE(f.h.statuses().empty());
}

} // namespace
} // namespace tollary::schedule::testing::healthboard
