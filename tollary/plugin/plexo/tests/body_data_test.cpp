// The data-carrying body children, element XML to what the fake engine
// gets: DataPool data with references, control-object data with clips,
// images and resources, directors, stage and presets, toggles and layer
// preloads, and the timecode read; references that come back to
// themselves end with their report.

#include <gtest/gtest.h>

#include "plexo_host.hpp"

#include "cuecard/resources.hpp"
#include "element_library/operation_timing.hpp"
#include "sequencer/testing/reference_chain.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/text.hpp"

using namespace tollary;
using plexo_test::host_fixture;

namespace {

// One row of the tables below. The rows are written as aggregates, so the order of the members
// matters, and a row that sets a late member has to spell out the defaults before it.
struct body_case {
    std::string name;
    std::string body; // of the element "cue"
    // The full list in sending order. An empty list means that nothing may be sent at all.
    std::vector<std::string> commands;
    // Passed along when the cue is scheduled, for instance effective_scene, which moves many
    // commands from the main layer to that scene.
    std::map<std::string, std::string> variables = {};
    std::string show = "";     // more elements below /show
    std::string log = "";      // a line the engine log must hold
    std::string std_err = "";  // a line the standard error must hold
    std::string method = "";   // the handler's attribute
    std::string attributes = ""; // of the element
};

// Runs one row on a host of its own, so that no resource or image remembered from an earlier row
// can change the outcome. The ASSERT inside leaves this function only; the calling loop goes on
// with the next row.
void expect_commands(body_case const& c) {
    SCOPED_TRACE(c.name);
    host_fixture f("<gfx name='cue' " + c.attributes + ">" + c.body + "</gfx>" + c.show);
    // Must come before the cue is scheduled, as the method decides how its commands are built.
    if (!c.method.empty())
        f.set_handler_attribute("method", c.method);
    f.host.clear_std_streams();
    // The cue is due at 10 and the host is run just past that.
    f.schedule("cue", 10, c.variables);
    f.host.run_until(10.1);
    // Waits for at least the expected number. With an empty list there is nothing to wait for, and
    // the check rests on the settling below.
    if (!c.commands.empty()) {
        ASSERT_TRUE(f.pump_until([&] { return f.commands_after_connect().size() >= c.commands.size(); }))
            << f.host.log();
    }
    // Settling before the comparison lets a surplus command arrive, so one too many fails the row
    // just as one too few does.
    f.settle();
    EXPECT_EQ(f.commands_after_connect(), c.commands);
    if (!c.log.empty()) {
        EXPECT_TRUE(f.host.log_contains(c.log)) << f.host.log();
    }
    if (!c.std_err.empty()) {
        EXPECT_NE(f.host.std_err().find(c.std_err), std::string::npos) << f.host.std_err();
    }
}

// The two strings below are built from this one. Objects of one source file are initialised in
// order of definition, so it has to stay first.
std::string const L = "RENDERER*MAIN_LAYER";
std::string const pool = L + "*FUNCTION*DataPool*Data SET ";
// Holds the object name obj, so the rows that use it must name their control object the same.
std::string const control = L + "*TREE*obj*FUNCTION*ControlObject*in SET ";

} // namespace

