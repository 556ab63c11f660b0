// The play sub-actors against the fake server: their units, the command
// table, the commands' MVCP lines and the element's video_status.

#include <gtest/gtest.h>

#include "host_support.hpp"
#include "kerrow/testing/test_log.hpp"
#include "sequencer/item.hpp"
#include "timecode/conversions.hpp"

using namespace mvcp_host_test;
using strings = std::vector<std::string>;
using tollary::schedule::item;

namespace {

// v1 and v2 share port P1, so a test can cue or stop one and watch what the other shows; r1
// belongs to R1. The command helper takes the sub-actor as an argument, which is why a test may
// also run v1 on a port other than its own.
std::string const show = "<entry name='show'>"
                         "<video name='v1' instance='srv/channels/P1'><name>clip1</name></video>"
                         "<video name='v2' instance='srv/channels/P1'><name>clip2</name></video>"
                         "<video name='r1' instance='srv/channels/R1'><name>rec1</name></video>"
                         "</entry>";

// The constructor brings the handler up and waits until the units are open. Fatal gtest assertions
// cannot be used in a constructor, so the result is kept in ready, and a test asserts it before it
// touches a sub-actor.
struct play_fixture : host_fixture {
    explicit play_fixture(std::string const& rules = "", std::string const& settings = "",
                          std::string const& tree = show)
        : host_fixture(script_with(rules), settings, tree) {
        create();
        ready = units_ready();
        // Lets the remaining start-up traffic pass, so that a line count taken later in a test is
        // followed only by the lines of that test's commands.
        settle();
    }
    // P1's sub-actor (the first channel) and R1's.
    mv::mvcp_host_play& p1() { return *play(0); }
    // The index is the channel's place in the server's port list: 0 is P1, 1 is R1.
    mv::mvcp_host_play& r1() { return *play(1); }

    // Runs the element's command on the sub-actor in the item's run phase.
    item command(mv::mvcp_host_play& p, std::string const& element, std::string const& word,
                 std::vector<std::pair<std::string, std::string>> const& variables = {}) {
        // The item is built and run inside with_document, and its variables are set before run
        // reads them. The call only starts the command: replies come in afterwards, so tests wait
        // with until for a status or a line before they check the outcome.
        return host.with_document([&](tollary::trevo::node) {
            item i(host.engine(), at("/show/" + element), host.at(0));
            i.set_variable("command", word);
            for (auto const& [k, v] : variables) i.set_variable(k, v);
            p.run(i);
            return i;
        });
    }
    // Reads as an empty string while no command has reported on the element.
    std::string status(std::string const& element) { return attribute("/show/" + element, "video_status"); }
    // The lines of a port's unit commands, from the first UADD answer on.
    strings port_lines(std::string const& unit_a, std::string const& unit_b) const {
        strings out;
        for (auto const& l : fake.lines())
            if (l.find(" " + unit_a) != std::string::npos || l.find(" " + unit_b) != std::string::npos)
                out.push_back(l);
        return out;
    }
    std::size_t line_count() const { return fake.lines().size(); }
    // Returns what was sent since a line_count() taken earlier: with n = 12 and 18 lines now, the
    // last six. The local copy keeps both iterators in one vector, and min turns an n beyond the
    // end into an empty result instead of an invalid range.
    strings lines_after(std::size_t n) const {
        auto const all = fake.lines();
        return strings(all.begin() + static_cast<long>(std::min(n, all.size())), all.end());
    }

    bool ready = false;
};

} // namespace

