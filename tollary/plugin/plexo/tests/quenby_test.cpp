// Client command strings: the splitter, the step filter, the alternative's
// layer swap and the commands each playout step adds.

#include <gtest/gtest.h>

#include <iostream>
#include <string>
#include <vector>

#include "kerrow/testing/captured_stream.hpp"
#include "plexo/quenby_commands.hpp"
#include "sequencer/item.hpp"
#include "trevo/document.hpp"
#include "trevo/document_lock.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/xml.hpp"

using namespace tollary;
using namespace tollary::plugin;

namespace {

// Standard error, kept while the guard lives.
struct captured_cerr {
    captured_cerr() : old(std::cerr.rdbuf(&stream)) {}
    ~captured_cerr() { std::cerr.rdbuf(old); }
    std::string text() const { return stream.text(); }
    kerrow::testing::captured_stream stream;
    std::streambuf* old;
};

std::string const diagnostic = "Could not parse quenby commands (very strange).\n";

} // namespace

TEST(quenby_strings, splitter_table) {
    struct split_case {
        std::string text;
        std::vector<std::string> commands;
        bool diagnostic;
    };
    split_case const cases[] = {
        {"A 1 ||||| B 2 ||||| C 3", {"A 1", "B 2", "C 3"}, false},
        {"A||||B", {"A||||B"}, false},
        {"A|||||||B", {"A", "||B"}, false},
        {"", {}, false},
        {" \t\r\n\v\f", {}, false},
        {"  single command  x", {"single command  x"}, false},
        {"|||||A|||||", {"A"}, false},
        {"A ||||| ||||| B", {"A", "B"}, false},
        {"A|||||B\n", {"A", "B"}, true},
        {"A ||||| B |||||   ", {"A", "B"}, false},
        {"\n  A", {"A"}, false},
        {"A trailing blanks   ", {"A trailing blanks"}, true},
        {"|||||", {}, false},
        {"||||| \n |||||", {}, false},
        {"||||||||||||||||||||||||||||||||||", {"||||"}, false},  // seven bars too, in a run
        {"A\xa0|||||B", {"A\xa0", "B"}, false}, // 0xA0 is no whitespace
        {"A\n|||||\nB", {"A", "B"}, false},
        {"multi\nline ||||| x", {"multi\nline", "x"}, false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.text);
        captured_cerr err;
        EXPECT_EQ(quenby_cmd_parser::parse_commands(c.text), c.commands);
        EXPECT_EQ(err.text(), c.diagnostic ? diagnostic : "");
    }
}

TEST(quenby_strings, step_filter_table) {
    struct filter_case {
        char const* command;
        char const* step;
        std::optional<std::string> selected;
    };
    filter_case const cases[] = {
        {"!load,prepare:RENDERER SET_OBJECT SCENE*x", "load", "RENDERER SET_OBJECT SCENE*x"},
        {"!load,prepare:RENDERER SET_OBJECT SCENE*x", "prepare", "RENDERER SET_OBJECT SCENE*x"},
        {"!load,prepare:RENDERER SET_OBJECT SCENE*x", "take", std::nullopt},
        {"!loader:X", "load", std::nullopt},
        {"!take", "take", std::nullopt},
        {"!take:", "take", ""},
        {"!take:A:B", "take", "A:B"},
        {"!cue,take:X", "take", "X"},
        {"!cue:take,X", "take", std::nullopt}, // names end at the first ":"
        {"!,take:X", "take", "X"},
        {"!tak:X", "take", std::nullopt},
        {"!:X", "take", std::nullopt},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(std::string(c.command) + " / " + c.step);
        EXPECT_EQ(select_marked_command(c.command, c.step), c.selected);
    }
}

TEST(quenby_strings, replace_layer_never_replaces_inserted_text) {
    EXPECT_EQ(replace_layer("FRONT*A FRONT*B", "FRONT", "BACK"), "BACK*A BACK*B");
    EXPECT_EQ(replace_layer("L1 L1", "L1", "L1x"), "L1x L1x");
    EXPECT_EQ(replace_layer("aaa", "aa", "b"), "ba");
    EXPECT_EQ(replace_layer("x", "", "y"), "x");
}

