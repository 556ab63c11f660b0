#include "plexo_video_core/scenes.hpp"

#include <gtest/gtest.h>

#include <optional>

#include "engine_harness.hpp"
#include "fake_engine.hpp"
#include "locked_xml_document.hpp"
#include "plexo_engine/plexo_exception.hpp"

using namespace tollary;
using namespace tollary::plugin::plexo_video_util;

namespace {

// The script for clip channels 1 and 2, as the engine must receive it.
std::string const script_1_2 = R"(sub OnSharedMemoryVariableChanged(map as SharedMemory, key as String)
        if key = "qor_video_clip1" and map[key] = Scene.System.GetClipChannel(0).PlayMode_PLAY then
                dim d as Director
                d = Scene.Stage.FindDirector("transition")
                d.Reverse = False
                d.ContinueAnimation()
        elseif key = "qor_video_clip2" and map[key] = Scene.System.GetClipChannel(1).PlayMode_PLAY then
                dim d as Director
                d = Scene.Stage.FindDirector("transition")
                d.Reverse = True
                d.ContinueAnimation()
        end if
end sub
sub OnInit()
        Scene.Map.CreateKey("qor_video_clip1")
        Scene.System.GetClipChannel(0).SetRegisterChangedClipMode("qor_video_clip1")
        Scene.Map.CreateKey("qor_video_clip2")
        Scene.System.GetClipChannel(1).SetRegisterChangedClipMode("qor_video_clip2")
        Scene.Map.RegisterChangedCallback("qor_video_clip2")
        Scene.Map.RegisterChangedCallback("qor_video_clip1")
end sub
sub load(layer as String)
        if layer = "BACK" and not Scene.IsBacklayer() then
                Scene.Stage.FindDirector("disable_channels").StartAnimation()
                Scene.System.LoadBackScene(Scene.Location)
        elseif (layer = "MAIN" or layer = "MIDDLE") and not Scene.IsMainlayer() then
                Scene.Stage.FindDirector("disable_channels").StartAnimation()
                Scene.System.LoadMainScene(Scene.Location)
        elseif layer = "FRONT" and not Scene.IsFrontlayer() then
                Scene.Stage.FindDirector("disable_channels").StartAnimation()
                Scene.System.LoadFrontScene(Scene.Location)
        end if
end sub
sub jump_to(player as Integer)
        dim d as Director
        d = Scene.Stage.FindDirector("transition")
        if player = 1 then
               d.Show(1.)
               Scene.Stage.FindDirector("enable_channel1").StartAnimation()
        elseif player = 2 then
               d.Show(0.)
               Scene.Stage.FindDirector("enable_channel2").StartAnimation()
        end if
end sub
sub incoming_command(player as Integer, command as String)
        dim p as ClipChannel
        p = Scene.System.GetClipChannel(player - 1)
        if (command = "TAKE" or command = "CUE") and not p.PendingClipSupported then
               p.Stop()
               Scene.Map["qor_video_clip" & player] = p.PlayMode_NONE
        end if
end sub
sub set_duration(duration as Double)
end sub
sub set_rotation(rotation as Double)
end sub
)";

// An engine that builds scenes: animation channels "anim", keys "key",
// action keys "akey", empty VALUE SET answers.
std::string scene_rules(std::string const& scene_new, std::string const& compile_status,
                        std::string const& extra = "") {
    return R"([)" + extra + R"({"exact": "SCENE NEW", "answer": ")" + scene_new + R"("},
      {"regex": ".* CREATE_ANIMATION_CHANNEL .*", "answer": "anim"},
      {"regex": ".*\\*ANIMATION\\*anim ADD .*", "answer": "key"},
      {"regex": ".*\\*VALUE SET .*", "answer": ""},
      {"regex": ".* ADD_KEYFRAME_AT_TIME .*", "answer": "akey"},
      {"regex": ".*COMPILE_STATUS GET", "answer": ")" + compile_status + R"("}])";
}

struct fixture {
    explicit fixture(std::string const& rules) : engine(rules), harness(engine.port()) {}

    std::shared_ptr<plexo_video_settings_impl> settings() {
        return std::make_shared<plexo_video_settings_impl>(harness.serializer, doc.at("/scheduler/clips"),
                                                           harness.log.logger);
    }

    // Runs `build` in a coroutine; its result or the text of its plexo_exception.
    template <class Build>
    std::pair<std::string, std::string> run(Build build) {
        std::optional<std::pair<std::string, std::string>> out;
        auto s = settings();
        coro::spawn(harness.handler, [&, s](coro::yield_context yield) {
            auto sender = harness.sender();
            try {
                out.emplace(build(yield, *s, sender), "");
            } catch (plexo_engine::plexo_exception const& e) {
                out.emplace("", e.what());
            }
        });
        EXPECT_TRUE(harness.run_until([&] { return out.has_value(); }));
        return out.value_or(std::make_pair(std::string(), std::string("no result")));
    }