// Covers the two ways of writing DataPool data. With data, text-bearing entries become lines with
// dotted names; with dataobject the nesting is kept in braces. A broken or circular reference
// costs only its own part: it is reported and the rest is still sent.
TEST(plexo_body_data, data_and_dataobject_payloads) {
    // For the first row, team holds home and away and gives the lines team.home and team.away but
    // no line of its own, as it has no text. A prefix goes in front of the names, a becoming p.a.
    // The position of text matters: text before a child entry keeps both lines, while text after
    // it leaves only the outer one. The data rows look for the report in the engine log, the
    // dataobject rows on standard error.
    body_case const cases[] = {
        {"three lines",
         "<data><entry name='title'>Hello</entry><entry name='team'><entry name='home'>A</entry>"
         "<entry name='away'>B</entry></entry></data>",
         {pool + "title=\"\"Hello\"\";\nteam.home=\"\"A\"\";\nteam.away=\"\"B\"\";"}},
        {"under the prefix", "<data><entry name='a'>1</entry></data>", {pool + "p.a=\"\"1\"\";"}, {{"prefix", "p"}}},
        {"empty with prefix", "<data/>", {pool + "p=\"\"\"\";"}, {{"prefix", "p"}}},
        {"empty", "<data/>", {}},
        {"the scene's pool", "<data><entry name='a'>1</entry></data>",
         {"SCENE*news*FUNCTION*DataPool*Data SET a=\"\"1\"\";"}, {{"effective_scene", "news"}}},
        // Every element of the tree has an entry name: its tag unless named.
        {"an entry without name", "<data><entry>x<entry name='b'>2</entry></entry></data>",
         {pool + "entry=\"\"x\"\";\nentry.b=\"\"2\"\";"}},
        {"quotes pass", "<data><entry name='q'>say \"hi\"</entry></data>", {pool + "q=\"\"say \"hi\"\"\";"}},
        {"text then entry", "<data><entry name='n'>v<entry name='x'>1</entry></entry></data>",
         {pool + "n=\"\"v\"\";\nn.x=\"\"1\"\";"}},
        {"entry then text", "<data><entry name='n'><entry name='x'>1</entry>v</entry></data>",
         {pool + "n=\"\"v\"\";"}},
        {"a ref under its parent's name", "<data><entry name='t'><ref>/show/src</ref></entry></data>",
         {pool + "t.a=\"\"1\"\";\nt.b=\"\"2\"\";"}, {}, "<src><entry name='a'>1</entry><entry name='b'>2</entry></src>"},
        {"a broken ref", "<data><ref>/show/nope</ref><entry name='a'>1</entry></data>", {pool + "a=\"\"1\"\";"}, {},
         "", "plexo: <data>: Invalid reference to '/show/nope'"},
        {"a ref to its own data", "<data><entry name='x'><ref>/show/cue/data</ref></entry><entry name='y'>1</entry></data>",
         {pool + "y=\"\"1\"\";"}, {}, "", "plexo: <data>: Invalid reference to '/show/cue/data'"},
        {"dataobject with prefix",
         "<dataobject><w><entry name='a'>1</entry><entry name='b'>2</entry></w></dataobject>",
         {pool + "p = {a = \"\"1\"\";b = \"\"2\"\";};"}, {{"prefix", "p"}}},
        {"dataobject without prefix", "<dataobject><entry name='a'>1</entry><entry name='b'>2</entry></dataobject>",
         {pool + "a = \"\"1\"\";b = \"\"2\"\";"}},
        {"dataobject nested", "<dataobject><entry name='a'><entry name='b'>2</entry></entry></dataobject>",
         {pool + "a = {b = \"\"2\"\";};"}},
        {"empty dataobject with prefix", "<dataobject/>", {pool + "p ="}, {{"prefix", "p"}}},
        {"empty dataobject", "<dataobject/>", {}},
        {"dataobject ref to itself", "<dataobject><entry name='a'>1</entry><ref>/show/r1</ref></dataobject>",
         {pool + "a = \"\"1\"\";"}, {}, "<ref name='r1'>/show/r1</ref>", "",
         "resolve references: Invalid reference to '/show/r1'"},
        {"dataobject A to B to A", "<dataobject><ref>/show/ra</ref><entry name='a'>1</entry></dataobject>",
         {pool + "a = \"\"1\"\";"}, {}, "<ref name='ra'>/show/rb</ref><ref name='rb'>/show/ra</ref>", "",
         "resolve references: Invalid reference to '/show/rb'"},
        {"dataobject entry naming itself", "<dataobject><entry name='a'><ref>/show/cue/dataobject/a</ref></entry></dataobject>",
         {pool + "a ="}, {}, "", "", "resolve references: Invalid reference to '/show/cue/dataobject/a'"},
        {"a bad logic path", "MAIN VERSION", {"MAIN VERSION"}, {}, "", " specifies bad path /nope", "", "",
         "logic='/nope'"},
    };
    for (auto const& c : cases)
        expect_commands(c);
}

