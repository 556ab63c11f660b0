// The clip player against the fake engine: the commands of each task kind,
// the set-up queries, the timecode wrappers, jog, refused values, and the
// clip feedback datagrams with what they write into the tree.

#include <gtest/gtest.h>

#include "deckstatus/deckstatus.hpp"
#include "player_fixture.hpp"
#include "timecode/conversions.hpp"

using namespace plexo_video_test;
using namespace std::string_literals;

namespace {

// P1 addresses clip channel 1 straight on the back layer, while F1 and F2 address channels 1 and 2
// inside the scene that S names. The scene name is repeated in S, F1, F2 and fullscreen_intro, and
// spelled out in some expected commands, so a rename has to reach them all.
std::string const P1 = "RENDERER*BACK_LAYER*VIDEO*CLIPIN*1";
std::string const S = "SCENE*intro";
std::string const F1 = "SCENE*intro*VIDEO*CLIPIN*1";
std::string const F2 = "SCENE*intro*VIDEO*CLIPIN*2";
// The settings fragments are joined by plain string addition. A combination such as transitions is
// the fullscreen text with one more setting behind it.
std::string const fullscreen_intro = setting("fullscreen", "yes") + setting("fullscreen_scene", "intro");
std::string const windowed = setting("fullscreen", "no");
std::string const transitions = fullscreen_intro + setting("use_transitions", "yes");

// One row of the command table. The pending text is the engine's answer to the pending player
// query, "1" for supported and "0" for not. The commands are the full expected list in order, so
// an extra command fails the row as much as a lacking one.
struct sequence_case {
    std::string name;
    std::string settings;
    std::string pending;
    // The values are positional: command, clip, mark-in, mark-out, layer, rotation, effect
    // duration, speed, frames, goto timecode and loop flag. That is why a shuttle row carries six
    // empty strings before its speed, and a jog row seven before its frames.
    std::vector<task_values> tasks;
    std::vector<std::string> commands;
};

} // namespace

