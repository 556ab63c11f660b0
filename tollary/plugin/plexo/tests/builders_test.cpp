// The command methods of a renderer handler, element XML to what the fake
// engine gets: the factory's order, each method's scene, address and load
// commands, the multi-clip channel's paths, and scene copies ("withscene"
// with "do") made once per scene, waited for and given up.

#include <gtest/gtest.h>

#include "plexo/builder.hpp"
#include "plexo_host.hpp"

#include "trevo/document.hpp"
#include "trevo/document_lock.hpp"
#include "trevo/treeutil/text.hpp"
#include "trevo/xml/xml_io.hpp"

#include <sstream>

using namespace tollary;
using namespace tollary::plugin;
using plexo_test::host_fixture;

namespace {

// One row of the table test. `commands` is the full list expected after connecting, in order, so a
// surplus or reordered command fails the row just as a missing one does.
struct method_case {
    std::string name;
    std::string method;   // the handler's attribute
    std::string settings; // more handler entries
    std::string body;
    // Set on the scheduled item, not on the element: `plexo_layer` set to BACK, for instance,
    // turns the standard address into RENDERER*BACK_LAYER.
    std::map<std::string, std::string> variables;
    std::vector<std::string> commands;
    // Kept last and given a default, so that rows without element attributes can simply leave it
    // out of their braces.
    std::string attributes = ""; // of the element
};

// The entry carries no value: its presence is enough to choose the multi-clip commands, except
// under scene_AB_mode, which is tested for first.
std::string const megalane = "<entry name='megalane'/>";

// A detached tree of its own document, locked while the test uses it.
struct tree {
    // Members are initialised in the order they are declared, so the document exists before it is
    // locked and is locked before the XML is read into it. Destruction runs the other way: the
    // root goes first, then the lock, then the document. Reordering the members would break both.
    explicit tree(std::string const& xml) : lock(scope.document()) {
        std::istringstream in(xml);
        root = trevo::read_xml(scope.document(), in);
    }
    // The path starts at the outer element of the XML, so "h" finds the <h/> inside <r>.
    trevo::node at(std::string const& path) const { return trevo::treeutil::get_entry(root, path); }

    trevo::scoped_document scope;
    trevo::document_lock lock;
    trevo::node root;
};

// Runs one row on a host of its own, so no toggle, scene state or sent command carries over from
// another row. The ASSERT inside leaves only this function, and the rows that follow still run.
void expect_commands(method_case const& c) {
    SCOPED_TRACE(c.name);
    host_fixture f("<gfx name='cue' " + c.attributes + ">" + c.body + "</gfx>", c.settings);
    // An empty method leaves the handler's attribute alone instead of writing an empty one.
    if (!c.method.empty())
        f.set_handler_attribute("method", c.method);
    f.schedule("cue", 10, c.variables);
    f.host.run_until(10.1);
    if (!c.commands.empty()) {
        // Waits for at least the expected number, not for exactly that number, so a surplus does
        // not end in a timeout but shows up in the comparison of the whole lists below.
        ASSERT_TRUE(f.pump_until([&] { return f.commands_after_connect().size() >= c.commands.size(); }))
            << f.host.log();
    }
    // Reaching the count does not show that the engine has gone quiet. Settling before the
    // comparison gives a command too many the chance to arrive and be seen.
    f.settle();
    EXPECT_EQ(f.commands_after_connect(), c.commands);
}

} // namespace