    plexo_test::fake_engine engine;
    plexo_test::engine_harness harness;
    trevo_test::test_document doc{"<entry><entry name='scheduler'><entry name='clips'/></entry></entry>"};
};

} // namespace

TEST(scenes, transition_script_for_channels_1_and_2) {
    std::string const s = make_transition_script(1, 2);
    EXPECT_EQ(s, script_1_2);
    EXPECT_EQ(std::count(s.begin(), s.end(), '\n'), 56);
    std::string const other = make_transition_script(3, 7);
    EXPECT_NE(other.find("key = \"qor_video_clip3\" and map[key] = Scene.System.GetClipChannel(2).PlayMode_PLAY"),
              std::string::npos);
    EXPECT_NE(other.find("if player = 3 then\n"), std::string::npos);
    EXPECT_NE(other.find("elseif player = 7 then\n"), std::string::npos);
}

TEST(scenes, transition_scene_commands_in_order) {
    fixture f(scene_rules("SCENE*#7", "1 {OK}"));
    auto const [scene, error] = f.run([](auto y, auto& s, auto& sender) { return build_transition_scene(y, s, sender); });
    EXPECT_EQ(error, "");
    EXPECT_EQ(scene, "SCENE*#7");
    auto const commands = f.engine.commands();
    std::string const p = "SCENE*#7";
    std::vector<std::string> const head = {
        "SCENE NEW",
        p + "*BACKGROUND*ALPHA SET FULLSCREEN",
        p + "*VIDEO*CLIPIN*1*TARGET SET DVE",
        p + "*VIDEO*CLIPIN*2*TARGET SET DVE",
        p + "*VIDEO*CLIPIN*1*AUTORUN SET 0",
        p + "*VIDEO*CLIPIN*2*AUTORUN SET 0",
        p + "*VIDEO*CLIPIN*1*POS_X SET 100",
        p + "*VIDEO*CLIPIN*2*POS_X SET 100",
        p + "*STAGE ADD transition",
        p + "*STAGE ADD enable_channel1",
        p + "*STAGE ADD enable_channel2",
        p + "*STAGE*DIRECTOR*enable_channel1*EVENT ADD 0.02",
        p + "*STAGE*DIRECTOR*enable_channel2*EVENT ADD 0.02",
        p + "*STAGE ADD disable_channels",
        p + "*STAGE*DIRECTOR*disable_channels*EVENT ADD 0.02",
        p + "*STAGE*DIRECTOR*transition*ACTION ADD enable_channels",
        p + "*SCRIPT*PLUGIN*SOURCE_CODE SET " + script_1_2,
        // The first command of each sub-coroutine, in start order.
        p + "*VIDEO*CLIPIN*2 CREATE_ANIMATION_CHANNEL ALPHA transition",
        p + "*VIDEO*CLIPIN*1 CREATE_ANIMATION_CHANNEL ALPHA transition",
        p + "*VIDEO*CLIPIN*2 CREATE_ANIMATION_CHANNEL AUDIO_VOLUME transition",
        p + "*VIDEO*CLIPIN*1 CREATE_ANIMATION_CHANNEL AUDIO_VOLUME transition",
        p + "*VIDEO*CLIPIN*1 CREATE_ANIMATION_CHANNEL POS_X enable_channel1",
        p + "*VIDEO*CLIPIN*2 CREATE_ANIMATION_CHANNEL POS_X enable_channel2",
        p + "*VIDEO*CLIPIN*1 CREATE_ANIMATION_CHANNEL POS_X disable_channels",
        p + "*VIDEO*CLIPIN*2 CREATE_ANIMATION_CHANNEL POS_X disable_channels",
        p + "*STAGE*DIRECTOR*transition*CHANNEL*$enable_channels ADD_KEYFRAME_AT_TIME 0.10",
        p + "*STAGE*DIRECTOR*transition*CHANNEL*$enable_channels ADD_KEYFRAME_AT_TIME 0.90",
    };
    ASSERT_EQ(commands.size(), head.size() + 32 + 4 + 2);
    EXPECT_EQ(std::vector<std::string>(commands.begin(), commands.begin() + head.size()), head);
    auto count = [&](std::string const& c) { return std::count(commands.begin(), commands.end(), c); };
    // Keyframes of the channels with their values.
    EXPECT_EQ(count(p + "*VIDEO*CLIPIN*2*ANIMATION*anim ADD 0"), 4);
    EXPECT_EQ(count(p + "*VIDEO*CLIPIN*2*ANIMATION*anim ADD 1"), 2);
    EXPECT_EQ(count(p + "*VIDEO*CLIPIN*1*ANIMATION*anim ADD 0.02"), 2);
    EXPECT_EQ(count(p + "*VIDEO*CLIPIN*1*ANIMATION*anim*KEY*key*VALUE SET 100."), 2);
    EXPECT_EQ(count(p + "*VIDEO*CLIPIN*2*ANIMATION*anim*KEY*key*VALUE SET 100"), 2);
    std::string const key = p + "*STAGE*DIRECTOR*transition*CHANNEL*$enable_channels*KEY*akey";
    EXPECT_EQ(count(key + "*DIRECTION SET NORMAL"), 1);
    EXPECT_EQ(count(key + "*DIRECTION SET REVERSE"), 1);
    EXPECT_EQ(count(key + "*VALUE SET THIS_SCENE*STAGE*DIRECTOR*enable_channel1 START"), 1);
    EXPECT_EQ(count(key + "*VALUE SET THIS_SCENE*STAGE*DIRECTOR*enable_channel2 START"), 1);
    EXPECT_EQ(commands[commands.size() - 2], p + "*SCRIPT*PLUGIN COMPILE");
    EXPECT_EQ(commands.back(), p + "*SCRIPT*PLUGIN*COMPILE_STATUS GET");
}

