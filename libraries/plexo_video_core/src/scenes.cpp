/*
 * Builds two kinds of engine scene by sending text commands through a command_sender and reading
 * the answers. The dissolve scene gets two clip channels, several directors and a generated script
 * that runs the transition forwards or backwards as either channel starts to play. Its keyframes
 * are made in coroutines that build_transition_scene collects and waits for before it compiles the
 * script. The plain clip scene sets up one channel and carries a marker text of its owner. Both
 * builders return the scene's path, which is the prefix for further commands.
 */
#include "plexo_video_core/scenes.hpp"

#include <vector>

#include "coro/spawn.hpp"
#include "plexo_engine/plexo_exception.hpp"
#include "plexo_video_core/engine_answers.hpp"

namespace tollary::plugin::plexo_video_util {

using plexo_engine::plexo_exception;
using plexo_util::command_sender;

namespace {

// The quotes are part of the result, because it is pasted into script source as a string literal:
// 2 gives "qor_video_clip2" with its quotation marks. The script's incoming_command builds the
// same name at run time from its player argument, so the two spellings must stay equal.
std::string key_literal(std::int32_t n) { return "\"qor_video_clip" + std::to_string(n) + "\""; }

// `blanks` spaces, the text and a line feed.
void line(std::string& out, int blanks, std::string const& text) {
    out.append(static_cast<std::size_t>(blanks), ' ');
    out += text;
    out += '\n';
}

std::string clip_in(std::string const& scene_id, std::int32_t channel) {
    return "SCENE*" + scene_id + "*VIDEO*CLIPIN*" + std::to_string(channel);
}

} // namespace

// Writes the script for channels a and b. A play on a runs the transition director forwards and a
// play on b runs it in reverse, which fits the animations of build_transition_scene, where a fades
// in and b fades out along the director's time. For a = 1 and b = 2 the watched keys end in 1 and
// 2, while GetClipChannel is called with 0 and 1.
std::string make_transition_script(std::int32_t a, std::int32_t b) {
    std::string const ka = key_literal(a), kb = key_literal(b);
    // One less: the script's GetClipChannel counts from 0.
    std::string const a0 = std::to_string(static_cast<std::int64_t>(a) - 1);
    // The subtraction is done in 64 bits, so even the lowest 32-bit channel number gives a plain
    // decimal text instead of overflowing.
    std::string const b0 = std::to_string(static_cast<std::int64_t>(b) - 1);
    std::string s;
    line(s, 0, "sub OnSharedMemoryVariableChanged(map as SharedMemory, key as String)");
    line(s, 8, "if key = " + ka + " and map[key] = Scene.System.GetClipChannel(" + a0 + ").PlayMode_PLAY then");
    line(s, 16, "dim d as Director");
    line(s, 16, "d = Scene.Stage.FindDirector(\"transition\")");
    // Reverse is set before ContinueAnimation in both branches, since the director may still hold
    // the direction of the previous transition.
    line(s, 16, "d.Reverse = False");
    line(s, 16, "d.ContinueAnimation()");
    line(s, 8, "elseif key = " + kb + " and map[key] = Scene.System.GetClipChannel(" + b0 + ").PlayMode_PLAY then");
    line(s, 16, "dim d as Director");
    line(s, 16, "d = Scene.Stage.FindDirector(\"transition\")");
    line(s, 16, "d.Reverse = True");
    line(s, 16, "d.ContinueAnimation()");
    line(s, 8, "end if");
    line(s, 0, "end sub");
    line(s, 0, "sub OnInit()");
    // Each key is created in the map before its channel is told to report the clip mode under it,
    // and the change callbacks are registered last, when both keys exist.
    line(s, 8, "Scene.Map.CreateKey(" + ka + ")");
    line(s, 8, "Scene.System.GetClipChannel(" + a0 + ").SetRegisterChangedClipMode(" + ka + ")");
    line(s, 8, "Scene.Map.CreateKey(" + kb + ")");
    line(s, 8, "Scene.System.GetClipChannel(" + b0 + ").SetRegisterChangedClipMode(" + kb + ")");
    line(s, 8, "Scene.Map.RegisterChangedCallback(" + kb + ")");
    line(s, 8, "Scene.Map.RegisterChangedCallback(" + ka + ")");
    line(s, 0, "end sub");
    line(s, 0, "sub load(layer as String)");
    // A layer is loaded only if the scene is not on it already, so a repeated load neither starts
    // disable_channels nor loads again. MAIN and MIDDLE mean the same layer here, and a name
    // outside the four tested does nothing.
    line(s, 8, "if layer = \"BACK\" and not Scene.IsBacklayer() then");
    line(s, 16, "Scene.Stage.FindDirector(\"disable_channels\").StartAnimation()");
    line(s, 16, "Scene.System.LoadBackScene(Scene.Location)");
    line(s, 8, "elseif (layer = \"MAIN\" or layer = \"MIDDLE\") and not Scene.IsMainlayer() then");
    line(s, 16, "Scene.Stage.FindDirector(\"disable_channels\").StartAnimation()");
    line(s, 16, "Scene.System.LoadMainScene(Scene.Location)");
    line(s, 8, "elseif layer = \"FRONT\" and not Scene.IsFrontlayer() then");
    line(s, 16, "Scene.Stage.FindDirector(\"disable_channels\").StartAnimation()");
    line(s, 16, "Scene.System.LoadFrontScene(Scene.Location)");
    line(s, 8, "end if");
    line(s, 0, "end sub");
    line(s, 0, "sub jump_to(player as Integer)");
    line(s, 8, "dim d as Director");
    line(s, 8, "d = Scene.Stage.FindDirector(\"transition\")");
    // This compares the channel numbers as configured, counted from 1, not the lowered ones.
    // Show(1.) is the end of the transition, where a is fully visible, and Show(0.) is its start,
    // where b is. The matching enable director then brings that channel into position.
    line(s, 8, "if player = " + std::to_string(a) + " then");
    line(s, 15, "d.Show(1.)");
    line(s, 15, "Scene.Stage.FindDirector(\"enable_channel1\").StartAnimation()");
    line(s, 8, "elseif player = " + std::to_string(b) + " then");
    line(s, 15, "d.Show(0.)");
    line(s, 15, "Scene.Stage.FindDirector(\"enable_channel2\").StartAnimation()");
    line(s, 8, "end if");
    line(s, 0, "end sub");
    line(s, 0, "sub incoming_command(player as Integer, command as String)");
    line(s, 8, "dim p as ClipChannel");
    line(s, 8, "p = Scene.System.GetClipChannel(player - 1)");
    // Applies to channels that cannot hold a pending clip: the running clip is stopped and the map
    // entry watched by OnSharedMemoryVariableChanged goes to PlayMode_NONE. That value matches
    // neither branch there, so this write starts no transition.
    line(s, 8, "if (command = \"TAKE\" or command = \"CUE\") and not p.PendingClipSupported then");
    line(s, 15, "p.Stop()");
    line(s, 15, "Scene.Map[\"qor_video_clip\" & player] = p.PlayMode_NONE");
    line(s, 8, "end if");
    line(s, 0, "end sub");
    line(s, 0, "sub set_duration(duration as Double)");
    line(s, 0, "end sub");
    line(s, 0, "sub set_rotation(rotation as Double)");
    line(s, 0, "end sub");
    return s;
}

// Passes the main channel as a and the alternate as b. The order matters, as a is the side the
// forward transition leads to.
std::string make_transition_script(plexo_video_settings_impl const& settings) {
    return make_transition_script(settings.clip_channel(), settings.alternate_clip_channel());
}

// Adds one keyframe in two round trips: the answer to ADD is the key's name, which is needed to
// build the path for setting its value. Setting the value must answer with empty text, and any
// other answer is thrown as an error.
void add_clip_keyframe(coro::yield_context yield, command_sender sender, std::string const& scene_id,
                       std::int32_t channel, std::string const& animation, std::string const& time,
                       std::string const& value) {
    std::string const path = clip_in(scene_id, channel) + "*ANIMATION*" + animation;
    sender << path << " ADD " << time;
    std::string const key = sender.send_buffered().get(yield);
    sender << path << "*KEY*" << key << "*VALUE SET " << value;
    if (!sender.send_buffered().get(yield).empty())
        throw plexo_exception("Could not create keyframe for animation");
}

// Creates an animation channel for one clip property under the given director and puts one
// keyframe at time 0 and one at end_time. Equal start and end values hold the property at a fixed
// value.
void add_clip_animation(coro::yield_context yield, command_sender sender, std::string const& scene_id,
                        std::int32_t channel, std::string const& property, std::string const& director,
                        std::string const& start_value, std::string const& end_value, std::string const& end_time) {
    sender << clip_in(scene_id, channel) << " CREATE_ANIMATION_CHANNEL " << property << " " << director;
    std::string const animation = sender.send_buffered().get(yield);
    // Checked before any keyframe is added, because the name just received is part of both
    // keyframe paths.
    sender.check_answers(yield);
    // Both keyframes are made in coroutines of their own. The captures are by value, so each has
    // its own strings and sender whatever happens to the caller's arguments.
    auto first = coro::spawn(yield, [=](coro::yield_context y) {
        add_clip_keyframe(y, sender, scene_id, channel, animation, "0", start_value);
    });
    auto second = coro::spawn(yield, [=](coro::yield_context y) {
        add_clip_keyframe(y, sender, scene_id, channel, animation, end_time, end_value);
    });
    first.get(yield);
    second.get(yield);
}

// Puts a keyframe on the $enable_channels action channel of a director, which starts the target
// director when reached in the given direction. The action channel must have been added before, as
// build_transition_scene does with ACTION ADD.
void add_action_keyframe(coro::yield_context yield, command_sender sender, std::string const& scene_id,
                         std::string const& time, std::string const& director, std::string const& target,
                         std::string const& direction) {
    std::string const channel = "SCENE*" + scene_id + "*STAGE*DIRECTOR*" + director + "*CHANNEL*$enable_channels";
    sender << channel << " ADD_KEYFRAME_AT_TIME " << time;
    std::string const key = sender.send_buffered().get(yield);
    std::string const key_path = channel + "*KEY*" + key;
    sender << key_path << "*DIRECTION SET " << direction;
    sender.send_buffered();
    sender << key_path << "*VALUE SET THIS_SCENE*STAGE*DIRECTOR*" << target << " START";
    sender.send_buffered();
    sender.check_answers(yield);
}

std::string build_transition_scene(coro::yield_context yield, plexo_video_settings_impl const& settings,
                                   command_sender& sender) {
    sender << "SCENE NEW";
    std::string const answer = sender.send_buffered().get(yield);
    // The shape of the answer is tested before the first six characters, the length of "SCENE*",
    // are cut off: "SCENE*1234" leaves the id 1234. The helpers above take this bare id and add
    // the prefix themselves.
    if (!is_scene_path(answer))
        throw plexo_exception("Could not create dissolve scene, got result: \"" + answer + "\"");
    std::string const id = answer.substr(6);
    std::string const scene = "SCENE*" + id;
    std::int32_t const a = settings.clip_channel();
    std::int32_t const b = settings.alternate_clip_channel();
    std::string const sa = std::to_string(a), sb = std::to_string(b);

    // Sends each tail as a command on the scene without waiting for its answer. The check_answers
    // call at the end of the function covers this sender.
    auto send_all = [&](std::vector<std::string> const& tails) {
        for (auto const& tail : tails) {
            sender << scene << tail;
            sender.send_buffered();
        }
    };
    std::vector<coro::future<void>> parts;
    auto animation = [&](std::int32_t channel, char const* property, char const* director, char const* v0,
                         char const* v1, char const* t) {
        // The coroutine can outlive this helper's call, so it takes its own copy of the sender.
        // The text arguments are captured as pointers only and must therefore be literals or
        // otherwise outlive the coroutine.
        parts.push_back(coro::spawn(yield, [=, copy = sender](coro::yield_context y) {
            add_clip_animation(y, copy, id, channel, property, director, v0, v1, t);
        }));
    };
    auto action = [&](char const* time, char const* director, char const* target, char const* direction) {
        parts.push_back(coro::spawn(yield, [=, copy = sender](coro::yield_context y) {
            add_action_keyframe(y, copy, id, time, director, target, direction);
        }));
    };

    // Both channels start at POS_X 100 and come to 0 only through their enable directors. The
    // transition director is added in this batch because the animations that follow name it.
    send_all({"*BACKGROUND*ALPHA SET FULLSCREEN", "*VIDEO*CLIPIN*" + sa + "*TARGET SET DVE",
              "*VIDEO*CLIPIN*" + sb + "*TARGET SET DVE", "*VIDEO*CLIPIN*" + sa + "*AUTORUN SET 0",
              "*VIDEO*CLIPIN*" + sb + "*AUTORUN SET 0", "*VIDEO*CLIPIN*" + sa + "*POS_X SET 100",
              "*VIDEO*CLIPIN*" + sb + "*POS_X SET 100", "*STAGE ADD transition"});
    // The two channels run in opposite directions over the same second. At time 0 b has alpha and
    // volume 100 and a has 0; at time 1 this is swapped.
    animation(b, "ALPHA", "transition", "100.", "0.", "1");
    animation(a, "ALPHA", "transition", "0.", "100.", "1");
    animation(b, "AUDIO_VOLUME", "transition", "100.", "0.", "1");
    animation(a, "AUDIO_VOLUME", "transition", "0.", "100.", "1");
    send_all({"*STAGE ADD enable_channel1", "*STAGE ADD enable_channel2",
              "*STAGE*DIRECTOR*enable_channel1*EVENT ADD 0.02", "*STAGE*DIRECTOR*enable_channel2*EVENT ADD 0.02"});
    // Two keyframes with the same value pin the position, so running the director puts the channel
    // at 0, and disable_channels puts both back at 100 in the same way.
    animation(a, "POS_X", "enable_channel1", "0", "0", "0.02");
    animation(b, "POS_X", "enable_channel2", "0", "0", "0.02");
    send_all({"*STAGE ADD disable_channels", "*STAGE*DIRECTOR*disable_channels*EVENT ADD 0.02"});
    animation(a, "POS_X", "disable_channels", "100", "100", "0.02");
    animation(b, "POS_X", "disable_channels", "100", "100", "0.02");
    send_all({"*STAGE*DIRECTOR*transition*ACTION ADD enable_channels"});
    // Each direction brings in the channel it fades to shortly after its start: going forwards, a
    // is enabled at 0.10; going in reverse from 1, b is enabled at 0.90.
    action("0.10", "transition", "enable_channel1", "NORMAL");
    action("0.90", "transition", "enable_channel2", "REVERSE");
    std::string const script = make_transition_script(a, b);
    send_all({"*SCRIPT*PLUGIN*SOURCE_CODE SET " + script});

    // Every animation and action keyframe has to be finished before the script is compiled and the
    // scene handed out.
    for (auto& part : parts)
        part.get(yield);

    send_all({"*SCRIPT*PLUGIN COMPILE"});
    sender << scene << "*SCRIPT*PLUGIN*COMPILE_STATUS GET";
    std::string const status = sender.send_buffered().get(yield);
    // Only this exact text counts as success. The exception carries the full script as well as the
    // status, so that a compile error can be matched to its source.
    if (status != "1 {OK}") {
        std::string const separator = "\n-----------------\n";
        throw plexo_exception("Could not compile scene script: " + separator + script + separator +
                              "Compilation status: " + status);
    }
    sender.check_answers(yield);
    return scene;
}

// Unlike the transition builder, this one returns the engine's answer unchanged as the scene path
// and rejects only an empty one.
std::string build_clip_scene(coro::yield_context yield, plexo_video_settings_impl const& settings,
                             command_sender& sender) {
    sender << "SCENE NEW";
    std::string const scene = sender.send_buffered().get(yield);
    if (scene.empty())
        throw plexo_exception("Could not create scene. Scene id was empty.");
    std::string const c = std::to_string(settings.clip_channel());
    auto const& connection = sender.connection();
    // The marker is made from the local address and port of this sender's connection, so it
    // differs between connections that use different local ports.
    std::string const marker = owner_marker_text(connection->local_address(), connection->local_port());
    sender << scene << "*VIDEO*CLIPIN*" << c << "*TARGET SET DVE";
    sender.send_buffered();
    sender << scene << "*VIDEO*CLIPIN*" << c << "*AUTORUN SET 0";
    sender.send_buffered();
    sender << "SCENE INC_REFERENCE_COUNT " << scene;
    sender.send_buffered();
    sender << scene << "*INFOTEXT SET " << marker;
    sender.send_buffered();
    return scene;
}

} // namespace tollary::plugin::plexo_video_util