TEST(mvcp_host_play, each_port_opens_two_anonymous_units) {
    play_fixture f;
    ASSERT_TRUE(f.ready);
    // The final * leaves the naming to the server, so the two requests of a port are identical and
    // the sub-actor learns its unit names from the replies.
    EXPECT_EQ(f.lines_starting("UADD P1"), (strings{"UADD P1 * CONC *\r\n", "UADD P1 * CONC *\r\n"}));
    EXPECT_EQ(f.lines_starting("UADD R1"), (strings{"UADD R1 * CONC *\r\n", "UADD R1 * CONC *\r\n"}));
    EXPECT_EQ(f.p1().unit_names().size(), 2u);
    EXPECT_EQ(f.attribute("/scheduler/srv/channels/P1", "connected"), "yes");
    EXPECT_EQ(f.attribute("/scheduler/srv/channels/P1", "status"), "good");
    EXPECT_TRUE(f.host.log_contains("Unit name set: '"));
}

TEST(mvcp_host_play, reused_units_are_taken_over_by_their_port_name) {
    // The scripted list holds three units named QOR_P1 and one named QOR_X, which fits neither
    // port. U6 stands second but is the one in RUN PLAY, so the order of the list alone must not
    // decide which unit becomes active.
    play_fixture f(R"js({"match": "ULS", "reply": "201 OK\r\nU5 QOR_P1 a b c5 DONE CUE 00:00:00:00 x 25 y\r\nU6 QOR_P1 a b c6 RUN PLAY 00:00:01:00 x 25 y\r\nU7 QOR_P1 a b c7 DONE CUE 0 x 25 y\r\nU8 QOR_X a b\r\n\r\n"})js",
                   "<reuse_existing_units>yes</reuse_existing_units>");
    ASSERT_TRUE(f.ready);
    // The playing unit is the active one; the third one is left alone.
    EXPECT_EQ(f.p1().unit_names(), (strings{"U6", "U5"}));
    EXPECT_EQ(f.p1().active_unit()->state(), mv::unit_state::playing);
    EXPECT_TRUE(f.host.log_contains("Reused active unit: U6\n"));
    EXPECT_TRUE(f.host.log_contains("Reused inactive unit: U5\n"));
    EXPECT_TRUE(f.host.log_contains("Found redundant units: U7.\n"));
    // R1 finds none of its own and opens both under its port name.
    EXPECT_EQ(f.lines_starting("UADD R1"), (strings{"UADD R1 * CONC QOR_R1\r\n", "UADD R1 * CONC QOR_R1\r\n"}));
    EXPECT_TRUE(f.lines_starting("UADD P1").empty());
    // c6 is the clip in U6's line of the list, so the port's status follows the unit chosen as
    // active and not the first one listed.
    ASSERT_TRUE(f.until([&] { return f.text("/scheduler/srv/channels/P1/status/unit_status/clipname") == "c6"; }));
    // Reused units stay open on the server when the sub-actors go.
    f.destroy();
    f.settle();
    // Contrast with anonymous units, which are closed with UCLS when their sub-actor is destroyed.
    EXPECT_TRUE(f.lines_starting("UCLS").empty());
}

TEST(mvcp_host_play, an_add_unit_reply_of_two_lines_adds_no_unit) {
    // The body has two lines where one unit name is expected. The plain host_fixture is used
    // because P1 never gets its units here, so waiting for them would be pointless.
    host_fixture f(script_with(R"js({"match": "UADD P1.*", "reply": "201 OK\r\nA\r\nB\r\n\r\n"})js"));
    f.create();
    // The status line is a success, 201 OK, so the failure is judged from the body. The count is
    // two because P1 asks for two units.
    ASSERT_TRUE(f.until([&] { return f.host.log_count("Failed to open unit: 201 OK") == 2; }));
    EXPECT_TRUE(f.play(0)->unit_names().empty());
}