TEST(scenes, transition_scene_failures) {
    struct row {
        std::string scene_new;
        std::string compile;
        std::string extra;
        std::string error;
    };
    std::string const compile_text = "Could not compile scene script: \n-----------------\n" + script_1_2 +
                                     "\n-----------------\nCompilation status: ";
    for (auto const& r : std::vector<row>{
             {"SCENE*#7 ", "1 {OK}", "", "Could not create dissolve scene, got result: \"SCENE*#7 \""},
             {" SCENE*#7", "1 {OK}", "", "Could not create dissolve scene, got result: \" SCENE*#7\""},
             {"SCENE*#", "1 {OK}", "", "Could not create dissolve scene, got result: \"SCENE*#\""},
             {"SCENE*#7", "1 {OK} ", "", compile_text + "1 {OK} "},
             {"SCENE*#7", "0 {OK}", "", compile_text + "0 {OK}"},
             // Any answer to a keyframe value, even a blank.
             {"SCENE*#7", "1 {OK}", R"({"regex": ".*CLIPIN\\*2\\*ANIMATION\\*anim\\*KEY\\*key\\*VALUE SET 0\\.", "answer": " "},)",
              "Could not create keyframe for animation"},
             // An error to the builder's own command shows only after the compile.
             {"SCENE*#7", "1 {OK}", R"({"exact": "SCENE*#7*STAGE ADD transition", "answer": "ERROR no stage"},)",
              " no stage"},
         }) {
        SCOPED_TRACE(r.scene_new + "|" + r.compile + "|" + r.extra);
        fixture f(scene_rules(r.scene_new, r.compile, r.extra));
        auto const [scene, error] =
            f.run([](auto y, auto& s, auto& sender) { return build_transition_scene(y, s, sender); });
        EXPECT_EQ(error, r.error);
        if (r.error == " no stage") {
            EXPECT_EQ(f.engine.commands().back(), "SCENE*#7*SCRIPT*PLUGIN*COMPILE_STATUS GET");
        }
    }
}

TEST(scenes, clip_scene_and_its_marker) {
    fixture f(R"([{"exact": "SCENE NEW", "answer": "SCENE*#3"}])");
    auto const [scene, error] = f.run([](auto y, auto& s, auto& sender) { return build_clip_scene(y, s, sender); });
    EXPECT_EQ(error, "");
    EXPECT_EQ(scene, "SCENE*#3");
    ASSERT_TRUE(f.harness.run_until([&] { return f.engine.commands().size() == 5; }));
    EXPECT_EQ(f.engine.commands(),
              (std::vector<std::string>{"SCENE NEW", "SCENE*#3*VIDEO*CLIPIN*1*TARGET SET DVE",
                                        "SCENE*#3*VIDEO*CLIPIN*1*AUTORUN SET 0", "SCENE INC_REFERENCE_COUNT SCENE*#3",
                                        "SCENE*#3*INFOTEXT SET USED BY TOLLARY 127.0.0.1 " +
                                            std::to_string(f.harness.connection->local_port())}));
}

TEST(scenes, clip_scene_with_an_empty_id) {
    fixture f(R"([{"exact": "SCENE NEW", "answer": ""}])");
    auto const [scene, error] = f.run([](auto y, auto& s, auto& sender) { return build_clip_scene(y, s, sender); });
    EXPECT_EQ(error, "Could not create scene. Scene id was empty.");
    EXPECT_EQ(f.engine.commands(), std::vector<std::string>{"SCENE NEW"});
}