// Covers how fields of a control object are packed into one command and how the images named under
// uses follow it.
TEST(plexo_body_data, control_object_data) {
    // The scene on which images are preloaded. An image takes two commands there, one to set it
    // and one to add it on top.
    std::string const preload = "SCENE*qor_initialize*TREE*1";
    // The uses are listed under the handler name gfx, and the rows that need them also set the
    // variable plexo to gfx. The geometry in the list leads to no command of its own; it is
    // followed as a resource in a later test.
    std::string const uses = "<uses><handlers><gfx><images><i>img1</i><i>IMAGE*x</i></images>"
                             "<geoms><g>GEOM*g1</g></geoms></gfx></handlers></uses>";
    // Fields are separated by a backslash and a zero, two characters, and only the first is led by
    // ON: a=1 and b=2 give ON a SET 1\0b SET 2. Backslashes inside a value are doubled, so they
    // cannot be taken for that separator. An image name such as img1 is quoted, while one that
    // already starts with IMAGE* goes out bare. Uses without data send nothing, not even the
    // images.
    body_case const cases[] = {
        {"two fields", "<control object='obj'><data><f name='a'>1</f><f name='b'>2</f></data></control>",
         {control + "ON a SET 1\\0b SET 2"}},
        {"backslashes doubled", "<control object='obj'><data><f name='p'>C:\\x</f></data></control>",
         {control + "ON p SET C:\\\\x"}},
        {"a list field", "<control object='obj'><data><f name='l' type='list'><value>v1</value>no</f></data></control>",
         {control + "ON l SET v1"}},
        {"an entry field", "<control object='obj'><data><f><entry name='e'>z</entry></f></data></control>",
         {control + "ON e SET z"}},
        {"a field without value", "<control object='obj'><data><f name='e'/></data></control>", {control + "ON e SET"}},
        {"referenced fields", "<control object='obj'><data><ref>/show/fields</ref></data></control>",
         {control + "ON a SET 1"}, {}, "<fields><f name='a'>1</f></fields>"},
        {"a broken reference", "<control object='obj'><data><ref>/show/nope</ref></data></control>", {}, {}, "", "",
         "resolve references: Invalid reference to '/show/nope'"},
        {"uses without data", "<control object='obj'>" + uses + "</control>", {}, {{"plexo", "gfx"}}},
        {"images preloaded after the data",
         "<control object='obj'><data><f name='a'>1</f></data>" + uses + "</control>",
         {control + "ON a SET 1", preload + "*IMAGE SET \"img1\"", preload + " ADD TOP", preload + "*IMAGE SET IMAGE*x",
          preload + " ADD TOP"},
         {{"plexo", "gfx"}}},
        {"the scene's object", "<control object='obj'><data><f name='a'>1</f></data></control>",
         {"SCENE*news*TREE*obj*FUNCTION*ControlObject*in SET ON a SET 1"}, {{"scene", "news"}}},
        {"a temporary scene image", "<load_image_on_temp_scene>pic</load_image_on_temp_scene>",
         {preload + "*IMAGE SET \"pic\"", preload + " ADD TOP"}},
    };
    for (auto const& c : cases)
        expect_commands(c);
}

// The run's budget is sized above honest data: a hundred thousand
// references to one template's fields are written whole.
TEST(plexo_body_data, data_with_a_hundred_thousand_references_is_written_whole) {
    int const references = 100000;
    std::string body = "<data>";
    // Each entry has its own name but points to the same source, so the number of references
    // followed grows while the source stays one entry.
    for (int k = 0; k < references; ++k)
        body += "<entry name='e" + std::to_string(k) + "'><ref>/show/src</ref></entry>";
    body += "</data>";
    host_fixture f("<gfx name='cue'>" + body + "</gfx><src><entry name='a'>1</entry></src>");
    f.schedule("cue", 10);
    f.host.run_until(10.1);
    ASSERT_TRUE(f.pump_until([&] { return !f.commands_after_connect().empty(); })) << f.host.log();
    f.settle();
    std::string expected = pool;
    // Entry e0 holding a reference to a=1 yields the name e0.a, and so on up to e99999.
    for (int k = 0; k < references; ++k) expected += "e" + std::to_string(k) + ".a=\"\"1\"\";\n";
    expected.pop_back(); // the command's last line break is trimmed
    auto const commands = f.commands_after_connect();
    // An ASSERT, since front() on an empty vector would be undefined.
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands.front(), expected);
    // These words are part of the message logged when the budget runs out, as the next test shows,
    // so none may appear here.
    EXPECT_EQ(f.host.log_count(" in one request"), 0);
}