// Each row plays its tasks in turn on one player and compares the commands once at the end, which
// also pins the order across tasks. In the transitions row the first take uses channel 1, prepare
// then loads channel 2, and the second take just swaps channel 2 without loading the clip again.
TEST(player_commands, task_sequences_give_exact_commands) {
    // Marks are normalised before they are sent: a mark-out of "2" becomes "00:00:02:00". If just
    // one usable mark is given, a mark-in of "00:00:00:00" fills the gap, because NAME SET then
    // carries both. With no marks at all, the command ends after the clip name.
    std::vector<sequence_case> const cases = {
        {"take without pending player: marks, then play",
         windowed,
         "0",
         {{"take", "a.mxf", "00:00:01:00", "2"}},
         {P1 + "*LOOP_MODE SET 0", P1 + "*NAME SET \"a.mxf\" \"00:00:01:00\" \"00:00:02:00\"", P1 + "*CONTROL PLAY"}},
        {"only a mark-out, and a mark-in that is no timecode",
         windowed,
         "0",
         {{"take", "a", "", "00:00:02:00"}, {"read", "b", "bad", "00:00:03:00", "", "", "", "", "", "", true}},
         {P1 + "*LOOP_MODE SET 0", P1 + "*NAME SET \"a\" \"00:00:00:00\" \"00:00:02:00\"", P1 + "*CONTROL PLAY",
          P1 + "*LOOP_MODE SET 1", P1 + "*NAME SET \"b\" \"00:00:00:00\" \"00:00:03:00\"", P1 + "*CONTROL PLAY"}},
        {"take with pending player preloads at prepare and swaps at run",
         windowed,
         "1",
         {{"take", "a"}},
         {P1 + "*PENDING*NAME SET \"a\"", P1 + "*PENDING*CONTROL PLAY", P1 + "*LOOP_MODE SET 0",
          P1 + "*PENDING*CONTROL SWAP"}},
        {"transitions: prepare loads channel 2's pending player, take swaps it",
         transitions,
         "1",
         {{"take", "a"}, {"prepare", "b"}, {"take", "b"}},
         {F1 + "*PENDING*NAME SET \"a\"", F1 + "*PENDING*CONTROL PLAY", S + "*SCRIPT INVOKE load \"BACK\"",
          S + "*SCRIPT INVOKE incoming_command 1 \"TAKE\"", F1 + "*LOOP_MODE SET 0", F1 + "*PENDING*CONTROL SWAP",
          F2 + "*PENDING*NAME SET \"b\"", F2 + "*PENDING*CONTROL PLAY", S + "*SCRIPT INVOKE load \"BACK\"",
          S + "*SCRIPT INVOKE incoming_command 2 \"TAKE\"", F2 + "*LOOP_MODE SET 0", F2 + "*PENDING*CONTROL SWAP"}},
        {"layer, duration and rotation of the task in the scene's script",
         transitions,
         "0",
         {{"take", "a", "", "", "FRONT", "90", "12"}},
         {S + "*SCRIPT INVOKE load \"FRONT\"", S + "*SCRIPT INVOKE set_duration 12", S + "*SCRIPT INVOKE set_rotation 90",
          S + "*SCRIPT INVOKE incoming_command 1 \"TAKE\"", F1 + "*LOOP_MODE SET 0", F1 + "*NAME SET \"a\"",
          F1 + "*CONTROL PLAY"}},
        {"fullscreen without script control puts the scene on the layer",
         fullscreen_intro,
         "0",
         {{"take", "a"}, {"stop", "a"}},
         {"RENDERER*BACK_LAYER SET_OBJECT SCENE*intro", F1 + "*LOOP_MODE SET 0", F1 + "*NAME SET \"a\"",
          F1 + "*CONTROL PLAY", "RENDERER*BACK_LAYER SET_OBJECT", F1 + "*CONTROL STOP"}},
        {"cue then take of the same clip without pending player",
         windowed,
         "0",
         {{"cue", "a"}, {"take", "a"}},
         {P1 + "*LOOP_MODE SET 0", P1 + "*NAME SET \"a\"", P1 + "*CUE SET 0", P1 + "*LOOP_MODE SET 0",
          P1 + "*NAME SET \"a\"", P1 + "*CONTROL PLAY"}},
        {"cue with pending player: pause in the pending player, swap at run",
         windowed,
         "1",
         {{"cue", "a"}},
         {P1 + "*PENDING*NAME SET \"a\"", P1 + "*PENDING*CONTROL PAUSE", P1 + "*LOOP_MODE SET 0",
          P1 + "*PENDING*CONTROL SWAP"}},
        {"cue in a fullscreen script scene jumps to the channel",
         transitions,
         "0",
         {{"cue", "a", "", "", "", "45"}},
         // A cue follows the on-air channel, 2 before any take.
         {S + "*SCRIPT INVOKE load \"BACK\"", S + "*SCRIPT INVOKE jump_to 2", S + "*SCRIPT INVOKE set_rotation 45",
          S + "*SCRIPT INVOKE incoming_command 2 \"CUE\"", F2 + "*LOOP_MODE SET 0", F2 + "*NAME SET \"a\"",
          F2 + "*CUE SET 0"}},
        {"cue_append without and with pending player",
         windowed,
         "0",
         {{"cue_append", "a"}},
         {P1 + "*AUTORUN SET 1", P1 + "*NAME SET \"a\""}},
        {"cue_append with pending player",
         windowed,
         "1",
         {{"cue_append", "a"}},
         {P1 + "*PENDING*NAME SET \"a\"", P1 + "*PENDING*CONTROL PLAY", P1 + "*PENDING*CONTROL SWAP_EOF"}},
        {"pause, continue, out and stop",
         windowed,
         "0",
         {{"pause"}, {"continue"}, {"out"}, {"stop"}},
         {P1 + "*CONTROL PAUSE", P1 + "*CONTROL CONTINUE", P1 + "*CONTROL STOP", P1 + "*CONTROL STOP"}},
        {"pause and out in a script scene",
         transitions,
         "0",
         {{"pause"}, {"out"}},
         {S + "*SCRIPT INVOKE incoming_command 1 \"PAUSE\"", F1 + "*CONTROL PAUSE",
          S + "*SCRIPT INVOKE incoming_command 1 \"OUT\"", "RENDERER*BACK_LAYER SET_OBJECT", F1 + "*CONTROL STOP"}},
        {"shuttle speeds in thousandths",
         windowed,
         "0",
         {{"shuttle", "", "", "", "", "", "", "500"}, {"shuttle", "", "", "", "", "", "", "-2000"}},
         {P1 + "*SPEED SET 0.5", P1 + "*CONTROL CONTINUE", P1 + "*SPEED SET -2", P1 + "*CONTROL CONTINUE"}},
        {"goto a timecode; an empty or unreadable one sends nothing",
         windowed,
         "0",
         {{"goto", "", "", "", "", "", "", "", "", "00:00:10:05"},
          {"goto"},
          {"goto", "", "", "", "", "", "", "", "", "soon"}},
         {P1 + "*CUE SET 00:00:10:05"}},
        {"prepare alone and an unknown command send nothing",
         windowed,
         "0",
         {{"prepare", "a"}, {"dance", "a"}},
         {}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh player for each row keeps state such as the on-air channel from leaking over.
        // The script scene's cue row depends on this, since it expects channel 2, the value before
        // any take.
        player_fixture f(engine_rules(c.pending), c.settings);
        f.make_registered();
        for (auto const& v : c.tasks) {
            // start() begins the task with its prepare phase and run() lets it go on to the run
            // phase. Preloading into the pending player happens in the first, the swap in the
            // second.
            auto p = f.start(make_task(v));
            f.run(p);
        }
        // task_commands() leaves out the set-up traffic, such as the version query, so the rows
        // hold nothing but what the tasks themselves cause.
        EXPECT_EQ(task_commands(f.engine.commands()), c.commands);
    }
}

// One player goes through all the tasks, so each status read here replaces the one left by the
// task before it. Refused tasks must not put anything on the wire, whereas a task that the engine
// rejects has already sent its commands.
TEST(player_commands, statuses_of_good_unknown_refused_and_failed_tasks) {
    // The extra rule makes the engine reject one clip name, "bad", and leaves the other answers as
    // they are. The fragment ends in a comma because it is joined into a longer JSON list.
    player_fixture f(engine_rules("0", "Version: 3.8.3.61429",
                                  R"({"regex": ".*NAME SET \"bad\"", "answer": "ERROR no such clip"},)"),
                     windowed);
    f.make_registered();
    std::string const host = "error: 127.0.0.1:" + f.engine.port() + " ";
    // Being connected and registered does not make the status good; it takes a finished task to do
    // that.
    EXPECT_EQ(f.status(), "uninitialized");
    f.run(f.start(make_task({"take", "a"})));
    EXPECT_EQ(f.status(), "good: Commands processed");

    // Emptying the log first ties the level looked up below to the unsupported command.
    f.log.target->clear();
    f.run(f.start(make_task({"dance"})));
    // An unsupported command is reported without the engine's address, unlike the refusals and
    // engine errors further down.
    EXPECT_EQ(f.status(), "error: Unsupported command: dance");
    EXPECT_EQ(f.log.level_of("Received unsupported command: dance. Do nothing."), 30);

    // The text is what follows the address prefix in the status. The row's own values go through
    // make_task() like those of a valid task, so the refusal comes from the player.
    struct refused {
        task_values values;
        std::string text;
    };
    // A double quote inside a clip name would close the quoted argument of NAME SET too early. The
    // NUL row needs the s suffix: a plain literal converted to a string would end at the NUL, and
    // the clip would be just "a".
    for (auto const& r : std::vector<refused>{
             {{"take", "a\"b"}, "Clip task refused: its value 'clip' holds a double quote"},
             {{"take", "a"s + '\0' + "b"}, "Clip task refused: its value 'clip' holds a NUL, CR or LF character"},
             {{"take", "a", "", "", "BACK\nX"}, "Clip task refused: its value 'layer' holds a NUL, CR or LF character"},
             {{"take", "a", "", "", "", "9\r"}, "Clip task refused: its value 'rotation' holds a NUL, CR or LF character"},
             {{"take", "a", "", "", "", "", "1\n"},
              "Clip task refused: its value 'effect_duration' holds a NUL, CR or LF character"},
             {{"shuttle", "", "", "", "", "", "", "fast"}, "Parameter 'speed' is not a valid integer"},
             {{"jog", "", "", "", "", "", "", "", "x"}, "Parameter 'frames' is not a valid integer"},
         }) {
        SCOPED_TRACE(r.text);
        // The engine's list still holds the commands of the good take, so a refusal is recognised
        // by an unchanged count, not by an empty list.
        auto const before = task_commands(f.engine.commands()).size();
        f.run(f.start(make_task(r.values)));
        EXPECT_EQ(f.status(), host + r.text);
        EXPECT_EQ(task_commands(f.engine.commands()).size(), before);
    }
    // An engine error answer, after all commands went out.
    f.run(f.start(make_task({"take", "bad"})));
    // Two blanks stand between the address and the text: host ends in one, and the answer "ERROR
    // no such clip" keeps the blank that follows ERROR.
    EXPECT_EQ(f.status(), host + " no such clip");
    EXPECT_EQ(f.engine.commands().back(), P1 + "*CONTROL PLAY");
}

