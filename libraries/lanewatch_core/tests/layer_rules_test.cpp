/*
 * Checks the rules by which layer contents are combined, replaced and taken away. apply_layer
 * stacks the results of elements onto one target, merge_engine_layer folds several engines into
 * one channel layer, and replace_layer, take_out_layer and update_layer carry out commands on an
 * engine's layer. Tables build their inputs through small factories and compare the result as the
 * text that describe returns. Notifications are checked as strictly as content: exchanging the
 * content calls the watcher, while editing transition logic layers or joining graphics in place
 * stays silent.
 */
#include "lanewatch_core/commands.hpp"
#include "lanewatch_core/merge.hpp"
#include "test_support.hpp"

#include "tree_test_support.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace {

using namespace lanewatch_test;
using trevo_test::tree;
namespace trevo = tollary::trevo;

// --- composition of element content ----------------------------------------------

struct apply_case {
    char const* name;
    // Factories, so that each application starts from a newly built state.
    std::vector<std::function<plexo_state()>> elements;
    std::string expected;
    int callbacks; // calls of one re-registering watcher over all the applications
};

// The first element replaces the empty target and costs one call; a second video or a mix of kinds
// replaces the content again, hence two. Joining the uses of graphics, or the layers of one scene,
// happens in place and adds none. On an unknown target, transition logic with a layer still adds a
// call, which makes three in the mixed row, while transition logic without layers adds none.
TEST(layer_composition, applying_worked_out_layers_in_turn) {
    // The inner lambda holds its own copy of the arguments, because it runs in the loop, long
    // after this call has returned.
    auto v = [](std::string id) { return [id] { return worked_out(video(id)); }; };
    auto g = [](std::vector<std::string> s, std::string id) { return [s, id] { return worked_out(graphic(s, id)); }; };
    // The scene is passed twice: once for the entries of the layers and once as the scene of the
    // state itself.
    auto tl = [](std::vector<std::pair<std::string, std::string>> l, std::string scene) {
        return [l, scene] { return worked_out(transition_logic(l, scene), scene); };
    };
    auto unknown = [] { return worked_out(unknown_state{}); };
    auto empty = [] { return worked_out(empty_state{}); };
    std::vector<apply_case> const cases = {
        {"two videos: the second", {v("v1"), v("v2")}, "video v2", 2},
        {"video then graphic", {v("v1"), g({"S1"}, "g1")}, "unknown", 2},
        {"graphic then video", {g({"S1"}, "g1"), v("v1")}, "unknown", 2},
        {"mix stays unknown", {v("v1"), g({"S1"}, "g1"), tl({{"A", "on"}}, "S")}, "unknown", 3},
        {"two graphics join their uses", {g({"S1"}, "g1"), g({"S2", "S3"}, "g2")}, "graphic g1 [S1,S2,S3]", 1},
        {"transition logic, same scene", {tl({{"A", "on"}}, "S"), tl({{"B", "off"}}, "S")}, "tl A=on[S] B=off[S]", 1},
        {"same layer: the later wins", {tl({{"A", "on"}}, "S"), tl({{"A", "off"}}, "S")}, "tl A=off[S]", 1},
        // The layer set on unknown notifies once more.
        {"two scenes", {tl({{"A", "on"}}, "S"), tl({{"B", "on"}}, "T")}, "unknown", 3},
        {"empty applies nothing", {empty}, "empty", 0},
        {"unknown", {unknown}, "unknown", 1},
        {"unknown then transition logic: no call", {unknown, tl({}, "S")}, "unknown", 1},
        {"unknown then video: called again", {unknown, v("v1")}, "unknown", 2},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        plexo_state target;
        watcher w{&target.state};
        // The watcher registers itself again from its own call, so the count covers later changes
        // too and not just the first.
        w.again = true;
        w.arm();
        for (auto const& make : c.elements) {
            plexo_state e = make();
            apply_layer(target, e);
        }
        EXPECT_EQ(describe(target), c.expected);
        EXPECT_EQ(static_cast<int>(w.seen.size()), c.callbacks);
    }
}