// Control objects that each name their fields through a long chain of
// references: the links count in the run's one budget, not in one of each
// control, and past it the item fails with one line and sends nothing.
TEST(plexo_body_data, the_references_of_every_control_count_in_the_runs_one_budget) {
    // No single control comes near the limit of 1000000, as its chain has 1000 links. Only a count
    // shared by all of them gets there: 1000 times 1001 is 1001000.
    int const links = 1000;
    int const controls = 1001; // a million links and one
    std::string const show =
        "<fields><f name='a'>1</f></fields>" + schedule::testing::reference_chain(links, "c", "/show/", "/show/fields");
    std::string body;
    for (int k = 0; k < controls; ++k)
        body += "<control object='o" + std::to_string(k) + "'><data><ref>/show/c0</ref></data></control>";
    host_fixture f("<gfx name='cue'>" + body + "</gfx><gfx name='plain'>MAIN VERSION</gfx>" + show);
    // The cue is expected to send nothing, so its failure has to be seen through the feedback
    // rather than through commands.
    auto const feedback = f.schedule_with_feedback("cue", 10);
    f.host.run_until(10.1);
    ASSERT_TRUE(f.pump_until([&] { return feedback->failed(); })) << f.host.log();
    // The second cue shows that the engine still takes commands after the failure. It also gives
    // the test something to wait for, after which a command of the failed cue would have shown up
    // in the list.
    f.schedule("plain", 11);
    f.host.run_until(11.1);
    ASSERT_TRUE(f.pump_until([&] { return f.commands_after_connect().size() >= 1; })) << f.host.log();
    f.settle();
    EXPECT_EQ(f.commands_after_connect(), std::vector<std::string>{"MAIN VERSION"});
    // Exactly one line, not one for each control left after the budget was spent.
    EXPECT_EQ(f.host.log_count("more than 1000000 references followed in one request"), 1) << f.host.log();
}

// The same cue runs twice. The data has to go out both times, the image only the first time, and
// the resources have to end in the state that the engine's answers give them.
TEST(plexo_body_data, an_image_is_preloaded_once_and_resources_follow_the_answers) {
    // Only commands that contain ControlObject are refused; the image commands do not match and so
    // succeed.
    std::string const rules = R"([{"exact": "TC*TC_INFO GET", "answer": ""},
      {"regex": ".*ControlObject.*", "answer": "ERROR no object"}])";
    host_fixture f("<gfx name='cue'><control object='obj'><data><f name='a'>1</f></data>"
                   "<uses><handlers><gfx><images><i>img1</i></images><geoms><g>GEOM*g1</g></geoms>"
                   "<fonts><g>FONT*f</g></fonts></gfx></handlers></uses></control></gfx>",
                   "", true, rules);
    f.schedule("cue", 10, {{"plexo", "gfx"}});
    f.schedule("cue", 11, {{"plexo", "gfx"}});
    f.host.run_until(11.1);
    // Four commands are the two sends of the data plus the pair that sets and adds the image.
    ASSERT_TRUE(f.pump_until([&] { return f.commands_after_connect().size() >= 4; })) << f.host.log();
    f.settle();
    auto const sent = f.commands_after_connect();
    EXPECT_EQ(std::count(sent.begin(), sent.end(), "SCENE*qor_initialize*TREE*1*IMAGE SET \"img1\""), 1) << sent.size();
    EXPECT_EQ(std::count(sent.begin(), sent.end(), control + "ON a SET 1"), 2);
    f.host.with_document([&](trevo::node const& root) {
        auto const handler = trevo::treeutil::get_entry(root, "/scheduler/gfx");
        // Geometry and font get no command of their own, so their state comes from the answer to
        // the control object's data. That was refused, which leaves them with status 0 and an
        // error. One error is held although the data was refused twice.
        for (std::string const name : {"GEOM*g1", "FONT*f"}) {
            auto const r = cuecard::get_resource_on_engine(handler, cuecard::resource_on_engine_key(handler, name));
            ASSERT_TRUE(r) << name;
            EXPECT_EQ(r->get_status(), cuecard::status(0, false)) << name;
            ASSERT_EQ(r->get_errors()->size(), 1u) << name;
        }
        // The image is judged by its own preload, so it counts as loaded even though the data was
        // refused.
        auto const image = cuecard::get_resource_on_engine(handler, cuecard::resource_on_engine_key(handler, "img1"));
        ASSERT_TRUE(image);
        EXPECT_EQ(image->get_status(), cuecard::status(1, false));
    });
}