// The check runs as an ordinary task and sets the status like one, but its single query is
// filtered out by task_commands(). The raw command list is therefore needed to see it.
TEST(player_commands, check_connection_sends_only_the_version_query) {
    player_fixture f(engine_rules("0"), windowed);
    f.make_registered();
    f.run(f.start(make_task({"check connection"})));

    EXPECT_EQ(f.status(), "good: Commands processed");
    EXPECT_EQ(task_commands(f.engine.commands()), std::vector<std::string>{});
    // One MAIN VERSION of the set-up, one of the check.
    auto const all = f.engine.commands();
    EXPECT_EQ(std::count(all.begin(), all.end(), "MAIN VERSION"), 2);
    // The rules change while the connection stays up, so the second check meets an engine that
    // answered well at set-up and now returns an error. This shows that the version is asked again
    // and not taken from memory.
    f.engine.set_rules(engine_rules("0", "ERROR busy"));
    f.run(f.start(make_task({"check connection"})));
    EXPECT_EQ(f.status(), "error: 127.0.0.1:" + f.engine.port() + "  busy");
}

// A prepare task is enough to trigger the set-up, which does two things here: it releases scenes
// left behind by clients that are gone, and it finds out whether the channels have a pending
// player.
TEST(player_setup, scratch_scene_for_pending_support_and_stale_scenes) {
    std::string const zero = "<00000000-0000-0000-0000000000000000>";
    // The doubled backslash leaves the two characters \n in the JSON rule, and parsing the JSON
    // turns them into a line break. Scene #8 differs from the others by its reference count of 2.
    std::string const scenes = "#5, " + zero + ", #ref=1\\n#6, " + zero + ", #ref=1\\n#7, " + zero +
                               ", #ref=1\\n#8, " + zero + ", #ref=2";
    // The scene texts name their user by address and port, to be looked up in the peer list of the
    // last rule. Scene #7 has a text of another form and so belongs to no known client.
    std::string const extra = R"({"exact": "SCENE INFO", "answer": ")" + scenes + R"("},
        {"exact": "SCENE*#5*INFOTEXT GET", "answer": "USED BY TOLLARY 10.0.0.1 80"},
        {"exact": "SCENE*#6*INFOTEXT GET", "answer": "USED BY TOLLARY 10.0.0.2 6100"},
        {"exact": "SCENE*#7*INFOTEXT GET", "answer": "a scene of someone else"},
        {"exact": "ONAIR GET_PEER_INFO", "answer": "10.0.0.1:8080\n10.0.0.2\n6100"},)";
    player_fixture f(engine_rules("1", "Version: 3.8.3.61429", extra), windowed + setting("use_transitions", "yes"));
    f.make_registered();
    f.run(f.start(make_task({"prepare", "a"})));
    auto const all = f.engine.commands();
    auto has = [&](std::string const& c) { return std::find(all.begin(), all.end(), c) != all.end(); };
    EXPECT_TRUE(has("SCENE*#5*INFOTEXT GET")) << ::testing::PrintToString(all);
    EXPECT_TRUE(has("SCENE*#7*INFOTEXT GET"));
    // A scene with more than one reference is passed over before its text is even asked for.
    EXPECT_FALSE(has("SCENE*#8*INFOTEXT GET"));
    // Port 80 stands inside 8080: kept. 10.0.0.2 and 6100 are on two lines: released.
    EXPECT_FALSE(has("SCENE DEC_REFERENCE_COUNT SCENE*#5"));
    EXPECT_TRUE(has("SCENE DEC_REFERENCE_COUNT SCENE*#6")) << ::testing::PrintToString(all);
    // The text of #7 was read, as checked above, but without the USED BY TOLLARY mark its
    // reference count must stay untouched.
    EXPECT_FALSE(has("SCENE DEC_REFERENCE_COUNT SCENE*#7"));
    // Both channels asked on a scratch scene, which is closed.
    EXPECT_TRUE(has("SCENE*#40*VIDEO*CLIPIN*1*PENDING*SUPPORT GET"));
    EXPECT_TRUE(has("SCENE*#40*VIDEO*CLIPIN*2*PENDING*SUPPORT GET"));
    EXPECT_TRUE(has("SCENE CLOSE SCENE*#40"));
    // One scratch scene serves the queries for both channels, so a second SCENE NEW would mean
    // that the set-up made one per channel.
    EXPECT_EQ(std::count(all.begin(), all.end(), "SCENE NEW"), 1);
}