namespace {

char const* const tree = R"(<entry>
  <masters><entry name="m"><layers><one_of>
    <entry concept="A" variant="1">FRONT</entry>
    <entry concept="B" variant="1">BACK</entry>
    <entry concept="A" variant="2">FRONTX</entry>
    <entry concept="A" variant="3">FRONTY</entry>
  </one_of></layers></entry></masters>
  <element name="el"><default_alternatives><concept>A</concept><variant>1</variant></default_alternatives><master_template>/masters/m</master_template></element>
  <element name="bare"/>
  <body name="b"/>
</entry>)";

class quenby_child : public ::testing::Test {
protected:
    quenby_child() : lock(scope.document()) {
        doc = scope.document();
        doc->insert_before(trevo::treeutil::xml_to_element(doc, tree), trevo::node::null);
    }
    trevo::node at(std::string const& path) { return trevo::treeutil::get_entry(doc.as_node(), path); }

    // The commands the child `xml` adds after `before` (already in the list).
    std::vector<std::string> run(std::string const& xml, std::vector<std::pair<std::string, std::string>> const& vars = {},
                                 std::vector<std::string> const& before = {},
                                 plexocmd::scene_locator const& locator = plexocmd::scene_locator()) {
        trevo::node const body = at("/b");
        trevo::node const child = trevo::treeutil::xml_to_element(doc, xml);
        body->insert_before(child, trevo::node::null);
        schedule::item const i(kerrow::weak_task_serializer(), body);
        i.set_variable("element", "/el");
        for (auto const& [k, v] : vars) i.set_variable(k, v);
        plexo_directives d;
        for (auto const& b : before) add_directive(d, b);
        marked.clear();
        add_quenby_command_string(i, d, locator, [this](std::string const& s) { marked.push_back(s); }, child);
        body->remove_child(child);
        std::vector<std::string> out;
        for (auto const& c : d.commands) out.push_back(c->text());
        return out;
    }

    trevo::scoped_document scope;
    trevo::document_lock lock;
    trevo::document doc;
    std::vector<std::string> marked;
};

} // namespace

TEST_F(quenby_child, steps_add_their_stage_commands) {
    struct step_case {
        std::string xml;
        std::vector<std::pair<std::string, std::string>> vars;
        std::vector<std::string> commands;
    };
    std::string const L = "RENDERER*MAIN_LAYER";
    step_case const cases[] = {
        {"<quenby_command_string command='continue'>A|||||B</quenby_command_string>", {}, {L + "*STAGE CONTINUE"}},
        {"<quenby_command_string command='take'>A</quenby_command_string>", {}, {"A", L + "*STAGE START"}},
        {"<quenby_command_string command='cue'>A</quenby_command_string>", {}, {"A", L + "*STAGE SHOW 0.0"}},
        {"<quenby_command_string command='read'>A</quenby_command_string>", {},
         {"A", L + "*STAGE SHOW 0.0", L + "*STAGE SHOW $quenby1"}},
        {"<quenby_command_string command='cut'>A</quenby_command_string>", {},
         {"A", L + "*STAGE SHOW $noanim", L + "*STAGE*DIRECTOR*clipanim1 START"}},
        {"<quenby_command_string command='out'>A</quenby_command_string>", {}, {"A", L + " SET_OBJECT"}},
        {"<quenby_command_string command='out'>A</quenby_command_string>", {{"plexo_layer", "FRONT"}},
         {"A", "RENDERER*FRONT_LAYER SET_OBJECT"}},
        {"<quenby_command_string command='load'>A</quenby_command_string>", {}, {"A"}},
        {"<quenby_command_string command='other'>A</quenby_command_string>", {}, {"A"}},
        {"<quenby_command_string>A</quenby_command_string>", {}, {"A"}},
        // keep_default "no": only the marked command of the step, then the stage command.
        {"<quenby_command_string command='take' keep_default='no'>plain ||||| !take:T</quenby_command_string>", {},
         {"T", L + "*STAGE START"}},
        {"<quenby_command_string command='take' keep_default='No'>plain ||||| !cue:T</quenby_command_string>", {},
         {"plain", L + "*STAGE START"}},
        {"<quenby_command_string command='take'>A</quenby_command_string>", {{"ZARN_SEND_AS_IS", "yes"}}, {"A"}},
        {"<quenby_command_string command='take'>A</quenby_command_string>", {{"ZARN_SEND_AS_IS", "YES"}},
         {"A", L + "*STAGE START"}},
        {"<quenby_command_string command='take'>!take:   </quenby_command_string>", {}, {L + "*STAGE START"}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.xml);
        EXPECT_EQ(run(c.xml, c.vars), c.commands);
    }
}

