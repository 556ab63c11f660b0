// The data-carrying body children, element XML to what the fake engine
// gets: DataPool data with references, control-object data with clips,
// images and resources, directors, stage and presets, toggles and layer
// preloads, and the timecode read; references that come back to
// themselves end with their report.

#include <gtest/gtest.h>

#include "plexo_host.hpp"

#include "cuecard/resources.hpp"
#include "element_library/operation_timing.hpp"
#include "trevo/treeutil/paths.hpp"

using namespace tollary;
using plexo_test::host_fixture;

namespace {

struct body_case {
    std::string name;
    std::string body; // of the element "cue"
    std::vector<std::string> commands;
    std::map<std::string, std::string> variables = {};
    std::string show = "";     // more elements below /show
    std::string log = "";      // a line the engine log must hold
    std::string std_err = "";  // a line the standard error must hold
    std::string method = "";   // the handler's attribute
    std::string attributes = ""; // of the element
};

void expect_commands(body_case const& c) {
    SCOPED_TRACE(c.name);
    host_fixture f("<gfx name='cue' " + c.attributes + ">" + c.body + "</gfx>" + c.show);
    if (!c.method.empty())
        f.set_handler_attribute("method", c.method);
    f.host.clear_std_streams();
    f.schedule("cue", 10, c.variables);
    f.host.run_until(10.1);
    if (!c.commands.empty()) {
        ASSERT_TRUE(f.pump_until([&] { return f.commands_after_connect().size() >= c.commands.size(); }))
            << f.host.log();
    }
    f.settle();
    EXPECT_EQ(f.commands_after_connect(), c.commands);
    if (!c.log.empty()) {
        EXPECT_TRUE(f.host.log_contains(c.log)) << f.host.log();
    }
    if (!c.std_err.empty()) {
        EXPECT_NE(f.host.std_err().find(c.std_err), std::string::npos) << f.host.std_err();
    }
}

std::string const L = "RENDERER*MAIN_LAYER";
std::string const pool = L + "*FUNCTION*DataPool*Data SET ";
std::string const control = L + "*TREE*obj*FUNCTION*ControlObject*in SET ";

} // namespace

TEST(plexo_body_data, data_and_dataobject_payloads) {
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

TEST(plexo_body_data, control_object_data) {
    std::string const preload = "SCENE*qor_initialize*TREE*1";
    std::string const uses = "<uses><handlers><gfx><images><i>img1</i><i>IMAGE*x</i></images>"
                             "<geoms><g>GEOM*g1</g></geoms></gfx></handlers></uses>";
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

TEST(plexo_body_data, an_image_is_preloaded_once_and_resources_follow_the_answers) {
    std::string const rules = R"([{"exact": "TC*TC_INFO GET", "answer": ""},
      {"regex": ".*ControlObject.*", "answer": "ERROR no object"}])";
    host_fixture f("<gfx name='cue'><control object='obj'><data><f name='a'>1</f></data>"
                   "<uses><handlers><gfx><images><i>img1</i></images><geoms><g>GEOM*g1</g></geoms>"
                   "<fonts><g>FONT*f</g></fonts></gfx></handlers></uses></control></gfx>",
                   "", true, rules);
    f.schedule("cue", 10, {{"plexo", "gfx"}});
    f.schedule("cue", 11, {{"plexo", "gfx"}});
    f.host.run_until(11.1);
    ASSERT_TRUE(f.pump_until([&] { return f.commands_after_connect().size() >= 4; })) << f.host.log();
    f.settle();
    auto const sent = f.commands_after_connect();
    EXPECT_EQ(std::count(sent.begin(), sent.end(), "SCENE*qor_initialize*TREE*1*IMAGE SET \"img1\""), 1) << sent.size();
    EXPECT_EQ(std::count(sent.begin(), sent.end(), control + "ON a SET 1"), 2);
    f.host.with_document([&](trevo::node const& root) {
        auto const handler = trevo::treeutil::get_entry(root, "/scheduler/gfx");
        for (std::string const name : {"GEOM*g1", "FONT*f"}) {
            auto const r = cuecard::get_resource_on_engine(handler, cuecard::resource_on_engine_key(handler, name));
            ASSERT_TRUE(r) << name;
            EXPECT_EQ(r->get_status(), cuecard::status(0, false)) << name;
            ASSERT_EQ(r->get_errors()->size(), 1u) << name;
        }
        auto const image = cuecard::get_resource_on_engine(handler, cuecard::resource_on_engine_key(handler, "img1"));
        ASSERT_TRUE(image);
        EXPECT_EQ(image->get_status(), cuecard::status(1, false));
    });
}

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
    ASSERT_TRUE(f.pump_until([&] { return f.engine.assembled().size() == 1; })) << f.host.log();
    f.settle();
    EXPECT_EQ(f.engine.assembled()[0], control + "ON a SET " + value);
    auto const sent = f.commands_after_connect();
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