TEST(plexo_builders, each_method_turns_the_body_into_its_commands) {
    // In "standard cue" the scene element gives the first SET_OBJECT, and cue_scene gives a second
    // one plus the stage's SHOW 0.0. In "standard layer" no scene is named, so SET_OBJECT goes out
    // without an operand. A body that already says SCENE*S, as in "targa tamber", does not get the
    // prefix twice.
    method_case const cases[] = {
        // The method tests come in the factory's order: A/B before the
        // multi-clip channel entry.
        {"A/B with megalane", "scene_AB_mode", megalane, "<scene>S</scene>", {},
         {"RENDERER*MAIN_LAYER SET_OBJECT SCENE*S"}},
        {"megalane", "", megalane, "<scene>S</scene>", {}, {"RENDERER SET SCENE SCENE*S"}},
        {"unknown method", "fancy", "", "<scene>S</scene>", {}, {"RENDERER*MAIN_LAYER SET_OBJECT SCENE*S"}},
        {"standard cue", "", "", "<scene>S</scene><cue_scene/>", {},
         {"RENDERER*MAIN_LAYER SET_OBJECT SCENE*S", "RENDERER*MAIN_LAYER SET_OBJECT SCENE*S",
          "RENDERER*MAIN_LAYER*STAGE SHOW 0.0"}},
        {"standard layer", "", "", "<cue_scene/>", {{"plexo_layer", "BACK"}},
         {"RENDERER*BACK_LAYER SET_OBJECT", "RENDERER*BACK_LAYER*STAGE SHOW 0.0"}},
        // Copy methods without a copy in the table use the scene itself.
        {"scene copy", "scene_copy_mode", "", "<scene>S</scene><text name='t'>x</text><load_scene/>", {},
         {"RENDERER*MAIN_LAYER SET_OBJECT SCENE*S", "SCENE*S*TREE*t*GEOM*TEXT SET x"}},
        {"scene copy address", "scene_copy_mode", "", "<cue_scene/>", {{"scene", "S"}},
         {"RENDERER*MAIN_LAYER SET_OBJECT", "SCENE*S*STAGE SHOW 0.0"}},
        {"A/B not scene based", "scene_AB_mode", "", "<scene>S</scene><cue_scene/>", {},
         {"RENDERER*MAIN_LAYER SET_OBJECT SCENE*S", "RENDERER*MAIN_LAYER SET_OBJECT SCENE*S",
          "RENDERER*MAIN_LAYER*STAGE SHOW 0.0"}},
        // Still previews put nothing on a layer: a cue is the stage show only.
        {"targa", "targa_still", "",
         "<scene>S</scene><text name='t'>x</text><cue_scene/><renderer_update_off/><load_scene/>", {},
         {"SCENE*S*TREE*t*GEOM*TEXT SET x", "SCENE*S*STAGE SHOW 0.0"}},
        {"targa tamber", "targa_still_tamber", "", "<scene>SCENE*S</scene><cue_scene/><renderer_update_on/>", {},
         {"SCENE*S*STAGE SHOW 0.0"}},
        // The multi-clip channel: the playing scene or the renderer, never a
        // layer.
        {"megalane cue", "", megalane, "<scene>S</scene><cue_scene/>", {{"plexo_layer", "BACK"}},
         {"RENDERER SET SCENE SCENE*S", "RENDERER CUE SCENE SCENE*S", "SCENE*S*STAGE SHOW 0.0"}},
        {"megalane empty cue", "", megalane, "<cue_scene/><clear_scene/>", {}, {"RENDERER SET_OBJECT"}},
        {"megalane playing", "", megalane, "<text name='t'>x</text>", {{"plexo_layer", "BACK"}},
         {"MEGALANE*PLAYING*SCENE*TREE*t*GEOM*TEXT SET x"}, "on='playing'"},
        {"megalane idle", "", megalane, "<text name='t'>x</text>", {}, {"RENDERER*TREE*t*GEOM*TEXT SET x"}},
        // "withscene" without "do" is no copy request: the body is walked.
        {"withscene alone", "scene_copy_mode", "", "<withscene>S</withscene>MAIN VERSION", {}, {"MAIN VERSION"}},
        // The standard method runs the "do" children at once with the scene;
        // "SCENE*" is taken off the front only.
        {"standard withscene", "", "",
         "<withscene>SCENE*S</withscene><do> <gfx name='child'><text name='t'>x</text></gfx> </do>", {},
         {"SCENE*S*TREE*t*GEOM*TEXT SET x"}},
        {"standard withscene inner prefix", "", "",
         "<withscene>xSCENE*S</withscene><do><gfx name='child'><text name='t'>x</text></gfx></do>", {},
         {"SCENE*xSCENE*S*TREE*t*GEOM*TEXT SET x"}},
    };
    for (auto const& c : cases)
        expect_commands(c);
}