TEST(mvcp_host_play, the_commands_follow_the_port_direction) {
    // Replaces the port list with one port of each direction and one with the unknown word ODD.
    // The order of the lines gives the channel numbers used in the rows: P1 is 0, R1 is 1, B1 is 2
    // and N1 is 3.
    play_fixture f(R"js({"match": "PLS", "reply": "201 OK\r\nP1 OUT \"Port one\" VID\r\nR1 IN Rec VID\r\nB1 BOTH Both VID\r\nN1 ODD Odd VID\r\n\r\n"})js");
    ASSERT_TRUE(f.ready);
    struct row {
        std::size_t channel;
        std::string word;
        std::string outcome; // "unsupported", "illegal" or "runs"
    };
    // On the IN port, cue and take are unsupported while out, shuttle, jog, goto and read are
    // illegal. On the OUT port, the two record commands are unsupported. BOTH takes record and
    // take; the unknown direction still runs shuttle but finds recording illegal.
    std::vector<row> const rows = {
        {1, "cue", "unsupported"}, {1, "take", "unsupported"}, {1, "out", "illegal"}, {1, "shuttle", "illegal"},
        {1, "jog", "illegal"},     {1, "goto", "illegal"},     {1, "read", "illegal"}, {1, "stop", "runs"},
        {1, "continue", "runs"},   {1, "record", "runs"},      {1, "cue_record", "runs"},
        {0, "record", "unsupported"}, {0, "cue_record", "unsupported"}, {0, "out", "runs"}, {0, "read", "runs"},
        {2, "record", "runs"},     {2, "take", "runs"},        {3, "record", "illegal"}, {3, "cue_record", "illegal"},
        {3, "shuttle", "runs"},
    };
    for (auto const& r : rows) {
        // Both outputs are searched as a whole below, so a refusal left over from the previous row
        // would be counted for this one.
        f.host.clear_log();
        f.host.clear_std_streams();
        auto& p = *f.play(r.channel);
        f.command(p, "v1", r.word);
        bool const unsupported = f.host.log_contains("Unsupported command: '" + r.word + "' for port: '");
        bool const illegal = f.host.std_err().find("Illegal command '" + r.word + "'") != std::string::npos;
        // The two refusals go to different places, the log and the error stream. "runs" means only
        // that neither was seen; the command may still be turned down later because of the unit's
        // state.
        std::string const got = unsupported ? "unsupported" : illegal ? "illegal" : "runs";
        EXPECT_EQ(got, r.outcome) << p.port_description()[0] << " " << r.word;
        // A row that runs may start a chain of MVCP lines; it gets time to finish before the next
        // command comes.
        f.settle();
    }
    f.host.clear_log();
    f.command(f.r1(), "v1", "cue");
    // The port is called by its description from the port list, Rec, and not by its name, R1.
    EXPECT_TRUE(f.host.log_contains("Unsupported command: 'cue' for port: 'Rec' of type: 'VID\n"));
}

TEST(mvcp_host_play, a_take_of_a_clip_not_cued_cues_swaps_plays_and_stops) {
    play_fixture f;
    ASSERT_TRUE(f.ready);
    auto const units = f.p1().unit_names();
    auto const before = f.line_count();
    f.command(f.p1(), "v1", "take");
    // STOP follows PLAY, so the status may read "playing" before the sixth line has arrived.
    // Waiting for both avoids comparing a list that is still one line short.
    ASSERT_TRUE(f.until([&] { return f.status("v1") == "playing" && f.lines_after(before).size() == 6; }));
    f.settle();
    std::string const a = units[0], b = units[1];
    // The clip is prepared on the second unit, b, while the active one, a, is left alone; a is
    // stopped only after b has been told to play. The item has no marks, so both mark fields of
    // the CUE line stay at *.
    EXPECT_EQ(f.lines_after(before),
              (strings{"UNLD " + b + "\r\n", "LOAD " + b + " clip1\r\n", "SET " + b + " MED vtr.media.clip.loop no\r\n",
                       "/SEQA CUE " + b + " * * FWD 1\r\n", "/SEQA PLAY " + b + "\r\n", "STOP " + a + "\r\n"}));
    // The active unit comes first in unit_names, so the reversed pair shows that the units have
    // changed roles.
    EXPECT_EQ(f.p1().unit_names(), (strings{b, a}));
    EXPECT_EQ(f.status("v1"), "playing");
    EXPECT_TRUE(f.host.log_contains("No clip-start or clip-end provided. "));
    EXPECT_TRUE(f.host.log_contains("MVCP command successfully processed\n"));
}