// One value too long for a single command is sent in two parts, put together again by the engine
// and answered as one.
TEST(plexo_body_data, a_long_control_value_is_joined_by_the_engine_and_answered_once) {
    std::string const rules = R"([{"exact": "TC*TC_INFO GET", "answer": ""},
      {"regex": ".*ControlObject.*", "answer": "ERROR joined"}])";
    // "ON a SET " and the value: 64513 bytes of data in all.
    std::string const value(64513 - 9, 'v');
    host_fixture f("<gfx name='cue'><control object='obj'><data><f name='a'>" + value +
                       "</f></data><uses><handlers><gfx><geoms><g>GEOM*g1</g></geoms></gfx></handlers></uses>"
                       "</control></gfx>",
                   "", true, rules);
    f.schedule("cue", 10, {{"plexo", "gfx"}});
    f.host.run_until(10.1);
    // Waits for the joined value rather than for a number of commands, since the parts alone do
    // not show that the engine could assemble them.
    ASSERT_TRUE(f.pump_until([&] { return f.engine.assembled().size() == 1; })) << f.host.log();
    f.settle();
    EXPECT_EQ(f.engine.assembled()[0], control + "ON a SET " + value);
    auto const sent = f.commands_after_connect();
    // Two commands for one field. The first carries its part number and the total, 1/2, between
    // the target and the data.
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_NE(sent[0].find(" 1/2 ON a SET v"), std::string::npos);
    f.host.with_document([&](trevo::node const& root) {
        auto const handler = trevo::treeutil::get_entry(root, "/scheduler/gfx");
        auto const r = cuecard::get_resource_on_engine(handler, cuecard::resource_on_engine_key(handler, "GEOM*g1"));
        ASSERT_TRUE(r);
        // The handler ran for the last chunk only, with the joined answer.
        ASSERT_EQ(r->get_errors()->size(), 1u);
        EXPECT_EQ(**r->get_errors()->begin(), "ERROR joined");
    });
}

// Covers the choice of target and director in stage commands, the stop duration, and setting and
// resetting presets.
TEST(plexo_body_data, directors_stage_and_presets) {
    // Setting presets takes three commands on this target: the value, then a read of the result
    // and one of the error.
    std::string const presets = "SCENE*news*FUNCTION*Presets";
    std::string const megalane = "SCENE*news*MEGALANE*";
    // With effective_scene set to news, START goes to SCENE*news but CONTINUE to the main layer,
    // as director_command sends the two through different paths. A name attribute wins over the
    // content, so d2 is used and the text ignored. The action of presets is case sensitive: Reset
    // is not taken as reset, and without an effective scene nothing is sent. Two blanks between
    // ids give an empty id in the middle and six commands.
    body_case const cases[] = {
        {"the whole stage", "<director/>", {L + "*STAGE START"}},
        {"the default director", "<director/>", {L + "*STAGE*DIRECTOR*Default START"}, {{"use_all_directors", "no"}}},
        {"continue reverse", "<director action='continue' direction='reverse'>intro</director>",
         {L + "*STAGE*DIRECTOR*intro CONTINUE REVERSE"}, {{"effective_scene", "news"}}},
        {"start on the scene", "<director action='start'/>", {"SCENE*news*STAGE START"}, {{"effective_scene", "news"}}},
        {"A/B scene stage", "<director/>", {"SCENE*news*STAGE START"}, {{"effective_scene", "news"}}, "", "", "",
         "scene_AB_mode"},
        {"a director named director", "<director name='director'>d1</director>", {L + "*STAGE*DIRECTOR*d1 START"}},
        {"a named director", "<director name='d2' action='stop'>ignored</director>", {L + "*STAGE*DIRECTOR*d2 STOP"}},
        {"stagecmd", "<stagecmd>SHOW 0.0</stagecmd>", {L + "*STAGE SHOW 0.0"}},
        {"set_duration", "<set_duration/>",
         {"RENDERER*STAGE*CONVERT_STOPS_TO_PAUSES SET 1", "RENDERER*STAGE*STOP_TO_PAUSE_TIME COMPUTE 5.0"},
         {{"director_duration", "5.0"}}},
        {"set_duration without duration", "<set_duration/>", {}},
        {"presets", "<presets>p1</presets>", {presets + "*in SET p1", presets + "*result GET", presets + "*error GET"},
         {{"effective_scene", "news"}}},
        {"presets of a SCENE* name", "<presets>p1</presets>",
         {presets + "*in SET p1", presets + "*result GET", presets + "*error GET"}, {{"effective_scene", "SCENE*news"}}},
        {"presets without scene", "<presets>p1</presets>", {}},
        {"empty presets", "<presets/>", {}, {{"effective_scene", "news"}}},
        {"Reset is no reset", "<presets action='Reset'><scene>news</scene><megalane_ids>A</megalane_ids></presets>", {}},
        {"reset one blank", "<presets action='reset'><scene>news</scene><megalane_ids>A B</megalane_ids></presets>",
         {megalane + "A*PLAYING SET_OBJECT", megalane + "A*PENDING SET_OBJECT", megalane + "B*PLAYING SET_OBJECT",
          megalane + "B*PENDING SET_OBJECT"}},
        {"reset two blanks", "<presets action='reset'><scene>news</scene><megalane_ids>A  B</megalane_ids></presets>",
         {megalane + "A*PLAYING SET_OBJECT", megalane + "A*PENDING SET_OBJECT", megalane + "*PLAYING SET_OBJECT",
          megalane + "*PENDING SET_OBJECT", megalane + "B*PLAYING SET_OBJECT", megalane + "B*PENDING SET_OBJECT"}},
        {"reset without ids", "<presets action='reset'><scene>news</scene></presets>", {}, {}, "",
         "reset_presets: either no scene or megalane_ids found"},
    };
    for (auto const& c : cases)
        expect_commands(c);
}

