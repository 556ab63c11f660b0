/*
 * Checks run_action(), which picks logic by the kind of state on a layer and by the command, and
 * schedules it for each engine there. Every command leads to a varprobe entry, whose "seen"
 * attribute gains one group of variables for each run, in the order of the runs. A test first
 * fills a layer with a take, then calls act() and compares the error text, the variables seen and
 * the state the layer has afterwards.
 */
#include "lanewatch_fixture.hpp"

#include "lanewatch_core/channels.hpp"

namespace {

using namespace lanewatch_test;

// The probes print the variables in this order, so changing it changes each expected text below.
std::string const probes = "plexo,video,plexo_layer,use_all_directors,profile,background,tl_layer";

// The path is state, then command, then the logic to run. Only graphic_state has a "flash".
std::string const state_actions =
    R"(<entry name="state_actions">)"
    R"(<entry name="graphic_state"><entry name="out"><varprobe name="gout" vars=")" + probes + R"("/></entry>)"
    R"(<entry name="flash"><varprobe name="gflash" vars=")" + probes + R"("/></entry></entry>)"
    R"(<entry name="video_state"><entry name="out"><varprobe name="vout" vars=")" + probes + R"("/></entry></entry>)"
    R"(<entry name="tl_state"><entry name="out"><varprobe name="tout" vars=")" + probes + R"("/></entry></entry>)"
    R"(</entry>)";

struct state_action_test : lanewatch_fixture {
    state_action_test() : lanewatch_fixture(document(), {"lanewatch", "varprobe"}) { host.insert("/logic", state_actions); }

    // The action's error text, "" when it succeeded.
    std::string act(std::string const& command, std::string const& channel, int layer,
                    std::vector<std::string> const& tl = {}, std::string const& profile = "/profiles/P") {
        // Only action_error becomes a text; another exception leaves act() and fails the test.
        std::string error = host.with_document([&](trevo::node root) -> std::string {
            auto handler = fetch_action_handler(root->get_document(), "lanewatch");
            if (!handler) return "no handler";
            try {
                handler->run_action(command, profile, channel, layer, tl);
            } catch (action_error const& e) {
                return e.what();
            }
            return "";
        });
        // Runs after a failure as well, so logic scheduled before the error still shows in seen().
        pass();
        return error;
    }
    std::string seen(std::string const& probe) { return host.attribute("/logic/state_actions/" + probe, "seen"); }
};

TEST_F(state_action_test, failures_are_thrown_with_their_texts) {
    // Nothing has been taken yet, so this profile is looked up before any state matters.
    EXPECT_EQ(act("out", "A", 1, {}, "/profiles/none"), "Profile not found");
    command("take", "/elements/g", "A");
    pass();
    EXPECT_EQ(act("out", "Z", 1), "Channel not found");
    EXPECT_EQ(act("nothing", "A", 1), "No action available: graphic_state does not have command: nothing");
    // The logic is taken away from the inside out, first the state's entry and then state_actions
    // itself, and each step has a text of its own.
    host.with_document([&](trevo::node root) {
        auto logic = trevo::treeutil::get_entry(root, "/logic/state_actions");
        logic->remove_child(trevo::node(logic->child("graphic_state")));
    });
    EXPECT_EQ(act("out", "A", 1), "No action available: graphic_state has no logic");
    host.with_document([&](trevo::node root) {
        auto logic = trevo::treeutil::get_entry(root, "/logic");
        logic->remove_child(trevo::node(logic->child("state_actions")));
    });
    EXPECT_EQ(act("out", "A", 1), "No action available: logic not present");
    // The profile is checked before the logic: with both missing, the profile is the one reported.
    EXPECT_EQ(act("out", "A", 1, {}, "/profiles/none"), "Profile not found");
    // None of the failed actions touched the layer.
    EXPECT_EQ(layer("A", 1), g1());
}

TEST_F(state_action_test, out_on_a_graphic_empties_engine_and_channel) {
    command("take", "/elements/g", "A");
    pass();
    EXPECT_EQ(act("out", "A", 1), "");
    EXPECT_EQ(seen("graphic_state/out/gout"),
              "{plexo=r1,video=,plexo_layer=MAIN,use_all_directors=yes,profile=/profiles/P,background=,tl_layer=}");
    EXPECT_EQ(layer("A", 1), "empty");
    // The engine layer is empty now: nothing to do, no failure.
    EXPECT_EQ(act("out", "A", 1), "");
    EXPECT_TRUE(host.log_contains("No action for empty_state\n"));
    // Still "1" after the second out, which scheduled nothing.
    EXPECT_EQ(host.attribute("/logic/state_actions/graphic_state/out/gout", "pre"), "1");
    // No engine on the layer asked for: the channel layer becomes empty.
    EXPECT_EQ(layer("A", 2), "unknown");
    // The channel has no engine on layer 2, so no logic runs, and still the unknown state is
    // replaced by empty.
    EXPECT_EQ(act("out", "A", 2), "");
    EXPECT_EQ(layer("A", 2), "empty");
}

TEST_F(state_action_test, each_engine_of_the_layer_gets_its_logic) {
    command("take", "/elements/noflag", "two");
    pass();
    // Channel "two" runs on r1 and r2; each gets a run of its own that differs only in the plexo
    // variable.
    EXPECT_EQ(act("flash", "two", 1), "");
    EXPECT_EQ(seen("graphic_state/flash/gflash"),
              "{plexo=r1,video=,plexo_layer=MAIN,use_all_directors=no,profile=/profiles/P,background=,tl_layer=}"
              "{plexo=r2,video=,plexo_layer=MAIN,use_all_directors=no,profile=/profiles/P,background=,tl_layer=}");
    // The flash logic does not change the graphic, so the layer reads as before.
    EXPECT_EQ(layer("two", 1), "graphic /elements/noflag [S3,S3]");
}

TEST_F(state_action_test, transition_logic_layers) {
    // The two takes put L2 and L1 on the same engine layer, where they run side by side.
    command("take", "/elements/t2", "A");
    pass();
    command("take", "/elements/t1", "A");
    pass();
    // A given name the engine does not run is still scheduled.
    EXPECT_EQ(act("out", "A", 1, {"L9", "L2"}), "");
    EXPECT_EQ(seen("tl_state/out/tout"),
              "{plexo=r1,video=,plexo_layer=MAIN,use_all_directors=,profile=,background=BG,tl_layer=L9}"
              "{plexo=r1,video=,plexo_layer=MAIN,use_all_directors=,profile=,background=BG,tl_layer=L2}");
    // L2 went out and L1 stayed; L9 was scheduled but had nothing to remove.
    EXPECT_EQ(layer("A", 1), "tl L1=on:/elements/t1");
    command("take", "/elements/t2", "A");
    pass();
    host.with_document([&](trevo::node root) {
        // The probe adds to what it has seen, so the two runs from above are cleared first.
        trevo::treeutil::get_entry(root, "/logic/state_actions/tl_state/out/tout")->set_attribute("seen", "");
    });
    // Without names, each transition logic layer the engine runs gets the logic, here L1 and then
    // L2.
    EXPECT_EQ(act("out", "A", 1), "");
    EXPECT_EQ(seen("tl_state/out/tout"),
              "{plexo=r1,video=,plexo_layer=MAIN,use_all_directors=,profile=,background=BG,tl_layer=L1}"
              "{plexo=r1,video=,plexo_layer=MAIN,use_all_directors=,profile=,background=BG,tl_layer=L2}");
    // Still a transition logic state, with no layers left in it, and not "empty".
    EXPECT_EQ(layer("A", 1), "tl");
}

TEST_F(state_action_test, the_video_server_layer_has_no_layer_name) {
    command("take", "/elements/v", "video");
    pass();
    // Layer 3 is the video server's: the probe gets the handler in video and no plexo_layer. Layer
    // 0 further down is an engine layer, so its clip comes with FRONT.
    EXPECT_EQ(act("out", "video", 3), "");
    // Two MVCP handlers: "mvattr" is one by its `plugin` child.
    EXPECT_EQ(seen("video_state/out/vout"),
              "{plexo=,video=mv,plexo_layer=,use_all_directors=,profile=,background=,tl_layer=}"
              "{plexo=,video=mvattr,plexo_layer=,use_all_directors=,profile=,background=,tl_layer=}");
    EXPECT_EQ(act("out", "video", 0), "");
    // The first two groups are left from the action on layer 3; only the last one is new.
    EXPECT_EQ(seen("video_state/out/vout"),
              "{plexo=,video=mv,plexo_layer=,use_all_directors=,profile=,background=,tl_layer=}"
              "{plexo=,video=mvattr,plexo_layer=,use_all_directors=,profile=,background=,tl_layer=}"
              "{plexo=,video=clips/c1,plexo_layer=FRONT,use_all_directors=,profile=,background=,tl_layer=}");
    // Layers 0 and 3 were emptied, while 1 and 2 were not asked for and stay unknown.
    EXPECT_EQ(layers("video"), "empty | unknown | unknown | empty");
}

TEST_F(state_action_test, an_unknown_engine_after_a_scheduled_one) {
    // r1 keeps its graphic; on r2 the update of two uses is unknown.
    command("take", "/elements/g", "pair");
    pass();
    command("update", "/elements/g", "pair");
    pass();
    int calls = 0;
    host.with_document([&](trevo::node root) {
        auto s = fetch_state(root->get_document(), "lanewatch");
        // Added after the take and the update, so it counts only what the action itself changes.
        add_change_callback(s->profiles.at("/profiles/P").channels.at("pair").middle.callbacks, [&] { ++calls; });
    });
    // The engines are handled in turn: r1 is already scheduled when r2 raises the error, and that
    // is not undone, as the next check shows.
    EXPECT_EQ(act("flash", "pair", 1), "No action available: unknown_state");
    EXPECT_EQ(seen("graphic_state/flash/gflash"),
              "{plexo=r1,video=,plexo_layer=MAIN,use_all_directors=yes,profile=/profiles/P,background=,tl_layer=}");
    // The error came before any change to the channel layer, so its watchers hear nothing.
    EXPECT_EQ(calls, 0);
}

} // namespace