TEST_F(quenby_child, alternatives_swap_the_default_layer) {
    std::string const xml = "<quenby_command_string command='load'>FRONT*a ||||| x FRONT</quenby_command_string>";
    struct alt_case {
        std::vector<std::pair<std::string, std::string>> vars;
        std::vector<std::string> commands;
    };
    alt_case const cases[] = {
        {{}, {"FRONT*a", "x FRONT"}},
        {{{"alternative_concept", "B"}}, {"BACK*a", "x BACK"}},
        {{{"alternative_variant", "2"}}, {"FRONTX*a", "x FRONTX"}}, // the default concept with it
        {{{"alternative_concept", "C"}}, {"FRONT*a", "x FRONT"}},   // no such alternative
        {{{"alternative_concept", "A"}, {"alternative_variant", "1"}}, {"FRONT*a", "x FRONT"}},
    };
    for (auto const& c : cases) EXPECT_EQ(run(xml, c.vars), c.commands);
    // Without a master template or defaults the string stays as it is.
    trevo::node const el = at("/el");
    el->remove_child(trevo::treeutil::get_entry(el, "master_template"));
    EXPECT_EQ(run(xml, {{"alternative_concept", "B"}}), (std::vector<std::string>{"FRONT*a", "x FRONT"}));
}

TEST_F(quenby_child, reading_the_defaults_makes_missing_children) {
    trevo::node const defaults = trevo::treeutil::get_entry(at("/el"), "default_alternatives");
    defaults->remove_child(trevo::treeutil::get_entry(defaults, "variant"));
    // (A, "") has no layer: nothing is swapped.
    EXPECT_EQ(run("<quenby_command_string command='load'>FRONT</quenby_command_string>", {{"alternative_concept", "B"}}),
              std::vector<std::string>{"FRONT"});
    EXPECT_TRUE(trevo::treeutil::get_entry(defaults, "variant"));
}

TEST_F(quenby_child, load_and_prepare_mark_the_last_scene) {
    std::string const two = "RENDERER SET_OBJECT SCENE*a ||||| RENDERER SET_OBJECT SCENE*b";
    EXPECT_EQ(run("<quenby_command_string command='load'>" + two + "</quenby_command_string>"),
              (std::vector<std::string>{"RENDERER SET_OBJECT SCENE*a", "RENDERER SET_OBJECT SCENE*b"}));
    EXPECT_EQ(marked, std::vector<std::string>{"b"});
    run("<quenby_command_string command='take'>" + two + "</quenby_command_string>");
    EXPECT_TRUE(marked.empty());
    // Marked commands do not name the scene; ZARN_SEND_AS_IS still marks it.
    run("<quenby_command_string command='load'>!load:RENDERER SET_OBJECT SCENE*m</quenby_command_string>");
    EXPECT_TRUE(marked.empty());
    run("<quenby_command_string command='load'>RENDERER SET_OBJECT SCENE*s</quenby_command_string>",
        {{"ZARN_SEND_AS_IS", "yes"}});
    EXPECT_EQ(marked, std::vector<std::string>{"s"});
}

TEST_F(quenby_child, prepare_loads_first_and_cues_last) {
    EXPECT_EQ(run("<quenby_command_string command='prepare'>RENDERER SET_OBJECT SCENE*news ||||| X</quenby_command_string>",
                  {}, {"EARLIER"}),
              (std::vector<std::string>{"SCENE*news LOAD", "EARLIER", "RENDERER SET_OBJECT SCENE*news", "X",
                                        "SCENE*news CUE"}));
    EXPECT_EQ(marked, std::vector<std::string>{"news"});
    // Without a scene command: the empty scene name.
    EXPECT_EQ(run("<quenby_command_string command='prepare'>X</quenby_command_string>"),
              (std::vector<std::string>{"SCENE* LOAD", "X", "SCENE* CUE"}));
    EXPECT_TRUE(marked.empty());
}

TEST_F(quenby_child, out_uses_the_builders_locator) {
    plexocmd::megalane_scene_locator const megalane;
    at("/b")->set_attribute("on", "playing");
    EXPECT_EQ(run("<quenby_command_string command='out'/>", {}, {}, megalane),
              std::vector<std::string>{"MEGALANE*PLAYING*SCENE SET_OBJECT"});
    at("/b")->set_attribute("on", "");
    EXPECT_EQ(run("<quenby_command_string command='out'/>", {}, {}, megalane),
              std::vector<std::string>{"RENDERER SET_OBJECT"});
}