// The two takes share one connection, and the second must reuse the scene that the first one
// loaded. A named scene also answers the pending player query itself, so no scratch scene is made.
TEST(player_setup, fullscreen_scene_is_loaded_once_per_connection) {
    player_fixture f(engine_rules("1"), fullscreen_intro);
    f.make_registered();
    f.run(f.start(make_task({"take", "a"})));
    f.run(f.start(make_task({"take", "b"})));
    auto const all = f.engine.commands();
    EXPECT_EQ(std::count(all.begin(), all.end(), "SCENE*intro LOAD"), 1);
    EXPECT_TRUE(std::find(all.begin(), all.end(), F1 + "*PENDING*SUPPORT GET") != all.end());
    EXPECT_EQ(std::count(all.begin(), all.end(), "SCENE NEW"), 0);
}

// With use_tc set and a timecode on the task, each command is wrapped so that the engine carries
// it out at that timecode. The version answer picks the wrapper: 3.8.3.61429 and 3.8.4 get SET_TC,
// while 3.8.2, the recognised beta and an error answer get the longer SET form.
TEST(player_timecode, both_wrappers_by_engine_version) {
    struct row {
        std::string version;
        std::vector<std::string> commands;
    };
    std::string const loop = P1 + "*LOOP_MODE SET 0";
    std::string const name = P1 + "*NAME SET \"a.mxf\"";
    std::string const play = P1 + "*CONTROL PLAY";
    // The SET form puts the whole command between double quotes, so quotes inside the command have
    // to go: NAME SET "a.mxf" becomes NAME SET a.mxf within the wrapper. The timecode is split
    // into four numbers.
    auto set = [](std::string const& c) {
        std::string stripped;
        for (char ch : c)
            if (ch != '"')
                stripped += ch;
        return "TC*TC_COMMAND SET 0 10 00 00 00 \"-1 " + stripped + "\" 1";
    };
    // SET_TC takes the command unquoted as the rest of the line, so the quotes around the clip
    // name stay, and the timecode is written with colons.
    auto set_tc = [](std::string const& c) { return "TC*TC_COMMAND SET_TC 0 10:00:00:00 -1 " + c; };
    for (auto const& r : std::vector<row>{
             {"Version: 3.8.3.61429", {set_tc(loop), set_tc(name), set_tc(play)}},
             {"Version: 3.8.4", {set_tc(loop), set_tc(name), set_tc(play)}},
             {"Version: 3.8.2", {set(loop), set(name), set(play)}},
             {"Version: 3.8.3.61429 Beta1", {set(loop), set(name), set(play)}},
             // The text before the last number is " Beta ", not " Beta": no
             // beta mark, so the list is the longer one.
             {"Version: 3.8.3.61429 Beta 1", {set_tc(loop), set_tc(name), set_tc(play)}},
             {"ERROR unknown", {set(loop), set(name), set(play)}},
         }) {
        SCOPED_TRACE(r.version);
        // The version is asked during set-up, hence a new player for each row.
        player_fixture f(engine_rules("0", r.version), windowed + setting("use_tc", "yes"));
        f.make_registered();
        auto task = make_task({"take", "a.mxf"});
        // Both the location and the flag are set. The last part of the test shows that use_tc
        // without a timecode leaves the commands unwrapped.
        task->tc = timecode::make_location("10:00:00:00", 25);
        task->has_timecode = true;
        auto p = f.start(task);
        // Nothing at all before the run phase on this path.
        EXPECT_TRUE(task_commands(f.engine.commands()).empty());
        f.run(p);
        EXPECT_EQ(task_commands(f.engine.commands()), r.commands);
        EXPECT_EQ(f.status(), "good: Commands processed");
    }
    // Without a timecode the task goes the immediate way.
    player_fixture f(engine_rules("0"), windowed + setting("use_tc", "yes"));
    // This player has use_tc as well, and the expected list is the same three commands with no
    // wrapper around them.
    f.make_registered();
    f.run(f.start(make_task({"take", "a.mxf"})));
    EXPECT_EQ(task_commands(f.engine.commands()), (std::vector<std::string>{loop, name, play}));
}

