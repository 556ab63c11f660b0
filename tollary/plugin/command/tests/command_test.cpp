// The command plug-in in a whole engine.

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "sequencer/testing/plugin_test_host.hpp"

namespace tollary::schedule::testing {
namespace {

// A script element /logic/init/c holding `script` (XML text) and `children`;
// `logic` goes below /logic, `rest` below the root.
std::string doc(std::string const& script, std::string const& children = "", std::string const& logic = "",
                std::string const& rest = "") {
    // The script goes in as raw XML ahead of `children`, so quotes and line feeds may stand in it,
    // but "<" or "&" would be read as markup. With `c` three steps below the root, three ".."
    // steps lead from it to the root.
    return R"(<entry format="2"><logic><entry name="init"><command name="c">)" + script + children + "</command></entry>" +
           logic + "</logic><data/>" + rest + "</entry>";
}

// The probe lists the variables it is to show; one that was not set appears with an empty value,
// as in "3=".
std::string const sub = R"(<entry name="sub"><varprobe name="p" vars="x,1,2,3"/></entry>)";

// The attribute holds numbers separated by blanks, in seconds. The host's origin is in
// nanoseconds, so it is divided by 1e9 and subtracted, which leaves times relative to the host's
// start.
std::vector<double> stamps(plugin_test_host& host, std::string const& path, std::string const& name) {
    std::istringstream in(host.attribute(path, name));
    std::vector<double> out;
    double const origin = static_cast<double>(host.origin().count()) / 1e9;
    for (double t; in >> t;) out.push_back(t - origin);
    return out;
}

// `seen` is the probe's whole record, so a second run of the command or a missing variable would
// also show as a difference.
struct run_case {
    char const* name;
    char const* script;
    char const* seen;
};

class command_runs : public ::testing::TestWithParam<run_case> {};

// `sub` is a child of the script element, so its name is found directly and the search paths play
// no part. The empty error text shows that no line was refused on the way.
TEST_P(command_runs, a_named_child_entry_with_variables_and_arguments) {
    plugin_test_host host(doc(GetParam().script, sub), {"command", "varprobe"});
    host.start();
    host.run_until(3);
    EXPECT_EQ(host.attribute("/logic/init/c/sub/p", "seen"), GetParam().seen) << host.std_err();
    EXPECT_EQ(host.std_err(), "");
}

// In "x = 1 " the name is everything before "=", blank included, so the variable is "x " and the
// probe's `x` stays empty. The two blanks in "sub a  b" make an empty second argument and push "b"
// to the third.
INSTANTIATE_TEST_SUITE_P(cases, command_runs,
                         ::testing::Values(run_case{"variable_and_arguments", "x=1\nsub a b", "{x=1,1=a,2=b,3=}"},
                                           run_case{"quoted_argument", "sub \"a b\" c", "{x=,1=a b,2=c,3=}"},
                                           run_case{"empty_word", "sub a  b", "{x=,1=a,2=,3=b}"},
                                           run_case{"argument_over_variable", "1=z\nx=1\nx=2\nsub a", "{x=2,1=a,2=,3=}"},
                                           run_case{"variable_kept_as_written", "x = 1 \nsub", "{x=,1=,2=,3=}"}),
                         [](auto const& info) { return std::string(info.param.name); });

// The single stamp also shows that the command ran just once.
TEST(command_run, commands_start_when_the_script_runs) {
    plugin_test_host host(doc("sub", sub), {"command", "varprobe"});
    host.start();
    host.run_until(3);
    // The script ran in its pre, the pre-schedule time before its moment of 1 s.
    EXPECT_EQ(stamps(host, "/logic/init/c/sub/p", "when"), std::vector<double>{0});
}

// "/cmd1" is looked up from the root first, is not there, and is then joined to
// "/logic/element/commands". "cmd2" joins to "/logic/element/commandscmd2", which does not exist.
TEST(command_run, names_are_searched_below_the_search_paths) {
    plugin_test_host host(doc("/cmd1\ncmd2 q", "", R"(<entry name="element"><entry name="commands">
          <varprobe name="cmd1"/><entry name="cmd2"><varprobe name="p" vars="1"/></entry></entry></entry>)"),
                          {"command", "varprobe"});
    host.start();
    host.run_until(3);
    EXPECT_EQ(host.attribute("/logic/element/commands/cmd1", "pre"), "1") << host.std_err();
    // Without a leading "/" the name is joined directly to the search path.
    EXPECT_EQ(host.attribute("/logic/element/commands/cmd2/p", "pre"), "");
    EXPECT_NE(host.std_err().find("Invalid reference to 'cmd2'\n"), std::string::npos);
    // The document sets no search path, so this text is the default, left in the tree when the
    // paths were read.
    EXPECT_EQ(host.text("/scheduler/command/path"), "/logic/element/commands");
}

// "/go" is not at the root, so the paths come into play: "/nowhere/go" fails, the empty piece
// between the semicolons is skipped, and "/second/go" is found.
TEST(command_run, several_search_paths_are_tried_in_order) {
    plugin_test_host host(doc("/go", "", "",
                              R"(<scheduler><handler name="command" type="command"><path>/nowhere;;/second</path>
                                 </handler></scheduler><second><varprobe name="go"/></second>)"),
                          {"command", "varprobe"});
    host.start();
    host.run_until(3);
    EXPECT_EQ(host.attribute("/second/go", "pre"), "1");
}

// The blank before "sub" ends an empty first word, so the command name is "" and "sub" is only its
// argument. That is why the probe must not have run, although `sub` exists as a child. The
// assignment on the last line proves that both refusals left the script running.
TEST(command_run, unknown_and_empty_names_are_refused_and_the_script_goes_on) {
    plugin_test_host host(doc("nosuch\n sub\n/data/after=1", sub), {"command", "varprobe"});
    host.start();
    host.run_until(3);
    EXPECT_NE(host.std_err().find("Invalid reference to 'nosuch'\n"), std::string::npos);
    EXPECT_NE(host.std_err().find("Invalid reference to ''\n"), std::string::npos);
    EXPECT_EQ(host.attribute("/logic/init/c/sub/p", "pre"), "");
    EXPECT_EQ(host.text("/data/after"), "1");
}

struct assignment_case {
    char const* script;
    char const* path;
    char const* text;
};

class command_assignments : public ::testing::TestWithParam<assignment_case> {};

TEST_P(command_assignments, write_tree_texts) {
    plugin_test_host host(doc(GetParam().script), {"command"});
    host.start();
    host.run_until(3);
    EXPECT_EQ(host.text(GetParam().path), GetParam().text);
    EXPECT_EQ(host.std_err(), "");
}

// One blank after "=" is dropped and any further one kept, so "=  b" writes " b"; blanks before
// "=" all go. Only the first "=" splits, which leaves "a=b" as a value. The last case climbs from
// `c` over `init` and `logic` to the root and then down into `data`.
INSTANTIATE_TEST_SUITE_P(cases, command_assignments,
                         ::testing::Values(assignment_case{"./a=b", "/logic/init/c/a", "b"},
                                           assignment_case{"./a= b", "/logic/init/c/a", "b"},
                                           assignment_case{"./a=  b", "/logic/init/c/a", " b"},
                                           assignment_case{"./a  =b", "/logic/init/c/a", "b"},
                                           assignment_case{"/data/x/y=1", "/data/x/y", "1"},
                                           assignment_case{"/data/x=a=b", "/data/x", "a=b"},
                                           assignment_case{"./../../../data/up=1", "/data/up", "1"}));

// The path is " a" once its trailing blank is gone. The entry is looked for in the XML, where the
// leading blank of its name can be seen.
TEST(command_assignment, leading_blanks_stay_in_the_path) {
    plugin_test_host host(doc("./ a =v"), {"command"});
    host.start();
    host.run_until(3);
    std::string const xml = host.xml("/logic/init/c");
    EXPECT_NE(xml.find(R"(<entry name=" a">v</entry>)"), std::string::npos) << xml;
}

TEST(command_assignment, later_lines_see_earlier_assignments) {
    plugin_test_host host(doc("/data/word=hello\nsub", R"(<entry name="sub"><varprobe name="p"/></entry>)"),
                          {"command", "varprobe"});
    host.start();
    host.run_until(3);
    EXPECT_EQ(host.text("/data/word"), "hello");
    EXPECT_EQ(host.attribute("/logic/init/c/sub/p", "pre"), "1");
}

class command_protected : public ::testing::TestWithParam<char const*> {};

TEST_P(command_protected, stops_the_script) {
    std::string const path = GetParam();
    // The line before must take effect and the line after must not, which tells a stopped script
    // from one that skips a line or never ran.
    plugin_test_host host(doc("/data/before=1\n" + path + "=wiped\n/data/after=1"), {"command"});
    host.start();
    host.run_until(3);
    // The message names the path without its leading "./".
    std::string const shown = path.rfind("./", 0) == 0 ? path.substr(2) : path;
    EXPECT_NE(host.std_err().find("Protected node [" + shown + "] cannot be assigned text to!\n"), std::string::npos)
        << host.std_err();
    EXPECT_EQ(host.text("/data/before"), "1");
    EXPECT_FALSE(host.exists("/data/after"));
    // Replacing the document's text would have removed this element, and replacing the settings'
    // text would have removed the entry checked next.
    EXPECT_TRUE(host.exists("/logic/init/c"));
    EXPECT_TRUE(host.exists("/scheduler/filename"));
}

// The spellings reach the check in different ways: "/x/../scheduler" resolves to the settings,
// "./../../.." to "/", and "/.." climbs above the root and gives the empty path. "#document" is
// matched as written, before any resolving.
INSTANTIATE_TEST_SUITE_P(spellings, command_protected,
                         ::testing::Values("/", "/#", "//", "/scheduler", "/scheduler/", "/./scheduler", "//scheduler",
                                           "/x/../scheduler", "/..", "./../../../scheduler", "./../../..",
                                           "./#document"));

// The last letter of the first value is two bytes, 0xC3 and 0xA9, both above the ASCII range. The
// value is refused as a whole, so not even "caf" is written, and the next line still runs.
TEST(command_assignment, values_outside_ascii_are_refused_line_by_line) {
    plugin_test_host host(doc("/data/a=caf\xc3\xa9\n/data/b=plain"), {"command"});
    host.start();
    host.run_until(3);
    EXPECT_NE(host.std_err().find("Found non unicode characters in input string!\n"), std::string::npos);
    EXPECT_EQ(host.text("/data/a"), "");
    EXPECT_EQ(host.text("/data/b"), "plain");
}

} // namespace
} // namespace tollary::schedule::testing