TEST(mvcp_host_play, a_cued_clip_is_only_played) {
    play_fixture f;
    ASSERT_TRUE(f.ready);
    f.command(f.p1(), "v1", "cue");
    ASSERT_TRUE(f.until([&] { return f.p1().is_cued("clip1"); }));
    f.settle();
    EXPECT_EQ(f.status("v1"), "cued");
    // Read after the cue, because preparing a clip may swap the units; a name taken earlier could
    // be that of the other unit.
    auto const unit = f.p1().active_unit()->name();
    auto const before = f.line_count();
    f.command(f.p1(), "v1", "take");
    ASSERT_TRUE(f.until([&] { return f.status("v1") == "playing"; }));
    f.settle();
    EXPECT_EQ(f.lines_after(before), (strings{"/SEQA PLAY " + unit + "\r\n"}));
    // Cued again with cue_if_cued "no": nothing is sent.
    f.command(f.p1(), "v2", "cue");
    ASSERT_TRUE(f.until([&] { return f.p1().is_cued("clip2"); }));
    f.settle();
    auto const again = f.line_count();
    f.command(f.p1(), "v2", "cue", {{"cue_if_cued", "no"}});
    // Waits before comparing, since an unwanted line could otherwise be sent just after the count
    // was read. The log text then shows that the command was handled and chose to send nothing.
    f.settle();
    EXPECT_EQ(f.line_count(), again);
    EXPECT_TRUE(f.host.log_contains("Clip [clip2] has already been cued\nResetting item_status to cued\n"));
}

TEST(mvcp_host_play, a_failing_reply_shows_in_the_element_and_the_handler) {
    // The steps before PLAY get their normal replies, so the chain fails at a known point with
    // only STOP left to send.
    play_fixture f(R"js({"match": "/SEQA PLAY .*", "reply": "500 Broken\r\n"})js");
    ASSERT_TRUE(f.ready);
    f.command(f.p1(), "v1", "take");
    ASSERT_TRUE(f.until([&] { return f.status("v1") == "ERROR: Unable to play the unit"; }));
    // The same message appears twice with different prefixes: "ERROR: " on the element that ran
    // and "error: " on the handler's entry, which lies above the channels.
    ASSERT_TRUE(f.until([&] { return f.attribute("/scheduler/srv", "status") == "error: Unable to play the unit"; }));
    EXPECT_TRUE(f.host.log_contains("Unable to play the unit.\n"));
    // The step after the failed one never ran.
    EXPECT_TRUE(f.lines_starting("STOP").empty());
}

TEST(mvcp_host_play, a_clip_name_with_a_line_break_fails_its_command) {
    // The XML parser turns the two character references into a real CR and LF. Put into a LOAD
    // line as they are, they would end it early and make "UNLD x" a command of its own, so the
    // whole command must fail before anything is sent.
    play_fixture f("", "", "<entry name='show'><video name='v1'><name>bad&#13;&#10;UNLD x</name></video></entry>");
    ASSERT_TRUE(f.ready);
    f.command(f.p1(), "v1", "take");
    // rfind with position 0 tests for a prefix only; the rest of the message is left open.
    ASSERT_TRUE(f.until([&] { return f.status("v1").rfind("ERROR: Unable to load the clip", 0) == 0; }));
    EXPECT_TRUE(f.lines_starting("LOAD").empty());
    EXPECT_TRUE(f.lines_starting("UNLD x").empty());
}

TEST(mvcp_host_play, commands_need_two_named_units) {
    host_fixture f(script_with(R"js({"match": "UADD P1.*", "reply": "500 No\r\n"})js"));
    f.create();
    // Both attempts must have failed before the command runs, or it could meet a sub-actor that is
    // still opening its units.
    ASSERT_TRUE(f.until([&] { return f.host.log_count("Failed to open unit: ") >= 2; }));
    f.host.with_document([&](tollary::trevo::node) {
        item i(f.host.engine(), f.at("/scheduler/srv"), f.host.at(0));
        i.set_variable("command", "take");
        f.play(0)->run(i);
        return 0;
    });
    EXPECT_TRUE(f.host.log_contains("Two logical units required. Logical units are not properly initialized.\n"));
}