// Presets longer than one command can carry are announced with an INVOKE and then sent in parts.
TEST(plexo_body_data, long_presets_go_through_the_chunked_invocation) {
    host_fixture f("<gfx name='cue'><presets>" + std::string(65537, 'p') + "</presets></gfx>");
    f.schedule("cue", 10, {{"effective_scene", "news"}});
    f.host.run_until(10.1);
    // Waits for five commands, though only the first three are compared.
    ASSERT_TRUE(f.pump_until([&] { return f.commands_after_connect().size() >= 5; })) << f.host.log();
    auto const sent = f.commands_after_connect();
    EXPECT_EQ(sent[0], "SCENE*news*FUNCTION*Presets*in_wait_chunks INVOKE");
    // The 65537 characters are split into 65535 and 2. The first part ends in a comma and the last
    // in a full stop.
    EXPECT_EQ(sent[1], "SCENE*news*FUNCTION*Presets*in SET " + std::string(65535, 'p') + ",");
    EXPECT_EQ(sent[2], "SCENE*news*FUNCTION*Presets*in SET pp.");
}

TEST(plexo_body_data, toggles_scene_commands_and_layer_preloads) {
    // Shared by two rows that differ only in effective_scene. The background name bg shows up in
    // neither command, as set_toggle_object uses it for the resource key alone.
    std::string const toggle = "<set_toggle><background_scene>bg</background_scene><layer>L1</layer>"
                               "<object_scene>cube</object_scene></set_toggle>";
    // Each toggleswitch placeholder is replaced where it stands, so two of them give two switches
    // in one command; with the method targa_still the text is switch_preview instead. For a layer
    // preload an empty layer is accepted and leaves nothing after the "$", whereas a missing layer
    // node stops the command. The four incomplete preloads differ in their log line, which tells
    // which part was found missing.
    body_case const cases[] = {
        {"set_toggle", toggle, {L + "*TREE*$L1*FUNCTION*Toggle*object SET GEOM*cube"}},
        {"set_toggle on the scene", toggle, {"SCENE*news*TREE*$L1*FUNCTION*Toggle*object SET GEOM*cube"},
         {{"effective_scene", "news"}}},
        {"set_toggle without layer", "<set_toggle><background_scene>bg</background_scene>"
                                     "<object_scene>cube</object_scene></set_toggle>", {}},
        {"scenecmd", "<scenecmd>*FUNCTION*<toggleswitch/></scenecmd>", {L + "*FUNCTION*Toggle*switch INVOKE"}},
        {"two placeholders", "<scenecmd>*A*<toggleswitch/>*B*<toggleswitch/></scenecmd>",
         {L + "*A*Toggle*switch INVOKE*B*Toggle*switch INVOKE"}},
        {"scenecmd on targa", "<scene>S</scene><scenecmd>*FUNCTION*<toggleswitch/></scenecmd>",
         {"SCENE*S*FUNCTION*Toggle*switch_preview INVOKE"}, {}, "", "", "", "targa_still"},
        {"preload_layer", "<preload_layer><scene>SCENE*bg</scene><layer>L1</layer><geometries>g1\n#c\ng3</geometries>"
                          "</preload_layer>",
         {"SCENE*bg*TREE*$L1*FUNCTION*Toggle*preload SET g1\n#c\ng3"}},
        {"preload_layer with an empty layer", "<preload_layer><scene>S</scene><layer/><geometries>g</geometries>"
                                              "</preload_layer>",
         {"S*TREE*$*FUNCTION*Toggle*preload SET g"}},
        {"no scene node", "<preload_layer><layer>L</layer><geometries>g</geometries></preload_layer>", {}, {}, "",
         "preload_layer: no scene node found"},
        {"no scene name", "<preload_layer><scene/><layer>L</layer><geometries>g</geometries></preload_layer>", {}, {},
         "", "preload_layer: no scene name found"},
        {"no layer node", "<preload_layer><scene>S</scene><geometries>g</geometries></preload_layer>", {}, {}, "",
         "preload_layer: no layer node found"},
        {"no geometries", "<preload_layer><scene>S</scene><layer>L</layer></preload_layer>", {}, {}, "",
         "preload_layer: no geom node found"},
        {"tc_get", "<tc_get>0</tc_get>", {"TC*TC GET 0"}},
    };
    for (auto const& c : cases)
        expect_commands(c);
}