// When content is accepted, the handler node and the all-directors flag come from the later
// element. The flag is set on the first graphic only and ends up false, so flags are replaced and
// not joined, although the uses of the two graphics are.
TEST(layer_composition, node_and_flag_follow_the_rules) {
    tree t;
    trevo::node first = t.element("first", t.root), second = t.element("second", t.root);
    plexo_state target;
    plexo_state a = worked_out(graphic({"S1"}, "g1"), "", first);
    a.use_all_directors = true;
    plexo_state b = worked_out(graphic({"S2"}, "g2"), "", second);
    // Callbacks see the fields as they were before the set.
    bool handler_seen = true;
    // The flag starts as true, so the check after the first application also fails if the callback
    // is never called.
    add_change_callback(target.state.callbacks, [&] { handler_seen = static_cast<bool>(target.handler); });
    apply_layer(target, a);
    EXPECT_FALSE(handler_seen);
    apply_layer(target, b);
    EXPECT_EQ(target.handler, second);
    EXPECT_FALSE(target.use_all_directors);

    plexo_state vt;
    plexo_state v1 = worked_out(video("v1"), "", first), v2 = worked_out(video("v2"), "", second);
    apply_layer(vt, v1);
    apply_layer(vt, v2);
    EXPECT_EQ(vt.handler, second);

    // An unknown result leaves the node as it was.
    plexo_state g2 = worked_out(graphic({"S"}), "", first);
    apply_layer(vt, g2);
    EXPECT_EQ(describe(vt), "unknown");
    EXPECT_EQ(vt.handler, second);
}

// A single layer can only be set on content that already is transition logic; on the empty state p
// the same call gives unknown.
TEST(layer_composition, transition_logic_edits) {
    plexo_state p;
    set_transition_logic_layer(p, "A", "on", graphic({"S"}));
    EXPECT_EQ(describe(p), "unknown");

    plexo_state q;
    begin_transition_logic(q, {}, "bg");
    EXPECT_EQ(q.scene, "bg");
    // The counter is added once q already holds transition logic. Beginning again with the same
    // scene, setting, removing and clearing then all work on the existing map, so it stays at
    // zero. Clearing leaves an empty map with its scene, not an empty layer.
    int calls = 0;
    add_change_callback(q.state.callbacks, [&] { ++calls; });
    begin_transition_logic(q, {}, "bg");
    set_transition_logic_layer(q, "A", "on", graphic({"S"}));
    set_transition_logic_layer(q, "B", "on", graphic({"S"}));
    remove_transition_logic_layer(q.state, "absent");
    remove_transition_logic_layer(q.state, "A");
    EXPECT_EQ(describe(q), "tl B=on[S]");
    clear_transition_logic_layers(q.state);
    EXPECT_EQ(describe(q), "tl");
    EXPECT_EQ(q.scene, "bg");
    EXPECT_EQ(calls, 0);

    // On other kinds of content, removing and clearing do nothing, so a caller need not check the
    // kind first.
    layer_state v{{}, video("v")};
    remove_transition_logic_layer(v, "A");
    clear_transition_logic_layers(v);
    EXPECT_EQ(describe(v), "video v");
}

// --- merging the engines of one channel layer -----------------------------------------

struct merge_case {
    char const* name;
    std::vector<std::function<layer_content()>> engines;
    std::string expected;
    // The number of log lines expected. A conflict is logged when it turns the channel unknown;
    // engines merged after that add nothing.
    int conflicts;
};