TEST(mvcp_host_play, transport_commands_check_the_unit_state_first) {
    play_fixture f;
    ASSERT_TRUE(f.ready);
    f.command(f.p1(), "v1", "cue");
    ASSERT_TRUE(f.until([&] { return f.p1().is_cued("clip1"); }));
    f.settle();
    auto const unit = f.p1().active_unit()->name();
    auto const before = f.line_count();
    f.command(f.p1(), "v1", "shuttle", {{"speed", "2"}});
    // The number is the unit's state, 2 after a cue. A refused command sends no line, which is why
    // the count below comes to three and not four.
    EXPECT_TRUE(f.host.log_contains("Unable to shuttle from state 2\n"));
    f.command(f.p1(), "v1", "jog", {{"frames", "-5"}});
    // The shuttle below is accepted only once the jog has taken the unit out of the cued state, so
    // the test waits for "paused" first.
    ASSERT_TRUE(f.until([&] { return f.status("v1") == "paused"; }));
    f.command(f.p1(), "v1", "goto", {{"timecode", "00:00:01:00"}});
    f.command(f.p1(), "v1", "shuttle", {{"speed", "2"}});
    ASSERT_TRUE(f.until([&] { return f.lines_after(before).size() == 3; }));
    f.settle();
    EXPECT_EQ(f.lines_after(before), (strings{"STEP " + unit + " -5\r\n", "GOTO " + unit + " 00:00:01:00\r\n",
                                              "SHTL " + unit + " 2\r\n"}));
    f.command(f.p1(), "v1", "continue");
    // 7 is the state the shuttle has left the unit in: continue refuses it, while pause accepts
    // it.
    EXPECT_TRUE(f.host.log_contains("Unable to resume from state 7\n"));
    f.command(f.p1(), "v1", "pause");
    ASSERT_TRUE(f.until([&] { return f.status("v1") == "paused"; }));
}

TEST(mvcp_host_play, recording_cues_a_clip_named_by_the_template) {
    // r1 has no name and r2 has one, so the test can tell whether a generated name is stored. The
    // template contains spaces, which become underscores: "my new clip" gives my_new_clip.
    std::string const tree = "<entry name='config'><entry name='recording'><entry name='clip_name_template'>my new "
                             "clip</entry></entry></entry>"
                             "<entry name='show'><video name='r1'><name_info take='1'/></video>"
                             "<video name='r2'><name>kept</name><name_info/></video></entry>";
    play_fixture f("", "", tree);
    ASSERT_TRUE(f.ready);
    auto const unit = f.r1().active_unit()->name();
    auto const before = f.line_count();
    f.command(f.r1(), "r1", "record");
    ASSERT_TRUE(f.until([&] { return f.status("r1") == "recording"; }));
    f.settle();
    // Unlike a take, recording stays on the active unit: it is stopped, unloaded, loaded with a
    // new clip and cued, and no line goes to the second unit.
    EXPECT_EQ(f.lines_after(before),
              (strings{"STOP " + unit + "\r\n", "UNLD " + unit + "\r\n", "LOAD " + unit + " my_new_clip IN CRTE\r\n",
                       "/SEQA CUER " + unit + " * *\r\n", "/SEQA REC " + unit + "\r\n"}));
    EXPECT_EQ(f.text("/show/r1/name"), "my_new_clip");
    f.command(f.r1(), "r2", "cue_record", {{"do_not_store_clip_name", "yes"}});
    ASSERT_TRUE(f.until([&] { return f.status("r2") == "cuedr"; }));
    EXPECT_EQ(f.text("/show/r2/name"), "kept");
    // The clip cued is the generated one even though r2 keeps its own name: do_not_store_clip_name
    // affects only what is written to the element.
    EXPECT_TRUE(f.r1().is_cued_for_recording("my_new_clip"));
}