// Checks the resource states that set_toggle_object and preload_layer leave behind, one through
// the engine's answer and one through marks.
TEST(plexo_body_data, toggle_and_layer_resources_on_the_engine) {
    // The raw string keeps both backslashes for the JSON, which turns them into one, so the
    // pattern matches a literal star. Toggle*object is refused, while Toggle*preload does not
    // match and passes.
    std::string const rules = R"([{"exact": "TC*TC_INFO GET", "answer": ""},
      {"regex": ".*Toggle\\*object.*", "answer": "ERROR no toggle"}])";
    host_fixture f("<gfx name='cue'><set_toggle><background_scene>bg</background_scene><layer>L1</layer>"
                   "<object_scene>cube</object_scene></set_toggle><preload_layer><scene>SCENE*bg</scene>"
                   "<layer>L1</layer><geometries>g1\n#c\ng3</geometries></preload_layer></gfx>",
                   "", true, rules);
    f.schedule("cue", 10);
    f.host.run_until(10.1);
    ASSERT_TRUE(f.pump_until([&] { return f.commands_after_connect().size() >= 2; })) << f.host.log();
    f.settle();
    f.host.with_document([&](trevo::node const& root) {
        auto const handler = trevo::treeutil::get_entry(root, "/scheduler/gfx");
        // A resource that was never recorded is given the status -1, so the absence of one can be
        // compared in the same way as a state.
        auto const state = [&](std::string const& name) {
            auto const r = cuecard::get_resource_on_engine(handler, cuecard::resource_on_engine_key(handler, name));
            return r ? r->get_status() : cuecard::status(-1, false);
        };
        // The key is the scene, the layer and the object without anything between them: SCENE*bg,
        // L1 and GEOM*cube.
        auto const toggle =
            cuecard::get_resource_on_engine(handler, cuecard::resource_on_engine_key(handler, "SCENE*bgL1GEOM*cube"));
        ASSERT_TRUE(toggle);
        EXPECT_EQ(toggle->get_status(), cuecard::status(0, false));
        ASSERT_EQ(toggle->get_errors()->size(), 1u);
        EXPECT_EQ(state("SCENE*bgL1g1"), cuecard::status(1, false));
        EXPECT_EQ(state("SCENE*bgL1g3"), cuecard::status(1, false));
        // The line starting with "#" is part of the command that was sent, but it must not be
        // recorded as a loaded geometry.
        EXPECT_EQ(state("SCENE*bgL1#c"), cuecard::status(-1, false));
    });
}