namespace {

// Runs a jog loop to its end: the clock moves 0.1 s at a time, once the
// loop's cue was answered.
void drive_jog(player_fixture& f, std::size_t done) {
    // The count covers the whole log, so done is the total of finished tasks and not just those of
    // this call. The limit of 400 turns, 40 s on the manual clock, ends the loop if that total is
    // not reached, and the checks of the caller then decide.
    for (int i = 0; i < 400 && f.log.count("Successfully ran task: ") < done; ++i) {
        // Several polls between two clock steps give the engine's answers a chance to come in
        // before time moves on.
        for (int j = 0; j < 4; ++j)
            f.poll();
        f.clock.advance_seconds(0.1);
    }
    f.settle();
}

void jog(player_fixture& f, std::string const& frames) {
    // The run phase is released through its promise and the function returns while the jog loop
    // may still be active. The clock does not move here, so a caller can add further jogs before
    // drive_jog() lets the loop finish.
    f.start(make_task({"jog", "", "", "", "", "", "", "", frames}))->run.set_value();
    f.settle();
}

} // namespace

// The jog pauses the clip, reads its status and then cues to a new frame. The pause comes first so
// that the position is read from a clip that stands still.
TEST(player_jog, frames_are_cued_within_the_marks) {
    // In this raw string \\* is a JSON escape that leaves \* for the regular expression, a literal
    // asterisk. The \n is left to JSON too and becomes the line break between the fields.
    std::string const status = R"({"regex": ".*\\*STATUS GET", "answer": "markin 10\nmarkout 100\ncurrent_position 5\n"},)";
    struct row {
        std::vector<std::string> frames;
        std::string cue;
    };
    // The position counts from the mark-in, so the clip stands at frame 10 + 5 = 15. A jog of -100
    // gives -85 and is held at frame 10. A jog of 1000 is held at frame 99, which at 25 frames per
    // second is 3 s and 24 frames. The last row passes the signed 32-bit limit once 15 is added.
    for (auto const& r : std::vector<row>{
             {{"10"}, "00:00:01:00"},          // 5 + 10 + 10 = 25
             {{"-100"}, "00:00:00:10"},        // below the mark-in: the mark-in
             {{"1000"}, "00:00:03:24"},        // past the mark-out: one frame before it
             {{"2147483647"}, "00:00:03:24"},  // no wrap of the position
         }) {
        SCOPED_TRACE(r.cue);
        player_fixture f(engine_rules("0", "Version: 3.8.3.61429", status), windowed);
        f.make_registered();
        jog(f, r.frames[0]);
        drive_jog(f, 1);
        EXPECT_EQ(task_commands(f.engine.commands()),
                  (std::vector<std::string>{P1 + "*CONTROL PAUSE", P1 + "*STATUS GET", P1 + "*CUE SET " + r.cue}));
        EXPECT_EQ(f.status(), "good: Commands processed");
    }
}

// A jog that arrives while a loop is active hands its frames to that loop and ends, without a
// pause or status query of its own. Hence four commands for three jogs: pause, status and two
// cues.
TEST(player_jog, a_second_jog_adds_to_the_running_loop_and_sums_saturate) {
    std::string const status = R"({"regex": ".*\\*STATUS GET", "answer": "markin 0\nmarkout 0\ncurrent_position 0"},)";
    player_fixture f(engine_rules("0", "Version: 3.8.3.61429", status), windowed);
    f.make_registered();
    jog(f, "25");
    jog(f, "2147483647");
    // This would raise the frames waiting in the loop to 4294967294; the sum stops at 2147483647
    // instead.
    jog(f, "2147483647");
    EXPECT_EQ(f.log.count("Successfully ran task: "), 2u);  // the added ones end at once
    // The two added jogs are already in the count, so the third success is the loop itself.
    drive_jog(f, 3);
    auto const commands = task_commands(f.engine.commands());
    // An assertion is needed here, because the next checks index into the list.
    ASSERT_EQ(commands.size(), 4u);
    EXPECT_EQ(commands[2], P1 + "*CUE SET 00:00:01:00");
    // 25 + (2^31 - 1) saturated, no mark-out: no wrap below the first cue.
    EXPECT_EQ(commands[3], P1 + "*CUE SET " + frame_count_timecode(25u + 2147483647u, 25));
}