// Compares the two locators on the same items. The multi-clip one looks at the element's `on`
// attribute and ignores `plexo_layer`, while the standard one does the reverse. For the scene path
// both prefer a scene variable over their layer path.
TEST(plexo_builders, the_megalane_locator_paths) {
    tree const t("<r><a on='playing'/><b on='Playing'/><c on='playing '/><d/></r>");
    plexocmd::megalane_scene_locator const megalane;
    plexocmd::scene_locator const standard;
    // The expected paths of one element, first from the multi-clip locator and then from the
    // standard one.
    struct locator_case {
        char const* element;
        std::map<std::string, std::string> variables;
        std::string megalane_layer, megalane_scene, standard_layer, standard_scene;
    };
    // The match on 'playing' is exact: a capital letter or a trailing blank falls back to
    // RENDERER. An empty `plexo_layer` counts as not set and gives MAIN_LAYER. In the last row
    // `effective_scene` wins over `scene`, and its star and blank pass through unchanged into
    // SCENE*e*f g.
    locator_case const cases[] = {
        {"a", {}, "MEGALANE*PLAYING*SCENE", "MEGALANE*PLAYING*SCENE", "RENDERER*MAIN_LAYER", "RENDERER*MAIN_LAYER"},
        {"b", {}, "RENDERER", "RENDERER", "RENDERER*MAIN_LAYER", "RENDERER*MAIN_LAYER"},
        {"c", {{"plexo_layer", "X"}}, "RENDERER", "RENDERER", "RENDERER*X_LAYER", "RENDERER*X_LAYER"},
        {"d", {{"plexo_layer", ""}, {"scene", "s"}}, "RENDERER", "SCENE*s", "RENDERER*MAIN_LAYER", "SCENE*s"},
        {"a", {{"scene", "s"}, {"effective_scene", "e*f g"}}, "MEGALANE*PLAYING*SCENE", "SCENE*e*f g",
         "RENDERER*MAIN_LAYER", "SCENE*e*f g"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.element);
        // A default-made weak serializer will do, because the locators are asked only for
        // addresses and no task is run here.
        schedule::item const i(kerrow::weak_task_serializer(), t.at(c.element));
        for (auto const& [k, v] : c.variables)
            i.set_variable(k, v);
        // The layer name stays MAIN_LAYER in these rows, even where `plexo_layer` is X or the
        // layer path is the bare RENDERER.
        EXPECT_EQ(megalane.layer_name(i), "MAIN_LAYER");
        EXPECT_EQ(megalane.layer_path(i), c.megalane_layer);
        EXPECT_EQ(megalane.scene_path(i), c.megalane_scene);
        EXPECT_EQ(standard.layer_path(i), c.standard_layer);
        EXPECT_EQ(standard.scene_path(i), c.standard_scene);
    }
}

// Checks the two variables that later decide the addresses, with S as the scene and C as its copy.
// Under scene_AB_mode the toggle matters only for a scene based item; otherwise `scene` stays
// empty and `effective_scene` is S.
TEST(plexo_builders, assign_scene_variables_follows_the_method) {
    tree const t("<r><h/><e/></r>");
    auto const handler = t.at("h");
    // The toggles are keyed by the scene's name, and a scene missing from the map behaves like one
    // whose toggle is false: both rows give C as the effective scene.
    struct assign_case {
        std::string method;
        bool scene_based;
        std::map<std::string, bool> toggles;
        std::string scene, effective;
    };
    assign_case const cases[] = {
        {"scene_AB_mode", true, {{"S", true}}, "S", "S"},
        {"scene_AB_mode", true, {{"S", false}}, "S", "C"},
        {"scene_AB_mode", true, {}, "S", "C"},
        {"scene_AB_mode", false, {{"S", true}}, "", "S"},
        {"scene_copy_mode", false, {}, "S", "C"},
        {"targa_still", false, {}, "C", "C"},
        {"targa_still_tamber", false, {}, "S", "S"},
        {"", true, {}, "", "S"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.method + (c.scene_based ? " scene based" : ""));
        // The handler node is shared by the rows, so the attribute is overwritten on each turn,
        // also with an empty string. The item is made anew, which keeps the last row's variables
        // out.
        handler->set_attribute("method", c.method);
        schedule::item const i(kerrow::weak_task_serializer(), t.at("e"));
        // Has to be set before the call below, which takes the item's kind from this variable. The
        // other rows leave it unset instead of writing "false".
        if (c.scene_based)
            i.set_variable("scenebased", "true");
        assign_scene_variables(i, "S", "C", handler, c.toggles);
        EXPECT_EQ(i.variable("scene"), c.scene);
        EXPECT_EQ(i.variable("effective_scene"), c.effective);
    }
}

