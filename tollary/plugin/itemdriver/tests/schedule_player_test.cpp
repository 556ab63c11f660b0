// The schedule player on the engine's timeline: elements one after another
// for their duration (frames at the player's `fps`) or until their item and
// everything it started are gone, and stop_playing in the middle.

#include "itemdriver/elements_player_schedule.hpp"

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "itemdriver_fixture.hpp"

namespace tollary::plugin::testing {
namespace {

using calls_t = std::vector<std::string>;

// Drives an elements_player_schedule directly, without the itemdriver loop around it. The
// request_more callback is only noted and never answered, so the player gets exactly the elements
// that a test adds, when it adds them.
class schedule_player : public itemdriver_test {
protected:
    // The player's settings and the elements go into the document as /settings and /show, beside
    // an /owner entry. The player is then built by hand from these nodes, so the settings must
    // hold a schedule element.
    void begin(std::string const& player_settings, std::string const& elements) {
        std::vector<std::string> plugins = itemdriver_plugins;
        // Needed only by the test with a group, whose children start at offsets from the group's
        // own start.
        plugins.push_back("relative");
        start(itemdriver_document("", "", "<owner/><settings>" + player_settings + "</settings><show>" + elements +
                                              "</show>"),
              plugins);
        // Brings the engine to 2 before the player exists, which is why the first expected call in
        // these tests mostly reads "2.000".
        host->run_until(2);
        host->with_document([&](trevo::node const& root) {
            schedule::item const owner =
                host->engine().create_context(trevo::treeutil::get_entry(root, "/owner"));
            // Each callback made here holds the fixture's this pointer and writes into calls, so
            // the player must not outlive the fixture.
            auto const record = [this](char const* what) {
                return [this, what](trevo::node const& n) { note(std::string(what) + " " + n->get_entry_name()); };
            };
            // The callbacks go in by position: more wanted, entered, done, dropped. The last three
            // are of the same kind, so a swap would still compile and show only as wrong words in
            // the expected lists.
            player = std::make_shared<elements_player_schedule>(
                host->engine(), [this] { note("request_more"); }, record("enter"), record("done"), record("dropped"),
                trevo::treeutil::get_entry(root, "/settings/schedule"), owner,
                host->engine().get_logger(trevo::treeutil::get_entry(root, "/scheduler/itemdriver")));
        });
    }
    void note(std::string const& what) {
        char at[32];
        // Three decimals turn the engine time into text that can be compared exactly, such as
        // "2.500 done a".
        std::snprintf(at, sizeof at, "%.3f ", host->now());
        calls.push_back(at + what);
    }
    void add(std::string const& name) {
        host->with_document([&](trevo::node const& root) {
            player->add_element(trevo::treeutil::get_entry(root, "/show/" + name));
        });
    }
    calls_t take() {
        // Swapping empties the record, so each expectation covers only the calls made since the
        // previous take().
        calls_t out;
        out.swap(calls);
        return out;
    }

    // Releases the player inside with_document, like every other use of it, and before the base
    // fixture goes. The check on host covers a test that ended before an engine was started.
    void TearDown() override {
        if (host) host->with_document([&](trevo::node const&) { player.reset(); });
    }