TEST(plexo_body_data, clip_fields_become_clip_references) {
    // An Atom entry as the field's text: its derivative file name is the
    // clip, its mp4 rendition the extra text.
    std::string const atom =
        "&lt;entry xmlns='http://www.w3.org/2005/Atom' xmlns:mam='http://www.morvane.com/schema/mam' "
        "xmlns:media='http://search.yahoo.com/mrss/'&gt;&lt;id&gt;urn:c1&lt;/id&gt;"
        "&lt;mam:derivativefilename&gt;news\\intro.mxf&lt;/mam:derivativefilename&gt;&lt;media:group&gt;"
        "&lt;media:content url='http://m/i.mp4' type='video/mp4'/&gt;&lt;/media:group&gt;&lt;/entry&gt;";
    // The Atom markup in the first field is escaped, so it reaches the field as text and not as
    // child elements. The plain second field shows what is sent when the clip is left out.
    std::string const body = "<control object='obj'><data><f name='v' type='video'>" + atom +
                             "</f><f name='a'>1</f></data></control>";
    struct clip_case {
        std::string name;
        std::map<std::string, std::string> variables;
        // Written as text into the configuration override, so the values are "yes" and "no".
        std::string disable;
        std::string data;
    };
    // Names an element below the collection's elements node, which is what lets the clip be
    // resolved in the first two rows.
    std::map<std::string, std::string> const in_collection{{"element", "/show/coll/elements/e1"}};
    // The file name has one backslash, which is doubled like in other values; the rendition
    // follows after a "|" and the next field after the separator. Disabling the clip root takes
    // away only the marker in front. Outside a collection the whole clip field is dropped, and a
    // then becomes the first field with the ON.
    clip_case const cases[] = {
        {"clip root", in_collection, "no", "ON v SET <clip_root>news\\\\intro.mxf|http://m/i.mp4\\0a SET 1"},
        {"no clip root", in_collection, "yes", "ON v SET news\\\\intro.mxf|http://m/i.mp4\\0a SET 1"},
        {"outside a collection", {}, "no", "ON a SET 1"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        host_fixture f("<gfx name='cue'>" + body + "</gfx><coll><elements><e1/></elements></coll>");
        // The override has to be in place before the cue is scheduled, because the command is
        // built from it.
        f.host.with_document([&](trevo::node const& root) {
            trevo::treeutil::set_simple_text(
                trevo::treeutil::get_entry(root, "/config/override/disable_gfx_clip_root"), c.disable);
        });
        f.schedule("cue", 10, c.variables);
        f.host.run_until(10.1);
        ASSERT_TRUE(f.pump_until([&] { return !f.commands_after_connect().empty(); })) << f.host.log();
        f.settle();
        EXPECT_EQ(f.commands_after_connect(), std::vector<std::string>{control + c.data});
    }
}

// Both the scene name and the value hold an accented letter, so the test shows that target and
// text are converted alike and that the command is still recognised as presets, with its two
// reads.
TEST(plexo_body_data, presets_on_a_latin1_handler_stay_presets) {
    host_fixture f("<gfx name='cue'><presets>caf\xc3\xa9</presets></gfx>", "<entry name='encoding'>ISO-8859-1</entry>");
    f.schedule("cue", 10, {{"effective_scene", "n\xc3\xa9ws"}});
    f.host.run_until(10.1);
    ASSERT_TRUE(f.pump_until([&] { return f.commands_after_connect().size() >= 3; })) << f.host.log();
    f.settle();
    // The letter comes in as the two UTF-8 bytes c3 a9 and leaves as the single ISO-8859-1 byte
    // e9.
    std::string const target = "SCENE*n\xe9ws*FUNCTION*Presets";
    EXPECT_EQ(f.commands_after_connect(),
              (std::vector<std::string>{target + "*in SET caf\xe9", target + "*result GET", target + "*error GET"}));
}

TEST(plexo_body_data, deeply_nested_data_is_written_without_running_out_of_stack) {
    // As deep as the tree's reader takes, far deeper than recursion on the
    // item coroutine's stack allows.
    int const depth = 1000;
    std::string open, close, dotted = "e", fields;
    for (int i = 0; i < depth; ++i) {
        open += "<entry name='e'>";
        close += "</entry>";
    }
    // Starts at 1 because dotted already holds the first name: 1000 levels make 1000 names joined
    // by 999 dots.
    for (int i = 1; i < depth; ++i)
        dotted += ".e";
    std::string braces;
    // One brace fewer than there are levels, since the innermost entry is written as a plain
    // value. At a depth of 3 the whole would be e = {e = {e = ""x"";};}; with as many closings as
    // openings.
    for (int i = 1; i < depth; ++i)
        braces += "e = {";
    std::string ends;
    for (int i = 1; i < depth; ++i)
        ends += "};";
    // The three forms show the depth differently: data repeats it in the dotted name, dataobject
    // in the braces, and a control field keeps only the name of the innermost entry, so its
    // command stays short.
    body_case const cases[] = {
        {"data", "<data>" + open + "x" + close + "</data>", {pool + dotted + "=\"\"x\"\";"}},
        {"dataobject", "<dataobject>" + open + "x" + close + "</dataobject>",
         {pool + braces + "e = \"\"x\"\";" + ends}},
        {"control", "<control object='obj'><data><f>" + open + "x" + close + "</f></data></control>",
         {control + "ON e SET x"}},
    };
    for (auto const& c : cases)
        expect_commands(c);
}