// With v1, g1, v2 the channel takes v1, becomes unknown at g1 with one log line, and ignores v2.
// Two different videos are no conflict here and the first one stays, whereas apply_layer lets the
// second win. Transition logic must agree in layer names and states, and an empty map matches only
// another empty map. When it does agree the uses are added up, so one scene on two engines reads
// [S,S].
TEST(engine_merge, engines_of_one_channel_layer) {
    auto v = [](std::string id) { return [id] { return layer_content(video(id)); }; };
    auto g = [](std::vector<std::string> s, std::string id) { return [s, id] { return layer_content(graphic(s, id)); }; };
    auto tl = [](std::vector<std::pair<std::string, std::string>> l) {
        return [l] { return layer_content(transition_logic(l)); };
    };
    auto unknown = [] { return layer_content(unknown_state{}); };
    auto empty = [] { return layer_content(empty_state{}); };
    std::vector<merge_case> const cases = {
        {"same video twice", {v("v1"), v("v1")}, "video v1", 0},
        {"different videos: the first", {v("v1"), v("v2")}, "video v1", 0},
        {"empty then graphic", {empty, g({"S1"}, "g1")}, "graphic g1 [S1]", 0},
        {"graphic then empty", {g({"S1"}, "g1"), empty}, "graphic g1 [S1]", 0},
        {"video and graphic", {v("v1"), g({"S1"}, "g1")}, "unknown", 1},
        {"a third engine logs nothing more", {v("v1"), g({"S1"}, "g1"), v("v2")}, "unknown", 1},
        {"unknown first", {unknown, v("v1")}, "unknown", 0},
        {"unknown second", {v("v1"), unknown}, "unknown", 1},
        {"matching transition logic", {tl({{"A", "on"}, {"B", "off"}}), tl({{"A", "on"}, {"B", "off"}})},
         "tl A=on[S,S] B=off[S,S]", 0},
        {"another state", {tl({{"A", "on"}, {"B", "off"}}), tl({{"A", "on"}, {"B", "on"}})}, "unknown", 1},
        {"a third layer", {tl({{"A", "on"}, {"B", "off"}}), tl({{"A", "on"}, {"B", "off"}, {"C", "on"}})}, "unknown", 1},
        {"a missing layer", {tl({{"A", "on"}, {"B", "off"}}), tl({{"A", "on"}})}, "unknown", 1},
        {"empty maps", {tl({}), tl({})}, "tl", 0},
        {"empty map against layers", {tl({}), tl({{"A", "on"}})}, "unknown", 1},
        {"two graphics", {g({"S1"}, "g1"), g({"S2"}, "g2")}, "graphic g1 [S1,S2]", 0},
        {"all empty", {empty, empty}, "empty", 0},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        recording_logger log;
        // The channel starts out empty, so the first engine's content is taken as it is.
        layer_state channel{{}, empty_state{}};
        for (auto const& make : c.engines) {
            layer_state engine{{}, make()};
            // Merging a copy puts copy_layer_state through the same rows: content lost in copying
            // would show up in the description.
            layer_state copy = copy_layer_state(engine);
            merge_engine_layer(*log.logger, channel, copy);
        }
        EXPECT_EQ(describe(channel), c.expected);
        auto const lines = log.lines(20);
        EXPECT_EQ(static_cast<int>(lines.size()), c.conflicts);
        // Any other log output fails the row as well, through the line count or through this
        // comparison.
        for (auto const& l : lines) EXPECT_EQ(l, "Conflicting state for several engines of the same channel\n");
    }
}

TEST(engine_merge, keeping_calls_nothing_and_taking_calls_once) {
    recording_logger log;
    layer_state channel{{}, empty_state{}};
    watcher w{&channel};
    w.again = true;
    w.arm();
    layer_state e1{{}, empty_state{}}, e2{{}, graphic({"S1"})}, e3{{}, graphic({"S2"})};
    merge_engine_layer(*log.logger, channel, e1); // C := P, also for an empty P
    merge_engine_layer(*log.logger, channel, e2);
    merge_engine_layer(*log.logger, channel, e3); // in place
    // Three merges give two calls. Taking the empty engine notifies although the content stays
    // empty, taking the first graphic notifies again, and the second graphic only joins its use to
    // the content already there.
    EXPECT_EQ(w.seen, (std::vector<std::string>{"empty", "graphic g [S1]"}));
}