// The still preview methods invoke a different switch from the rest. The same loop checks the
// stage command, which also depends on the method.
TEST(plexo_builders, the_toggle_switch_node_of_each_method) {
    tree const t("<r><h/><e/></r>");
    auto const handler = t.at("h");
    auto const element = t.at("e");
    std::pair<std::string, std::string> const cases[] = {
        {"", "Toggle*switch INVOKE"},
        {"scene_AB_mode", "Toggle*switch INVOKE"},
        {"scene_copy_mode", "Toggle*switch INVOKE"},
        {"targa_still", "Toggle*switch_preview INVOKE"},
        {"targa_still_tamber", "Toggle*switch_preview INVOKE"},
    };
    for (auto const& [method, text] : cases) {
        SCOPED_TRACE(method);
        handler->set_attribute("method", method);
        // Declared ahead of the builder, so that the toggles and directives are still alive when
        // it is destroyed.
        std::map<std::string, bool> toggles;
        plexo_directives d;
        schedule::item const i(kerrow::weak_task_serializer(), element);
        auto const builder = make_command_builder(i, handler, toggles, d, nullptr, nullptr);
        // The cast to a reference throws std::bad_cast if the factory returns another kind of
        // builder, so it also checks that these methods all give a standard_command_builder.
        auto& standard = dynamic_cast<standard_command_builder&>(*builder);
        auto const node = standard.toggle_switch_node(element);
        ASSERT_TRUE(node);
        EXPECT_EQ(node->type(), trevo::node_types::text_node);
        EXPECT_EQ(node->value(), text);
        // The node comes back detached: making it does not change the element, and placing it is
        // left to the caller.
        EXPECT_FALSE(node->parent());
        // The A/B and copy methods put the scene's address in front of the given suffix: S and
        // *STAGE START become SCENE*S*STAGE START. Without a method the result is empty. The still
        // methods drop the suffix and give one fixed preview command.
        EXPECT_EQ(standard.scene_stage_command("S", "*STAGE START"),
                  method == "scene_AB_mode" || method == "scene_copy_mode" ? "SCENE*S*STAGE START"
                  : method.empty()                                         ? ""
                                                                           : "RENDERER PREVIEW SCENE*S TARGA");
    }
}

namespace {

// The fake answers the copy of scene S after a while, so that a second
// request of the scene comes while the first is in flight.
std::string copy_rules(std::string const& answer) {
    // The answer is pasted into the JSON as it is, so it must not contain a double quote or a
    // backslash. Only the copy rule has a delay.
    return R"([{"exact": "MAIN VERSION", "answer": "Version: 3.8.3"},
  {"exact": "TC*TC_INFO GET", "answer": ""},
  {"exact": "SCENE NEW SCENE*S", "answer": ")" +
           answer + R"(", "delay": 0.5}])";
}

// Builds a cue that asks for a copy of S and sets one text in it. `attributes` lands directly
// behind the tag name, so a value has to begin with a blank.
std::string copy_request(std::string const& cue, std::string const& text, std::string const& attributes = "") {
    return "<gfx name='" + cue + "'><withscene" + attributes + ">S</withscene><do> <gfx name='child'><text name='t'>" +
           text + "</text></gfx> </do></gfx>";
}

// For commands whose order is not fixed. The vector is taken by value, so the caller's list keeps
// its order.
std::vector<std::string> sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
}

} // namespace