TEST(mvcp_host_play, unit_events_and_a_lost_connection_reach_the_clip_status) {
    play_fixture f;
    ASSERT_TRUE(f.ready);
    auto const unit = f.p1().active_unit()->name();
    std::string const s = "/scheduler/srv/channels/P1/status/unit_status/";
    f.host.with_document([&](tollary::trevo::node) {
        // The event is handed straight to the handler, as if read from the monitor connection. RUN
        // with PLAY makes the state playing, and clipX, which no element has started, serves as
        // its own description.
        f.impl()->on_monitor_line("UCHG " + unit + " clipX RUN PLAY 00:00:03:00 x 25");
        return 0;
    });
    ASSERT_TRUE(f.until([&] { return f.text(s + "status") == "playing"; }));
    EXPECT_EQ(f.text(s + "clipname"), "clipX");
    EXPECT_EQ(f.text(s + "description"), "clipX");
    EXPECT_EQ(f.text(s + "framerate"), "25");
    EXPECT_EQ(f.p1().active_unit()->state(), mv::unit_state::playing);
    f.host.with_document([&](tollary::trevo::node) {
        f.impl()->on_monitor_line("UERR " + unit + " 7 \"Tape jam\"");
        // The flag is taken by reference; the temporary that owns it lives until the end of the
        // full expression, so it outlasts the call. The loss comes after the unit error, so its
        // text is the one that stays in the description.
        f.impl()->on_connection_lost("gone", *std::make_unique<bool>(false));
        return 0;
    });
    ASSERT_TRUE(f.until([&] { return f.text(s + "description") == "Connection lost"; }));
    EXPECT_EQ(f.text(s + "status"), "error");
    // The unit error named only P1's unit, but the lost connection is reported on R1's status as
    // well.
    EXPECT_EQ(f.text("/scheduler/srv/channels/R1/status/unit_status/description"), "Connection lost");
    EXPECT_TRUE(f.host.log_contains("Tape jam.\n"));
}

TEST(mvcp_host_play, destruction_closes_the_anonymous_units_in_order) {
    play_fixture f;
    ASSERT_TRUE(f.ready);
    // Copied before destroy, since p1() must not be used once the sub-actors are gone.
    auto const units = f.p1().unit_names();
    f.destroy();
    // Two ports with two units each give four closes.
    ASSERT_TRUE(f.until([&] { return f.lines_starting("UCLS").size() == 4; }));
    auto const closes = f.lines_starting("UCLS");
    auto const a = std::find(closes.begin(), closes.end(), "UCLS " + units[0] + "\r\n");
    ASSERT_NE(a, closes.end());
    EXPECT_EQ(std::count(closes.begin(), closes.end(), "UCLS " + units[0] + "\r\n"), 1);
    EXPECT_EQ(std::count(closes.begin(), closes.end(), "UCLS " + units[1] + "\r\n"), 1);
    // Compares positions within P1's pair only; how R1's closes fall between them is left open.
    EXPECT_LT(a - closes.begin(), std::find(closes.begin(), closes.end(), "UCLS " + units[1] + "\r\n") - closes.begin());
    EXPECT_TRUE(f.host.log_contains("Requesting UCLS on " + units[0] + ", " + units[1] + ".\n"));
}

// -- the arithmetic alone ------------------------------------------------------------

namespace {

std::shared_ptr<tollary::timecode::location> at_rate(std::string const& text, double rate) {
    return std::make_shared<tollary::timecode::location>(tollary::timecode::make_location(text, rate));
}

} // namespace