    calls_t calls;
    std::shared_ptr<elements_player_schedule> player;
};

// Adding a to an idle player makes it enter within the call, so only "enter a" is noted at first.
// b waits in the queue, and when a ends at 3 no request_more appears, because b is still there to
// be played.
TEST_F(schedule_player, plays_first_in_first_out_and_asks_for_more_once_the_queue_is_empty) {
    begin("<schedule/>", R"(<varprobe name="a" duration="00:00:01:00"/><varprobe name="b" duration="00:00:02:00"/>)");
    add("a");
    add("b");
    EXPECT_EQ(take(), calls_t{"2.000 enter a"});
    host->run_until(10);
    EXPECT_EQ(take(), (calls_t{"3.000 done a", "3.000 enter b", "5.000 done b", "5.000 request_more"}));
    EXPECT_RUNS(runs_of("/show/a"), {2});
    EXPECT_RUNS(runs_of("/show/b"), {3});
    EXPECT_TRUE(host->log_contains(": Scheduling /show/b with duration 00:00:02:00: 2024-01-01T00:00:03."));
    // The log gives the planned span: b starts at second 3 and lasts two seconds, so it ends at
    // second 5.
    EXPECT_TRUE(host->log_contains(" -> 2024-01-01T00:00:05."));
}

// The duration and the expected time of "done" are both plain text; the latter is compared with
// the first part of a noted call.
struct rate_case {
    char const* name;
    char const* settings;
    char const* duration;
    char const* done;
};

class frame_rates : public schedule_player, public ::testing::WithParamInterface<rate_case> {};

// A duration with 25 frames lasts 25/50 = 0.5 s at 50 fps and ends at 2.500. At the default of 25
// fps it lasts a full second and ends at 3.000.
TEST_P(frame_rates, count_the_frames_of_a_duration) {
    rate_case const& c = GetParam();
    begin(c.settings, std::string("<varprobe name=\"a\" duration=\"") + c.duration + "\"/>");
    add("a");
    host->run_until(10);
    EXPECT_EQ(take(), (calls_t{"2.000 enter a", std::string(c.done) + " done a", std::string(c.done) + " request_more"}));
}

// Letters, zero, a negative rate, nan and infinity all give 3.000, the same as no fps at all: an
// unusable rate falls back to 25. A plain "1.5" is read as seconds and gives 3.500, while an
// unreadable duration counts as zero, so the element still enters and is done at 2.000.
INSTANTIATE_TEST_SUITE_P(
    cases, frame_rates,
    ::testing::Values(rate_case{"fps_50", "<schedule><fps>50</fps></schedule>", "00:00:00:25", "2.500"},
                      rate_case{"fps_50_with_blanks", "<schedule><fps> 50 </fps></schedule>", "00:00:00:25", "2.500"},
                      rate_case{"no_fps", "<schedule/>", "00:00:00:25", "3.000"},
                      rate_case{"fps_letters", "<schedule><fps>fast</fps></schedule>", "00:00:00:25", "3.000"},
                      rate_case{"fps_0", "<schedule><fps>0</fps></schedule>", "00:00:00:25", "3.000"},
                      rate_case{"fps_negative", "<schedule><fps>-1</fps></schedule>", "00:00:00:25", "3.000"},
                      rate_case{"fps_nan", "<schedule><fps>nan</fps></schedule>", "00:00:00:25", "3.000"},
                      rate_case{"fps_infinite", "<schedule><fps>inf</fps></schedule>", "00:00:00:25", "3.000"},
                      rate_case{"seconds", "<schedule/>", "1.5", "3.500"},
                      rate_case{"unreadable_ends_at_once", "<schedule/>", "soon", "2.000"}),
    [](auto const& info) { return std::string(info.param.name); });

TEST_F(schedule_player, an_unreadable_duration_is_reported_on_standard_error) {
    begin("<schedule/>", R"(<varprobe name="a" duration="soon"/>)");
    add("a");
    host->run_until(3);
    // Searches for the message instead of comparing the whole output, so other text on standard
    // error does not matter.
    EXPECT_NE(host->std_err().find("Unrecognized timecode string: soon\n"), std::string::npos);
}

// The probe holds its item for 2 s, and with no duration to go by the player waits for the
// release: 2 + 2 = 4.
TEST_F(schedule_player, an_element_without_duration_ends_when_its_item_is_released) {
    begin("<schedule/>", R"(<varprobe name="held" hold="2"/>)");
    add("held");
    host->run_until(10);
    EXPECT_EQ(take(), (calls_t{"2.000 enter held", "4.000 done held", "4.000 request_more"}));
    EXPECT_TRUE(host->log_contains("Scheduling /show/held without duration.\n"));
}

// The group's late child starts 3 s after the group, at 5. Ending with the first child would
// report "done" at 2, so the expected 5.000 proves that the player waits for the last item that
// the group started.
TEST_F(schedule_player, an_element_without_duration_ends_with_the_items_it_started) {
    begin("<schedule/>", R"(<relative name="group"><varprobe name="first" timecode="0"/>
        <varprobe name="late" timecode="0:0:3.0"/></relative>)");
    add("group");
    host->run_until(10);
    EXPECT_RUNS(runs_of("/show/group/late"), {5});
    EXPECT_EQ(take(), (calls_t{"2.000 enter group", "5.000 done group", "5.000 request_more"}));
}

// The stop at 3 comes while a would play on until 4 and b is waiting. Both are forgotten without
// done, dropped or request_more, so whoever stops the player must not wait for a callback.
TEST_F(schedule_player, stop_playing_during_a_duration_reports_nothing_and_the_next_element_starts_at_once) {
    begin("<schedule/>", R"(<varprobe name="a" duration="00:00:02:00"/><varprobe name="b" duration="00:00:01:00"/>
        <varprobe name="c" duration="00:00:01:00"/>)");
    add("a");
    add("b");
    host->run_until(3);
    host->with_document([&](trevo::node const&) { player->stop(); });
    host->run_until(8);
    EXPECT_EQ(take(), calls_t{"2.000 enter a"});
    EXPECT_EQ(runs("/show/b"), "");
    // c is added at 8, long after the stop, and enters within the call: a stop leaves the player
    // ready for use and no old end time delays it.
    add("c");
    host->run_until(12);
    EXPECT_EQ(take(), (calls_t{"8.000 enter c", "9.000 done c", "9.000 request_more"}));
}

// The danger is a release that belongs to a but arrives when b is the current element. Taken for
// b's, it would report "done b" at about 3 instead of 6, which is when b's own hold of 3 s is
// over.
TEST_F(schedule_player, a_late_release_after_a_stop_never_reports_the_element_that_plays_now) {
    begin("<schedule/>", R"(<varprobe name="a" hold="5"/><varprobe name="b" hold="3"/>)");
    add("a");
    host->run_until(3);
    // The stopped element's item is deactivated; its data goes with a task,
    // after b has started.
    host->with_document([&](trevo::node const& root) {
        player->stop();
        player->add_element(trevo::treeutil::get_entry(root, "/show/b"));
    });
    // Runs beyond 7, when a's hold of 5 s would have ended had there been no stop, so a leftover
    // of it would show up here too.
    host->run_until(12);
    EXPECT_EQ(take(), (calls_t{"2.000 enter a", "3.000 enter b", "6.000 done b", "6.000 request_more"}));
}

} // namespace
} // namespace tollary::plugin::testing