TEST(plexo_builders, a_scene_is_copied_once_and_a_second_request_waits_for_the_copy) {
    host_fixture f(copy_request("one", "1") + copy_request("two", "2"), "", true, copy_rules("SCENE*copy_1"));
    f.set_handler_attribute("method", "scene_copy_mode");
    f.schedule("one", 10);
    f.schedule("two", 10);
    f.host.run_until(10.1);
    // Three commands: one copy for both cues, then one text from each of them.
    ASSERT_TRUE(f.pump_until([&] { return f.commands_after_connect().size() >= 3; })) << f.host.log();
    f.settle();
    auto const sent = f.commands_after_connect();
    // An ASSERT, because the lines below index the list up to its third entry.
    ASSERT_EQ(sent.size(), 3u);
    // The copy has to come first: the texts address copy_1, a name known only from the engine's
    // answer.
    EXPECT_EQ(sent[0], "SCENE NEW SCENE*S");
    // Both cues start at the same time, so either text may be sent first.
    EXPECT_EQ(sorted({sent[1], sent[2]}),
              (std::vector<std::string>{"SCENE*copy_1*TREE*t*GEOM*TEXT SET 1", "SCENE*copy_1*TREE*t*GEOM*TEXT SET 2"}));
    // The copy's scene went loading, then loaded with the answer.
    EXPECT_EQ(f.host.text("/scheduler/gfx/state/scenes/SCENE*S"), "LOADED");

    // Made once: a later request uses the copy at once.
    f.host.with_document([&](trevo::node const& root) {
        // A new text makes the next command differ from the earlier ones, so finding it last shows
        // that it came from the second run of the cue.
        trevo::treeutil::set_simple_text(trevo::treeutil::get_entry(root, "/show/one/do/child/t"), "3");
    });
    f.schedule("one", 20);
    f.host.run_until(20.1);
    ASSERT_TRUE(f.pump_until([&] { return f.commands_after_connect().size() >= 4; })) << f.host.log();
    f.settle();
    EXPECT_EQ(f.commands_after_connect().back(), "SCENE*copy_1*TREE*t*GEOM*TEXT SET 3");
    // Three from before plus the new text. A second SCENE NEW would make it five.
    EXPECT_EQ(f.commands_after_connect().size(), 4u);
}

// An answer with the prefix but no name and an error answer both cancel the copy, but they leave
// different scene states: the first still counts as LOADED, the second as FAILED. In both cases
// the "do" children of neither cue are sent.
TEST(plexo_builders, a_copy_answer_without_a_name_or_with_an_error_gives_the_copy_up) {
    // `line` is a part of the log to look for. For an error answer it is the text behind ERROR,
    // here "no room".
    struct give_up_case {
        std::string answer;
        std::string line;
        std::string state;
    };
    give_up_case const cases[] = {
        {"SCENE*", "Cannot extract copied scene-id from response(SCENE*). The withscene-do operation is cancelled.",
         "LOADED"},
        {"ERROR no room", "no room", "FAILED"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.answer);
        // A new host for each answer, since the scene's state and the sent commands would
        // otherwise carry over.
        host_fixture f(copy_request("one", "1") + copy_request("two", "2"), "", true, copy_rules(c.answer));
        f.set_handler_attribute("method", "scene_copy_mode");
        f.schedule("one", 10);
        f.schedule("two", 10);
        f.host.run_until(10.1);
        // The request that waited for the copy ends with the builder's line.
        ASSERT_TRUE(f.pump_until([&] {
            return f.host.log_contains("Error while processing the SCENE NEW command the copy of scene S was given up");
        })) << f.host.log();
        EXPECT_TRUE(f.host.log_contains(c.line)) << f.host.log();
        f.settle();
        // The copy request stands alone: no text went out to the scene itself as a substitute for
        // the missing copy.
        EXPECT_EQ(f.commands_after_connect(), std::vector<std::string>{"SCENE NEW SCENE*S"});
        EXPECT_EQ(f.host.text("/scheduler/gfx/state/scenes/SCENE*S"), c.state);
        // Given up: the next request asks for a copy again.
        f.schedule("one", 20);
        f.host.run_until(20.1);
        // The command list keeps growing over the life of the host, so two entries mean that the
        // second request has been sent.
        ASSERT_TRUE(f.pump_until([&] { return f.commands_after_connect().size() >= 2; })) << f.host.log();
        EXPECT_EQ(f.commands_after_connect().back(), "SCENE NEW SCENE*S");
    }
}