TEST(mvcp_mark_points, marks_are_clamped_to_the_clip_with_postroll) {
    struct row {
        std::string name, mark_in, mark_out, passes, postroll, setting;
        double rate;
        // in_text and out_text are the marks as text, * where none applies; in_point and out_point
        // are the resolved positions.
        std::string in_text, out_text, in_point, out_point;
    };
    // The clip's end is exclusive, so at 25 frames the last usable one is 10:00:59:24. A mark out
    // of 10:00:20:00 plus 3 seconds of postroll gives 10:00:23:00; 10:00:59:00 plus 3 would pass
    // the end and is clamped. The item's postroll goes before the setting, but an invalid one
    // falls back to 3 and not to the setting's 9.
    std::vector<row> const rows = {
        {"no marks", "", "*", "", "", "3", 25, "*", "*", "10:00:00:00", "10:00:59:24"},
        {"inside", "10:00:10:00", "10:00:20:00", "", "", "3", 25, "10:00:10:00", "10:00:23:00", "10:00:10:00",
         "10:00:23:00"},
        {"clamped in", "09:00:00:00", "00:00:05:00", "", "0", "3", 25, "10:00:00:00", "10:00:05:00", "10:00:00:00",
         "10:00:05:00"},
        {"out past end", "*", "10:00:59:00", "", "", "3", 25, "*", "10:00:59:24", "10:00:00:00", "10:00:59:24"},
        {"passes 0: no postroll", "*", "10:00:20:00", "0", "5", "3", 25, "*", "10:00:20:00", "10:00:00:00",
         "10:00:20:00"},
        {"postroll abc", "*", "10:00:20:00", "", "abc", "9", 25, "*", "10:00:23:00", "10:00:00:00", "10:00:23:00"},
        {"postroll -1", "*", "10:00:20:00", "", "-1", "9", 25, "*", "10:00:23:00", "10:00:00:00", "10:00:23:00"},
        {"setting postroll", "*", "10:00:20:00", "", "", "1", 25, "*", "10:00:21:00", "10:00:00:00", "10:00:21:00"},
        {"bad mark in", "soon", "*", "", "", "3", 25, "*", "*", "10:00:00:00", "10:00:59:24"},
        {"drop frame", "10:00:10;00", "10:00:20;00", "0", "", "3", 29.97, "10:00:10;00", "10:00:20;00",
         "10:00:10;00", "10:00:20;00"},
    };
    for (auto const& r : rows) {
        kerrow::testing::test_log log;
        mv::mvcp_item_info info;
        info.rate = r.rate;
        bool const df = r.rate != 25;
        info.start = at_rate(df ? "10:00:00;00" : "10:00:00:00", r.rate);
        // In drop-frame counting, 10:00:59;29 is followed by 10:01:00;02, so this end lies exactly
        // 1800 frames after the start.
        info.end = at_rate(df ? "10:01:00;02" : "10:01:00:00", r.rate);
        info.mark_in = r.mark_in;
        info.mark_out = r.mark_out;
        info.passes = r.passes;
        info.postroll = r.postroll;
        // Preset to *, the value that must remain when a mark is missing or cannot be read.
        std::string in = "*", out = "*";
        mv::compute_mark_points(in, out, info, r.setting, log.logger);
        EXPECT_EQ(in, r.in_text) << r.name;
        EXPECT_EQ(out, r.out_text) << r.name;
        EXPECT_EQ(mv::timecode_text(info.in_point), r.in_point) << r.name;
        EXPECT_EQ(mv::timecode_text(info.out_point), r.out_point) << r.name;
        if (r.postroll == "abc" || r.postroll == "-1")
            EXPECT_TRUE(log.contains("The postroll value from a given context/handler setting is invalid(" +
                                     r.postroll + "). Fallback to the default value(3)\n"))
                << r.name;
        if (r.mark_in == "soon") EXPECT_TRUE(log.contains("While building timecode: ")) << r.name;
    }
}