// --- command effects on engine layers ------------------------------------------------------

enum class command { take, out, update };

// In the row names E is the engine's layer, built by engine and changed by the command; element
// builds the content the command brings.
struct command_case {
    char const* name;
    command kind;
    std::function<plexo_state()> engine;
    std::function<plexo_state()> element;
    std::string expected;
    // For take and out this is false when E keeps transition logic layers that the element does
    // not name. Update rows leave it at true.
    bool result;
    std::vector<std::string> seen; // what a re-registering watcher saw
    // No row overrides the default, so a row that starts in scene T also checks that the command
    // moved E to S.
    std::string scene = "S";       // E's scene afterwards
};

TEST(command_effects, take_out_and_update) {
    auto v = [](std::string id) { return [id] { return worked_out(video(id)); }; };
    auto g = [](std::vector<std::string> s, std::string id) { return [s, id] { return worked_out(graphic(s, id)); }; };
    auto tl = [](std::vector<std::pair<std::string, std::string>> l, std::string scene) {
        return [l, scene] { return worked_out(transition_logic(l, scene), scene); };
    };
    auto unknown = [] { return worked_out(unknown_state{}); };
    auto empty = [] { return worked_out(empty_state{}); };
    using c = command;
    std::vector<command_case> const cases = {
        {"take video over graphic", c::take, g({"S1"}, "g1"), v("v1"), "video v1", true, {"empty", "video v1"}},
        {"take graphic over graphic", c::take, g({"S1"}, "g1"), g({"S2"}, "g2"), "graphic g2 [S2]", true,
         {"empty", "graphic g2 [S2]"}},
        {"take unknown", c::take, v("v1"), unknown, "unknown", true, {"unknown"}},
        {"take empty", c::take, v("v1"), empty, "empty", true, {"empty"}},
        {"take tl, same scene, E has more", c::take, tl({{"B", "x"}, {"C", "x"}}, "S"), tl({{"A", "on"}, {"B", "on"}}, "S"),
         "tl A=on[S] B=on[S] C=x[S]", false, {}},
        {"take tl, same scene, E has fewer", c::take, tl({{"A", "x"}}, "S"), tl({{"A", "on"}, {"B", "on"}}, "S"),
         "tl A=on[S] B=on[S]", true, {}},
        {"take tl, other scene", c::take, tl({{"B", "x"}}, "T"), tl({{"A", "on"}}, "S"), "tl A=on[S]", true,
         {"empty", "tl"}},
        {"take tl over video", c::take, v("v1"), tl({{"A", "on"}}, "S"), "tl A=on[S]", true, {"empty", "tl"}},
        {"out video over another video", c::out, v("v1"), v("v2"), "empty", true, {"empty"}},
        {"out video over graphic", c::out, g({"S1"}, "g1"), v("v2"), "empty", true, {"empty"}},
        {"out empty", c::out, v("v1"), empty, "video v1", true, {}},
        {"out tl, E keeps B", c::out, tl({{"A", "x"}, {"B", "x"}}, "S"), tl({{"A", "on"}, {"Z", "on"}}, "S"), "tl B=x[S]",
         false, {}},
        {"out tl, E left empty", c::out, tl({{"A", "x"}}, "S"), tl({{"A", "on"}}, "S"), "tl", true, {}},
        {"out tl, other scene", c::out, tl({{"A", "x"}}, "T"), tl({{"A", "on"}}, "S"), "tl", true, {"empty", "tl"}},
        {"out tl over graphic", c::out, g({"S1"}, "g1"), tl({{"A", "on"}}, "S"), "graphic g1 [S1]", true, {}},
        {"update graphic, same scene", c::update, g({"S1"}, "g1"), g({"S1"}, "g2"), "graphic g2 [S1]", true,
         {"empty", "graphic g2 [S1]"}},
        {"update graphic, other scene", c::update, g({"S1"}, "g1"), g({"S2"}, "g2"), "unknown", true, {"unknown"}},
        {"update graphic with two uses", c::update, g({"S1"}, "g1"), g({"S1", "S2"}, "g2"), "unknown", true,
         {"unknown"}},
        {"update graphic over video", c::update, v("v1"), g({"S1"}, "g2"), "unknown", true, {"unknown"}},
        {"update video", c::update, v("v1"), v("v2"), "video v1", true, {}},
        {"update unknown", c::update, v("v1"), unknown, "video v1", true, {}},
        {"update tl on empty", c::update, empty, tl({{"A", "on"}}, "S"), "tl", true, {"tl"}},
        {"update tl, same scene", c::update, tl({{"A", "x"}, {"B", "x"}}, "S"), tl({{"A", "on"}, {"C", "on"}}, "S"),
         "tl A=on[S] B=x[S]", true, {}},
    };
    for (auto const& k : cases) {
        SCOPED_TRACE(k.name);
        plexo_state e = k.engine();
        plexo_state w = k.element();
        // The watcher is armed after E has been built, so it sees the effects of the command and
        // nothing from the setup.
        watcher seen{&e.state};
        seen.again = true;
        seen.arm();
        bool result = true;
        switch (k.kind) {
        // Taking a video or graphic empties E before filling it, so the watcher sees two changes.
        // Transition logic of E's own scene is set in place and silently: B=x, C=x with A=on, B=on
        // gives A=on, B=on, C=x, and the result is false because of C. With another scene E is
        // emptied and begun anew; the watcher reads "tl" because it is called before the layers
        // are set.
        case c::take: result = replace_layer(e, w); break;
        // Taking out a video empties E whatever video or graphic is there. Transition logic
        // removes just the layers it names: A, B without A, Z leaves B, and the absent Z does no
        // harm. On a graphic it changes nothing, and with another scene E restarts as an empty map
        // in the element's scene.
        case c::out: result = take_out_layer(e, w); break;
        // A graphic is exchanged only if E holds a graphic and the scenes match: S1 against S1
        // passes, S1 against S2 or against S1 and S2 gives unknown. Videos and unknown content
        // leave E alone. Transition logic changes layers that E already has and adds none: A=x,
        // B=x with A=on, C=on gives A=on, B=x.
        case c::update: update_layer(e, w); break;
        }
        EXPECT_EQ(describe(e), k.expected);
        EXPECT_EQ(result, k.result);
        EXPECT_EQ(seen.seen, k.seen);
        EXPECT_EQ(e.scene, k.scene);
    }
}