// The first status lacks the mark-out, so the position cannot be limited and the jog must fail
// instead of cueing. The engine then gets a complete status, to show that the player recovers from
// the failure.
TEST(player_jog, a_status_without_a_field_fails_the_jog) {
    std::string const status = R"({"regex": ".*\\*STATUS GET", "answer": "markin 0\ncurrent_position 0"},)";
    player_fixture f(engine_rules("0", "Version: 3.8.3.61429", status), windowed);
    f.make_registered();
    f.run(f.start(make_task({"jog", "", "", "", "", "", "", "", "5"})));
    EXPECT_EQ(f.status(), "error: 127.0.0.1:" + f.engine.port() +
                              "  Missing field 'markout' in status returned by Plexo Engine is invalid");
    // The flag went down with the failure: the next jog runs a loop of its own.
    f.engine.set_rules(engine_rules("0", "Version: 3.8.3.61429",
                                    R"({"regex": ".*\\*STATUS GET", "answer": "markin 0\nmarkout 0\ncurrent_position 0"},)"));
    jog(f, "5");
    drive_jog(f, 2);
    // The earlier pause and status commands are in the list too, so the last entry is the one to
    // look at: 0 + 0 + 5 gives frame 5.
    EXPECT_EQ(task_commands(f.engine.commands()).back(), P1 + "*CUE SET 00:00:00:05");
}

// At 25 frames per second 3661 s and 3 frames are 01:01:01:03. At 29.97 the 30 frames last
// slightly more than one second, and the small rest counts as a whole frame. Hours run past 24
// without wrapping.
TEST(player_values, frame_count_timecode_rounds_the_frames_up) {
    EXPECT_EQ(frame_count_timecode(0, 25), "00:00:00:00");
    EXPECT_EQ(frame_count_timecode(25 * 3661 + 3, 25), "01:01:01:03");
    EXPECT_EQ(frame_count_timecode(30, 29.97), "00:00:01:01");
    EXPECT_EQ(frame_count_timecode(25u * 3600 * 200, 25), "200:00:00:00");
}

// -- feedback -----------------------------------------------------------------

namespace {

// Keeps a copy of each reported status in order of arrival, so that a test can see what reached a
// subscriber of the feedback provider.
struct recording_listener : clip_status::deckstatus_listener {
    void on_status(clip_status::deckstatus const& s) override { reports.push_back(s); }
    std::vector<clip_status::deckstatus> reports;
};

// Builds the datagram for channel 1 as lines of a key, a blank and a value. The extra text has to
// bring its own line ends, for example "current_position 250\n".
std::string clip_status_text(std::string const& mode, std::string const& extra = "") {
    return "channel_id 1\nplay_mode " + mode + "\nfile_name a.mxf\nframe_rate 25\n" + extra;
}

} // namespace

// The channel entries in the tree follow the engine's datagrams and not the commands sent. The
// test therefore plays the engine's part, step by step, and looks at the channel after each
// datagram.
TEST(player_feedback, registration_then_datagrams_move_tasks_and_write_the_channel) {
    player_fixture f(engine_rules("1"), windowed);
    f.make_registered();
    auto const all = f.engine.commands();
    std::string const port = std::to_string(f.player->connection_manager().connection()->local_port());
    std::vector<std::string> registration;
    for (auto const& c : all)
        if (c.rfind("FEEDBACK", 0) == 0 || c.rfind("MAIN*CONFIGURATION*COMMUNICATION", 0) == 0)
            registration.push_back(c);
    ASSERT_EQ(registration.size(), 4u);
    EXPECT_EQ(registration[0], "MAIN*CONFIGURATION*COMMUNICATION*COMMAND_FEEDBACK_VERSION SET VERSION_2.8_EXT");
    // The rfind() from position 0 is a prefix test. The rest of the command is the UDP port, which
    // differs from run to run. The next check takes the last 13 characters, the length of "
    // CLIPSTATUS 1", for the same reason.
    EXPECT_EQ(registration[1].rfind("FEEDBACK*CLIENT ADD 127.0.0.1 ", 0), 0u);
    EXPECT_EQ(registration[3].substr(registration[3].size() - 13), " CLIPSTATUS 1");
    // Forwarding is decided by the first set-up's support: all true.
    EXPECT_FALSE(f.player->clip_status_forwarding());
    auto provider = clip_status::get_deckstatus_provider(f.handler());
    ASSERT_TRUE(provider);
    auto listener = std::make_shared<recording_listener>();
    auto subscription = provider->subscribe(listener);

    f.run(f.start(make_task({"take", "a.mxf"})));
    EXPECT_TRUE(f.player->clip_status_forwarding());
    // The take has sent all its commands, yet the channel still reads stopped, since no datagram
    // has come in so far.
    EXPECT_EQ(f.channel(1, "status"), "stopped");

    // CLIPLOADED and the following status carry the clip from the pending side to the channel
    // itself. Its description and element path then appear on the channel, and the pending
    // description is empty.
    f.engine.datagram("CLIPLOADED 1 P 1");
    f.engine.datagram(clip_status_text("pending playing", "current_position 0\nmarkin 0\nmarkout 250\n"));
    // Datagrams arrive through a socket at some later moment, so the test has to pump until the
    // write shows up before it reads the other values.
    ASSERT_TRUE(f.pump_until([&] { return f.channel(1, "status") == "playing"; }));
    f.settle();
    EXPECT_EQ(f.channel(1, "description"), "about a.mxf");
    EXPECT_EQ(f.channel(1, "element_path"), "/show/a.mxf");
    EXPECT_EQ(f.channel(1, "pending/description"), "");
    EXPECT_EQ(f.channel(1, "clipname"), "a.mxf");
    EXPECT_EQ(f.channel(1, "framerate"), "25");
    // The mark-out of 250 frames at 25 frames per second is 10 s.
    EXPECT_EQ(f.channel(1, "end"), "00:00:10:00");
    EXPECT_EQ(f.channel(1, "location"), "00:00:00:00");
    EXPECT_FALSE(listener->reports.empty());

    // A repeat writes nothing; it still reaches the feedback provider.
    std::size_t const reports = listener->reports.size();
    // The log is cleared so that the count of received packages below starts from zero.
    f.log.target->clear();
    f.engine.datagram(clip_status_text("pending playing", "current_position 0\nmarkin 0\nmarkout 250\n"));
    // A repeat changes nothing in the tree, so the log line is the sign to wait for.
    ASSERT_TRUE(f.pump_until([&] { return f.log.count("Received UDP package:") == 1; }));
    // run_all() returns how many tasks it ran; zero shows that no tree write was queued for the
    // repeat.
    std::size_t const tasks = f.serializer->run_all();
    EXPECT_EQ(tasks, 0u);
    EXPECT_GE(listener->reports.size(), reports);

    f.engine.datagram(clip_status_text("pause", "current_position 250\n"));
    ASSERT_TRUE(f.pump_until([&] { return f.channel(1, "status") == "paused"; }));
    EXPECT_EQ(f.channel(1, "location"), "00:00:10:00");

    // A malformed datagram: the level-40 line, nothing changes.
    f.engine.datagram("channel_id x\nplay_mode playing");
    ASSERT_TRUE(f.pump_until([&] { return f.log.contains("Error parsing UDP package from Plexo Engine: "); }));
    EXPECT_EQ(f.log.level_of("Error parsing UDP package from Plexo Engine: "), 40);
    // The good play_mode in the second line of that datagram must not be applied when its channel
    // number cannot be read.
    EXPECT_EQ(f.channel(1, "status"), "paused");
}