TEST(mvcp_unit_status, end_and_location_count_from_the_in_point) {
    mv::mvcp_item_info info;
    info.clip_name = "clip1";
    info.description = "The opener";
    info.in_point = tollary::timecode::location("10:00:00:00", 25);
    info.out_point = tollary::timecode::location("10:00:10:00", 25);
    // Both times are relative to the in point: 10:00:10:00 less 10:00:00:00 gives the end,
    // 10:00:05:00 less the same gives the location.
    auto const r = mv::read_unit_status({"UCHG", "U1", "clip1", "RUN", "PLAY", "10:00:05:00", "x", "25"}, &info);
    EXPECT_EQ(r.end, "00:00:10:00");
    EXPECT_EQ(r.location, "00:00:05:00");
    EXPECT_EQ(r.description, "The opener");
    EXPECT_EQ(r.command, "PLAY");
    EXPECT_EQ(r.phase, "RUN");
    // clip2 is not the clip in info, so its description falls back to the clip name. "later" is no
    // timecode and leaves the location unset, and the missing rate field reads as empty.
    auto const other = mv::read_unit_status({"UCHG", "U1", "clip2", "RUN", "PLAY", "later"}, &info);
    EXPECT_EQ(other.description, "clip2");
    EXPECT_FALSE(other.location);
    EXPECT_EQ(other.rate, "");
    // A line with no fields after the keyword, and no item info, must still be read without going
    // past the end of the vector.
    auto const bare = mv::read_unit_status({"UCHG"}, nullptr);
    EXPECT_EQ(bare.clip, "");
    EXPECT_FALSE(bare.end);
}

TEST(mvcp_host_play, a_second_command_cancels_the_running_chain) {
    // The delayed reply holds the chain at its LOAD step long enough for the second command to
    // arrive in between.
    play_fixture f(R"js({"match": "LOAD .*", "delay": 0.3, "reply": "200 OK\r\n"})js");
    ASSERT_TRUE(f.ready);
    auto const units = f.p1().unit_names();
    f.command(f.p1(), "v1", "take");
    ASSERT_TRUE(f.until([&] { return !f.lines_starting("LOAD").empty(); }));
    f.command(f.p1(), "v2", "stop");
    EXPECT_TRUE(f.host.log_contains("Deactivating current operation.\n"));
    ASSERT_TRUE(f.until([&] { return f.status("v2") == "stopped"; }));
    f.settle();
    // The chain ended at its load: no swap, no cue, and v1 shows nothing.
    EXPECT_TRUE(f.lines_starting("/SEQA CUE").empty());
    EXPECT_EQ(f.p1().unit_names(), units);
    EXPECT_EQ(f.status("v1"), "");
}

TEST(mvcp_host_play, pause_and_continue_follow_the_unit_state) {
    play_fixture f;
    ASSERT_TRUE(f.ready);
    f.command(f.p1(), "v1", "cue");
    ASSERT_TRUE(f.until([&] { return f.p1().is_cued("clip1"); }));
    f.settle();
    f.command(f.p1(), "v1", "pause");
    // A cued unit, state 2, can be neither paused nor resumed by this command, so only the log
    // changes.
    EXPECT_TRUE(f.host.log_contains("Unable to PAUS from state : 2\n"));
    f.command(f.p1(), "v1", "take");
    ASSERT_TRUE(f.until([&] { return f.status("v1") == "playing"; }));
    f.command(f.p1(), "v1", "pause");
    ASSERT_TRUE(f.until([&] { return f.status("v1") == "paused"; }));
    // Pausing a paused unit plays it again, and so does continue.
    f.command(f.p1(), "v1", "pause");
    ASSERT_TRUE(f.until([&] { return f.status("v1") == "playing"; }));
    f.command(f.p1(), "v1", "continue");
    // State 4 is playing: continue needs a paused unit, whereas pause works in both directions.
    EXPECT_TRUE(f.host.log_contains("Unable to resume from state 4\n"));
    f.command(f.p1(), "v1", "pause");
    ASSERT_TRUE(f.until([&] { return f.status("v1") == "paused"; }));
    f.command(f.p1(), "v1", "continue");
    ASSERT_TRUE(f.until([&] { return f.status("v1") == "playing"; }));
}