// The scene is assigned before the content is reset, so a callback already reads S. Layer A of the
// old scene is dropped, and update adds no layer, which leaves an empty map.
TEST(command_effects, update_of_transition_logic_with_another_scene_changes_the_scene_first) {
    plexo_state e = worked_out(transition_logic({{"A", "x"}}, "T"), "T");
    plexo_state w = worked_out(transition_logic({{"A", "on"}}, "S"), "S");
    std::string seen_scene;
    add_change_callback(e.state.callbacks, [&] { seen_scene = e.scene; });
    update_layer(e, w);
    EXPECT_EQ(seen_scene, "S");
    EXPECT_EQ(describe(e), "tl");
}

TEST(command_effects, update_of_transition_logic_with_another_entry_scene_is_unknown) {
    plexo_state e = worked_out(transition_logic({{"A", "x"}}, "S"), "S");
    tl_state wtl;
    // Built by hand, so that the entry's scene can differ from the state's. Both states say S, but
    // layer A was used with another scene, and that single mismatch makes the whole layer unknown.
    wtl.layers.emplace("A", tl_layer_state{graphic({"other"}), "on"});
    plexo_state w = worked_out(std::move(wtl), "S");
    update_layer(e, w);
    EXPECT_EQ(describe(e), "unknown");
}

} // namespace