// A pause at position 0 counts as cued, whereas the pause at position 250 in the test above counts
// as paused. A play mode such as scrubbing, which has no status of its own, becomes unknown.
TEST(player_feedback, drop_frame_rate_and_states) {
    player_fixture f(engine_rules("1"), windowed);
    f.make_registered();
    f.engine.datagram("channel_id 1\nplay_mode pause\nfile_name b.mxf\nframe_rate 29.97\ncurrent_position 0\n"
                      "markin 0\nmarkout 300\n");
    ASSERT_TRUE(f.pump_until([&] { return f.channel(1, "status") == "cued"; }));
    f.settle();
    // The rate is held in single precision, where 29.97 is nearest to 29.9699993 when printed with
    // nine digits.
    EXPECT_EQ(f.channel(1, "framerate"), "29.9699993");
    // The semicolon marks drop-frame notation. No frame numbers are dropped within the first
    // minute, so 300 frames read as ten full seconds.
    EXPECT_EQ(f.channel(1, "end"), "00:00:10;00");
    f.engine.datagram("channel_id 1\nplay_mode scrubbing\nfile_name b.mxf\ncurrent_position 250\n");
    ASSERT_TRUE(f.pump_until([&] { return f.channel(1, "status") == "unknown"; }));
}

// The extra rule denies the pending player for channel 2 alone. Channel 1 still has one, but
// forwarding depends on all channels and goes off.
TEST(player_feedback, one_channel_without_pending_player_disables_forwarding) {
    player_fixture f(engine_rules("1", "Version: 3.8.3.61429",
                                  R"({"regex": ".*CLIPIN\\*2\\*PENDING\\*SUPPORT GET", "answer": "0"},)"),
                     transitions);
    f.make_registered();
    f.run(f.start(make_task({"prepare", "a"})));
    f.settle();
    EXPECT_FALSE(f.player->clip_status_forwarding());
    EXPECT_EQ(f.log.count("*** Found clip players without pending player. MOS Clip status feedback is now disabled.\n"),
              1u);
    // One of the two is the registration sent on connecting; the other follows when the set-up has
    // found the channel without a pending player.
    EXPECT_EQ(f.count_commands_with(" CLIPSTATUS "), 2u);
}

// The removal has to leave while the player is being destroyed, and it must name the same address
// and port that were registered.
TEST(player_feedback, destruction_removes_the_feedback_client) {
    player_fixture f(engine_rules("1"), windowed);
    f.make_registered();
    std::string add;
    for (auto const& c : f.engine.commands())
        if (c.rfind("FEEDBACK*CLIENT ADD ", 0) == 0)
            add = c;
    f.player.reset();
    ASSERT_TRUE(f.pump_until([&] { return f.count_commands_with("FEEDBACK*CLIENT REMOVE") == 1; }));
    // The first 20 characters are "FEEDBACK*CLIENT ADD ", so the rest is the client's address and
    // port.
    EXPECT_EQ(f.engine.commands().back(), "FEEDBACK*CLIENT REMOVE " + add.substr(20));
}

// Without feedback over IPv6 the player logs the fact and still counts as connected. Losing the
// engine then clears the connected attribute to an empty text and sets the channel to stopped.
TEST(player_connection, ipv6_engine_still_registers_and_a_lost_engine_resets_the_channels) {
    player_fixture f(engine_rules("1"), windowed, "::1", "::1");
    f.make_registered();
    EXPECT_EQ(f.log.level_of("Clip feedback from the engine at \"::1\" cannot be received: "), 20);
    EXPECT_EQ(f.handler()->get_attribute("connected"), "yes");
    f.engine.stop();
    ASSERT_TRUE(f.pump_until([&] { return f.status().rfind("error: Disconnected from Plexo Engine (", 0) == 0; }));
    EXPECT_EQ(f.handler()->get_attribute("connected"), "");
    EXPECT_EQ(f.channel(1, "status"), "stopped");
}