// First has the copy made, then takes the same cue four times and follows the toggle as it flips
// from one take to the next.
TEST(plexo_builders, scene_AB_items_alternate_between_the_scene_and_its_copy) {
    host_fixture f(copy_request("copy", "x", " do_toggle_or_copy='yes'") +
                       "<gfx name='take'><scene>S</scene><cue_scene/></gfx>",
                   "", true, copy_rules("SCENE*copy_1"));
    f.set_handler_attribute("method", "scene_AB_mode");
    // Without this variable scene_AB_mode would address the scene and the layer's stage whatever
    // the toggle says, as the "A/B not scene based" row shows.
    std::map<std::string, std::string> const scene_based = {{"scenebased", "true"}};
    f.schedule("copy", 10, scene_based);
    f.host.run_until(10.1);
    ASSERT_TRUE(f.pump_until([&] { return f.commands_after_connect().size() >= 2; })) << f.host.log();
    f.settle();
    // The completed copy sets the toggle, the copy's own request flips it
    // back: the "do" children address the scene.
    EXPECT_EQ(f.commands_after_connect(),
              (std::vector<std::string>{"SCENE NEW SCENE*S", "SCENE*S*TREE*t*GEOM*TEXT SET x"}));
    // Starts from what has been sent already, because the list checked in the loop covers
    // everything since the connection.
    std::vector<std::string> expected = f.commands_after_connect();
    for (int n = 0; n < 4; ++n) {
        double const at = 20 + 10 * n;
        f.schedule("take", at, scene_based);
        f.host.run_until(at + 0.1);
        // The toggle as the item is built: off, the copy goes on air and
        // the stage is the layer's; on, the scene goes on air and the stage
        // commands address the copy.
        bool const on = n % 2 == 1;
        // The first take, with n at 0, puts copy_1 on air, the second puts S on air, and so on in
        // turn.
        std::string const set = on ? "RENDERER*MAIN_LAYER SET_OBJECT SCENE*S"
                                   : "RENDERER*MAIN_LAYER SET_OBJECT SCENE*copy_1";
        // SET_OBJECT is expected twice because the scene element and cue_scene each send it. Each
        // take adds three commands, so the four bring the list from 2 to 14.
        expected.insert(expected.end(),
                        {set, set, on ? "SCENE*copy_1*STAGE SHOW 0.0" : "RENDERER*MAIN_LAYER*STAGE SHOW 0.0"});
        // Each take is seen through before the next is scheduled, so that the next one is built
        // with the toggle this one left behind.
        ASSERT_TRUE(f.pump_until([&] { return f.commands_after_connect().size() >= expected.size(); }))
            << f.host.log();
        f.settle();
        EXPECT_EQ(f.commands_after_connect(), expected);
    }
}

TEST(plexo_builders, a_scene_loading_or_loaded_on_the_engine_is_not_loaded_again) {
    host_fixture f("<gfx name='load'><scene action='load'>n</scene></gfx>"
                   "<gfx name='other'><scene action='load'>m</scene></gfx>");
    f.schedule("load", 10);
    f.host.run_until(10.1);
    // Waits for the state, not for the command: LOAD may have been sent while the scene is not yet
    // marked as loaded, and the second request is meant to meet a loaded scene.
    ASSERT_TRUE(f.pump_until([&] { return f.host.text("/scheduler/gfx/state/scenes/SCENE*n") == "LOADED"; }))
        << f.host.log();
    // Loaded: a second load of the scene sends nothing, another scene's does.
    f.schedule("load", 20);
    // Sending nothing cannot be waited for, so the load of m serves as the sign that time 20 has
    // been handled. A repeated load of n would appear as a third command in the list below.
    f.schedule("other", 20);
    f.host.run_until(20.1);
    ASSERT_TRUE(f.pump_until([&] { return f.commands_after_connect().size() >= 2; })) << f.host.log();
    f.settle();
    EXPECT_EQ(f.commands_after_connect(), (std::vector<std::string>{"SCENE*n LOAD", "SCENE*m LOAD"}));
}