TEST(player_connection, a_silent_engine_times_out_in_the_link) {
    // Silence is limited to NAME SET, so connecting, registration and set-up get their answers and
    // the take alone is left waiting.
    player_fixture f(engine_rules("0", "Version: 3.8.3.61429", R"({"regex": ".*\\*NAME SET .*", "action": "silence"},)"),
                     windowed);
    f.make_registered();
    f.run(f.start(make_task({"take", "a"})));
    // The link's answer timeout is 5 s: the task ends with the link's error.
    for (int i = 0; i < 3000 && f.status().rfind("error: ", 0) != 0; ++i)
        f.poll();
    EXPECT_EQ(f.status().rfind("error: ", 0), 0u) << f.status();
    EXPECT_NE(f.status().find("never got an answer"), std::string::npos) << f.status();
}

// With no scene named, the player makes its own and keeps it for the clips, unlike the scratch
// scene, which is closed after the query.
TEST(player_setup, fullscreen_without_a_named_scene_builds_the_clip_scene) {
    player_fixture f(engine_rules("1"), setting("fullscreen", "yes"));
    f.make_registered();
    f.run(f.start(make_task({"take", "a"})));
    auto const all = f.engine.commands();
    auto has = [&](std::string const& c) { return std::find(all.begin(), all.end(), c) != all.end(); };
    std::string const port = std::to_string(f.player->connection_manager().connection()->local_port());
    EXPECT_TRUE(has("SCENE*#40*VIDEO*CLIPIN*1*TARGET SET DVE"));
    EXPECT_TRUE(has("SCENE INC_REFERENCE_COUNT SCENE*#40"));
    // This is the same mark that the search for stale scenes reads. It holds the local port of the
    // engine connection, so a later client can look the owner up in the engine's peer list.
    EXPECT_TRUE(has("SCENE*#40*INFOTEXT SET USED BY TOLLARY 127.0.0.1 " + port));
    // The support is asked on the built scene, which stays open.
    EXPECT_TRUE(has("SCENE*#40*VIDEO*CLIPIN*1*PENDING*SUPPORT GET"));
    EXPECT_FALSE(has("SCENE CLOSE SCENE*#40"));
    EXPECT_TRUE(has("RENDERER*BACK_LAYER SET_OBJECT SCENE*#40"));
    EXPECT_TRUE(has("SCENE*#40*VIDEO*CLIPIN*1*PENDING*CONTROL SWAP"));
    EXPECT_EQ(f.status(), "good: Commands processed");
}

// The built scene carries a script that has to be compiled before clips can use it. The first
// player gets a good compile status and plays its clip, the second gets a bad one and reports it.
TEST(player_setup, fullscreen_with_transitions_builds_the_transition_scene) {
    // These answers stand in for the names and results that the engine returns while the scene is
    // built step by step.
    std::string const rules = R"({"regex": ".* CREATE_ANIMATION_CHANNEL .*", "answer": "anim"},
      {"regex": ".*\\*ANIMATION\\*anim ADD .*", "answer": "key"},
      {"regex": ".*\\*VALUE SET .*", "answer": ""},
      {"regex": ".* ADD_KEYFRAME_AT_TIME .*", "answer": "akey"},
      {"regex": ".*COMPILE_STATUS GET", "answer": "1 {OK}"},)";
    player_fixture f(engine_rules("1", "Version: 3.8.3.61429", rules),
                     setting("fullscreen", "yes") + setting("use_transitions", "yes"));
    f.make_registered();
    f.run(f.start(make_task({"take", "a"})));
    auto const all = f.engine.commands();
    auto has = [&](std::string const& c) { return std::find(all.begin(), all.end(), c) != all.end(); };
    EXPECT_TRUE(has("SCENE*#40*SCRIPT*PLUGIN COMPILE"));
    // Transitions change between two channels, so the support of channel 2 is asked even though
    // the first take uses channel 1.
    EXPECT_TRUE(has("SCENE*#40*VIDEO*CLIPIN*2*PENDING*SUPPORT GET"));
    EXPECT_TRUE(has("SCENE*#40*SCRIPT INVOKE incoming_command 1 \"TAKE\""));
    EXPECT_EQ(f.status(), "good: Commands processed");

    // A compile failure fails the tasks that need the scene, with its text.
    player_fixture g(engine_rules("1", "Version: 3.8.3.61429",
                                  R"({"regex": ".*COMPILE_STATUS GET", "answer": "0 {bad}"},)" + rules),
                     setting("fullscreen", "yes") + setting("use_transitions", "yes"));
    // The failing rule stands before the one in rules that matches the same query, and the text
    // expected below depends on the earlier rule winning.
    g.make_registered();
    g.run(g.start(make_task({"take", "a"})));
    EXPECT_EQ(g.status().rfind("error: 127.0.0.1:" + g.engine.port() + " Could not create dissolve scene", 0),
              std::string::npos);
    EXPECT_NE(g.status().find("Could not compile scene script: "), std::string::npos) << g.status();
    EXPECT_NE(g.status().find("Compilation status: 0 {bad}"), std::string::npos);
}
