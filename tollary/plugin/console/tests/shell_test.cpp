// The console's engine-thread side without the reader: line cutting, word
// splitting, the interpreter's assignments, variables and command search,
// and the tree shell commands.

#include <gtest/gtest.h>

#include <algorithm>

#include <chrono>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "console/console_commands.hpp"
#include "console/console_interpreter.hpp"
#include "console/line_cutter.hpp"
#include "kerrow/async/piece_chains.hpp"
#include "sequencer/item.hpp"
#include "sequencer/testing/plugin_test_host.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/release_in_pieces.hpp"
#include "trevo/treeutil/text.hpp"

namespace tollary::schedule::testing {
namespace {

using plugin::console_commands;
using plugin::console_interpreter;
using plugin::console_pieces;
using plugin::line_cutter;
using plugin::split_words;

TEST(line_cutter, lines_however_the_reads_cut_them) {
    struct cut_case {
        char const* what;
        std::vector<std::string> reads;
        std::vector<std::string> lines;
        std::vector<std::size_t> refused;
    };
    std::string const longest(line_cutter::longest, 'x');
    std::vector<cut_case> const cases = {
        {"LF ends a line", {"ls\n"}, {"ls"}, {}},
        {"one CR before LF is dropped", {"ls\r\n"}, {"ls"}, {}},
        {"only one CR", {"ls\r\r\n"}, {"ls\r"}, {}},
        {"an empty line", {"\n"}, {""}, {}},
        {"split across reads", {"p", "w", "d\r", "\nls", "\n"}, {"pwd", "ls"}, {}},
        {"several in one read", {"a\nb\r\nc\n"}, {"a", "b", "c"}, {}},
        {"a last line without LF", {"tail"}, {"tail"}, {}},
        {"the longest line", {longest + "\r\n"}, {longest}, {}},
        {"one byte more is refused", {longest + "y\n", "next\n"}, {"next"}, {line_cutter::longest + 1}},
        {"a megabyte pasted", {std::string(1 << 20, 'm') + "\nafter\n"}, {"after"}, {1u << 20}},
        {"a long line in pieces", {std::string(3000, 'a'), std::string(3000, 'b'), "\nok\n"}, {"ok"}, {6000}},
        {"binary bytes", {std::string("\x00\x01\xff", 3) + "\n"}, {std::string("\x00\x01\xff", 3)}, {}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> lines;
        std::vector<std::size_t> refused;
        line_cutter cutter([&](std::string const& l) { lines.push_back(l); },
                           [&](std::size_t n) { refused.push_back(n); });
        for (auto const& r : c.reads) cutter.feed(r);
        cutter.finish();
        EXPECT_EQ(lines, c.lines);
        EXPECT_EQ(refused, c.refused);
    }
}

TEST(split_words, quotes_escapes_and_blanks) {
    struct words_case {
        std::string line;
        std::vector<std::string> words;
    };
    std::vector<words_case> const cases = {
        {"run a \"b c\" d\\ e", {"run", "a", "b c", "d e"}},
        {"x a\\nb", {"x", "a\nb"}},
        {"x \\r\\t", {"x", "\r\t"}},
        {"x  y", {"x", "", "y"}},
        {"x y ", {"x", "y"}},
        {"x \\\"q\\\"", {"x", "\"q\""}},
        {"x \\\\", {"x", "\\"}},
        {"x n r t", {"x", "n", "r", "t"}},
        {"\"\"", {}},
        {"", {}},
        {" ", {""}},
        {"\"open quote", {"open quote"}},
        {"trailing\\", {"trailing"}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(split_words(c.line), c.words);
    }
}

std::string const shell_document = R"(<entry>
    <scheduler><log_level>90</log_level></scheduler>
    <data><entry name="a">text</entry><entry name="b" colour="red">text</entry><entry name="c">other</entry>
      <entry name="parent"><entry name="child"/></entry></data>
    <my-rundown/>
  </entry>)";

struct console_shell : ::testing::Test {
    plugin_test_host host{shell_document, {"set", "var"}};
    std::ostringstream out, errors;
    std::unique_ptr<console_commands> commands;
    std::unique_ptr<console_interpreter> interpreter;
    trevo::node current;

    void SetUp() override {
        host.start();
        host.run_until_idle();
        // The engine's start empties /logic; the command goes in afterwards.
        host.insert("/logic/element/commands",
                    R"(<set name="start"><path>/data/started</path><value><var>1</var>|<var>2</var>|<var>who</var></value></set>)");
        host.with_document([&](trevo::node root) {
            trevo::node entry = trevo::treeutil::acquire_entry(root, "/scheduler/console");
            item console_item(host.engine(), entry, moment());
            interpreter = std::make_unique<console_interpreter>(console_item, errors);
            commands = std::make_unique<console_commands>(out);
            current = entry;
            return 0;
        });
    }
    void TearDown() override {
        host.with_document([&](trevo::node) {
            interpreter.reset();
            current = trevo::node();
            return 0;
        });
    }

    // What a shell line prints; "(not handled)" when it is no command.
    std::string shell(std::string const& line) {
        out.str("");
        bool const handled = host.with_document([&](trevo::node) { return commands->execute(line, current); });
        return handled ? out.str() : "(not handled)";
    }
    std::string text_line(std::string const& line) {
        errors.str("");
        host.with_document([&](trevo::node) {
            interpreter->set_current_node(current);
            interpreter->process_text(line);
            return 0;
        });
        return errors.str();
    }
    std::string where() {
        return host.with_document([&](trevo::node) { return trevo::treeutil::path(current); });
    }
};

TEST_F(console_shell, assignments_and_protected_paths) {
    struct assign_case {
        std::string line;
        std::string error;
        std::string path;     // checked when not empty
        std::string expected; // its text
    };
    std::vector<assign_case> const cases = {
        {"/x/y = hello", "", "/x/y", "hello"},
        {"/x/y=  two", "", "/x/y", " two"},
        {"/scheduler/x = ok", "", "/scheduler/x", "ok"},
        {"/ = no", "Protected node [/] cannot be assigned text to!\n", "", ""},
        {"// = no", "Protected node [//] cannot be assigned text to!\n", "", ""},
        {"/# = no", "Protected node [/#] cannot be assigned text to!\n", "", ""},
        {"/scheduler = no", "Protected node [/scheduler] cannot be assigned text to!\n", "", ""},
        {"/scheduler/ = no", "Protected node [/scheduler/] cannot be assigned text to!\n", "", ""},
        // Paths that name the root or /scheduler once resolved.
        {"/./ = x", "Protected node [/./] cannot be assigned text to!\n", "/data/a", "text"},
        {"/. = x", "Protected node [/.] cannot be assigned text to!\n", "/data/a", "text"},
        {"/data/.. = x", "Protected node [/data/..] cannot be assigned text to!\n", "/data/a", "text"},
        {"/data/a/../.. = x", "Protected node [/data/a/../..] cannot be assigned text to!\n", "/data/a", "text"},
        {"/.. = x", "Protected node [/..] cannot be assigned text to!\n", "/data/a", "text"},
        {"/#document = x", "Protected node [/#document] cannot be assigned text to!\n", "/data/a", "text"},
        {"//scheduler = x", "Protected node [//scheduler] cannot be assigned text to!\n", "/scheduler/x", "ok"},
        {"/scheduler/. = x", "Protected node [/scheduler/.] cannot be assigned text to!\n", "/scheduler/x", "ok"},
        {"/data/../scheduler = x", "Protected node [/data/../scheduler] cannot be assigned text to!\n",
         "/scheduler/x", "ok"},
        {"/x/y = caf\xc3\xa9", "Found non unicode characters in input string!\n", "/x/y", " two"},
        {"/x/y = \x80", "Found non unicode characters in input string!\n", "/x/y", " two"},
        // Lines after a refused one are dropped; those before keep their effect.
        {"/x/z = 1\n/ = 2\n/x/z = 3", "Protected node [/] cannot be assigned text to!\n", "/x/z", "1"},
        {"/x/w = 1\r\n/x/w = 2", "", "/x/w", "2"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.line);
        std::string const error = text_line(c.line);
        EXPECT_EQ(error, c.error);
        if (!c.path.empty()) {
            EXPECT_EQ(host.text(c.path), c.expected);
        }
    }
    // "./" and "./=" are relative to the current node.
    shell("cd /data/c");
    EXPECT_EQ(text_line("./=mine"), "");
    EXPECT_EQ(host.text("/data/c"), "mine");
    EXPECT_EQ(text_line("./sub = deep"), "");
    EXPECT_EQ(host.text("/data/c/sub"), "deep");
    shell("cd /data");
    EXPECT_EQ(text_line("./.. = gone"), "Protected node [..] cannot be assigned text to!\n") << "/data's parent";
    EXPECT_EQ(host.text("/data/c"), "mine");
}

// A step of blanks names no node: it is refused, not made a child " ".
TEST_F(console_shell, a_path_that_names_no_node_is_refused) {
    struct blank_case {
        std::string line, error;
    };
    std::vector<blank_case> const cases = {
        {"./ = x", "Unknown node [ ]!\n"},
        {"./  = x", "Unknown node [ ]!\n"},
        {"/data/ /x = 1", "Unknown node [/data/ /x]!\n"},
        {"/ /x = 1", "Unknown node [/ /x]!\n"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.line);
        shell("cd /data/c");
        EXPECT_EQ(text_line(c.line), c.error);
        EXPECT_EQ(host.xml("/data/c"), R"(<entry name="c">other</entry>)");
        EXPECT_FALSE(host.exists("/data/ "));
        EXPECT_FALSE(host.exists("/ "));
    }
    // A name with blanks beside other characters is a name.
    EXPECT_EQ(text_line("./a b = x"), "");
    EXPECT_EQ(host.text("/data/c/a b"), "x");
}

TEST_F(console_shell, variables_and_command_runs) {
    // a/b=1 stores a variable; the tree does not change.
    EXPECT_EQ(text_line("a/b=1"), "");
    EXPECT_FALSE(host.exists("/a"));
    EXPECT_EQ(text_line("who= desk"), "");
    EXPECT_EQ(text_line("2=stored"), "");
    ASSERT_EQ(interpreter->variables().size(), 3u);
    EXPECT_EQ(interpreter->variables()[1].second, " desk");

    // The default search path finds start only from its own folder.
    EXPECT_EQ(text_line("start x"), "Invalid reference to 'start'\n");
    EXPECT_EQ(host.text("/scheduler/command/path"), "/logic/element/commands");
    shell("cd /logic/element/commands");
    EXPECT_EQ(text_line("start \"first word\" second"), "");
    host.run_until_idle();
    // Arguments overwrite stored variables of the same name.
    EXPECT_EQ(host.text("/data/started"), "first word|second| desk");

    EXPECT_EQ(text_line("/logic/element/commands/start only"), "");
    host.run_until_idle();
    EXPECT_EQ(host.text("/data/started"), "only|stored| desk");

    host.with_document([&](trevo::node) {
        interpreter->clear_variables();
        return 0;
    });
    EXPECT_TRUE(interpreter->variables().empty());
}

// The error lines go to the log: what was typed shows escaped there, one
// line whatever it held (a terminal's escape sequence, a CR from "\\r",
// bytes of no UTF-8), the characters of other scripts as they are.
TEST_F(console_shell, typed_text_in_error_lines_is_escaped) {
    struct typed_case {
        std::string line, error;
    };
    std::vector<typed_case> const cases = {
        {"a\x1b[2Jb", "Invalid reference to 'a\\x1b[2Jb'\n"},
        {"x\\r2026-01-01 FORGED", "Invalid reference to 'x\\r2026-01-01'\n"},
        {"bad\xff\xfe", "Invalid reference to 'bad\\xff\\xfe'\n"},
        {"gr\xc3\xbc\xc3\x9f"
         "e",
         "Invalid reference to 'gr\xc3\xbc\xc3\x9f"
         "e'\n"},
        {"/data/ /\x1b[0m = 1", "Unknown node [/data/ /\\x1b[0m]!\n"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(text_line(c.line), c.error);
    }
}

TEST_F(console_shell, search_path_order) {
    host.with_document([&](trevo::node root) {
        trevo::treeutil::set_simple_text(trevo::treeutil::acquire_entry(root, "/scheduler/command/path"),
                                         ";/nowhere/;/logic/element/commands/;");
        return 0;
    });
    host.insert("/data", R"(<set name="start"><path>/data/which</path><value>current</value></set>)");
    host.insert("/scheduler/console", R"(<set name="start"><path>/data/which</path><value>entry</value></set>)");
    struct order_case {
        std::string cd, expected;
    };
    // The console's entry wins over the current node, which wins over the path.
    shell("cd /my-rundown");
    EXPECT_EQ(text_line("start"), "");
    host.run_until_idle();
    EXPECT_EQ(host.text("/data/which"), "entry");
    shell("rm -r /scheduler/console/start");
    shell("cd /data");
    EXPECT_EQ(text_line("start"), "");
    host.run_until_idle();
    EXPECT_EQ(host.text("/data/which"), "current");
    shell("cd /my-rundown");
    EXPECT_EQ(text_line("start a b"), "");
    host.run_until_idle();
    EXPECT_EQ(host.text("/data/started"), "a|b|");
}

TEST_F(console_shell, help_lists_and_explains) {
    EXPECT_EQ(shell("help"), "Commands:\n  reinitialize    Reinitialize the Tollary.\n  list            Print long queue "
                             "status.\n  cd\t\tChanges (node)directory to specified element.\n  comparetext\t\tCompares "
                             "text nodes\n  help\t\tDisplays help on a command\n  ls\t\tList the contents of the "
                             "current folder.\n  mv\t\tMoves a node(arg 1) to node(arg 2))\n  pwd\t\tPrint the current "
                             "working directory\n  rm\t\tDelete nodes command\n\n\n");
    EXPECT_EQ(shell("help reinitialize"), "No such command 'reinitialize' found\n");
    EXPECT_EQ(shell("help help"), "help: displays help on a command CMD\nusage: help CMD\n\nNo options available\n");
    EXPECT_EQ(shell("help pwd"), "pwd: Print the current working directory\nusage: pwd\n\nNo options provided\n");
    EXPECT_EQ(shell("exit"), "(not handled)");
    EXPECT_EQ(shell(" ls"), "(not handled)");
}

TEST_F(console_shell, cd_and_pwd) {
    struct cd_case {
        std::string line, printed, now;
    };
    std::vector<cd_case> const cases = {
        {"pwd", "/scheduler/console\n", "/scheduler/console"},
        {"cd /data/parent", "/data/parent\n", "/data/parent"},
        {"cd child", "/data/parent/child\n", "/data/parent/child"},
        {"cd ..", "/data/parent\n", "/data/parent"},
        {"cd /missing", "The system cannot find the path specified.\n", "/data/parent"},
        {"cd", "/data\n", "/data"},
        {"cd", "/\n", "/"},
        {"cd", "#document\n", "#document"},
        {"cd", "No parent available!#document\n", "#document"},
        {"pwd ignored", "#document\n", "#document"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(shell(c.line), c.printed);
        EXPECT_EQ(where(), c.now);
    }
}

TEST_F(console_shell, ls_and_its_quirks) {
    std::string const forty(40, 'f');
    host.with_document([&](trevo::node root) {
        trevo::treeutil::set_simple_text(trevo::treeutil::acquire_entry(root, "/data/parent/child"), forty);
        trevo::treeutil::set_simple_text(trevo::treeutil::acquire_entry(root, "/data/long"), forty + "g\nh");
        return 0;
    });
    shell("cd /data");
    struct ls_case {
        std::string line, printed;
    };
    std::vector<ls_case> const cases = {
        {"ls parent/child", "Contents of /data/parent/child:\n  _# " + forty + "\n"},
        {"ls long", "Contents of /data/long:\n  _# " + forty + "...\n"},
        {"ls -l long", "Contents of /data/long:\n  _\n   # " + forty + "g\\nh\n"},
        {"ls -l /data/b", "Contents of /data/b:\n  _\n   # text\n"},
        {"ls -r parent", "Contents of /data/parent:\n/data/parent\n/data/parent/child\n/data/parent/child/_# " +
                             forty + "\n"},
        {"ls -r -l parent", "Node  parent not found!\n"},
        {"ls /missing", "Node /missing not found!\n"},
        // "-r" inside the path: recursive, for the path /myundown.
        {"ls /my-rundown", "Node /myundown not found!\n"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(shell(c.line), c.printed);
    }
    // Attributes, name first; "-l" alone lists the current node.
    EXPECT_EQ(shell("ls -l"), "Contents of /data:\n  a\n   |-name=a\n  b\n   |-name=b\n   |-colour=red\n  c\n   "
                              "|-name=c\n  parent\n   |-name=parent\n  long\n   |-name=long\n");
    EXPECT_EQ(shell("ls -x").substr(0, 12), "Node -x not ");
}

// Whatever the command and however the path is spelled, the document, the
// root and /scheduler stay where they are, with every handler entry.
TEST_F(console_shell, commands_that_remove_or_move_refuse_the_protected_entries) {
    struct protected_case {
        std::string line, printed;
        bool text_line; // an assignment (refusals on the error stream), else a shell command
    };
    std::vector<protected_case> const cases = {
        {"rm -r /", "Protected node [/] cannot be removed!\n", false},
        {"rm -r #document", "Protected node [#document] cannot be removed!\n", false},
        {"rm -r /scheduler", "Protected node [/scheduler] cannot be removed!\n", false},
        {"rm /scheduler", "Protected node [/scheduler] cannot be removed!\n", false},
        {"rm -r //scheduler", "Protected node [//scheduler] cannot be removed!\n", false},
        {"rm -r /./scheduler/.", "Protected node [/./scheduler/.] cannot be removed!\n", false},
        {"rm -r /data/../scheduler", "Protected node [/data/../scheduler] cannot be removed!\n", false},
        {"rm -r ..", "Protected node [..] cannot be removed!\n", false},
        {"rm -r ../..", "Protected node [../..] cannot be removed!\n", false},
        {"mv /scheduler /data", "Protected node [/scheduler] cannot be moved!\n", false},
        {"mv /scheduler/ /my-rundown", "Protected node [/scheduler/] cannot be moved!\n", false},
        {"mv .. /data", "Protected node [..] cannot be moved!\n", false},
        {"mv / /data", "Protected node [/] cannot be moved!\n", false},
        {"mv #document /data", "Protected node [#document] cannot be moved!\n", false},
        {"mv /data/a #document", "Cannot move /data/a to #document: it would replace the root element!\n", false},
        {"mv /my-rundown /..", "Cannot move /my-rundown to /..: it would replace the root element!\n", false},
        {"/scheduler = x", "Protected node [/scheduler] cannot be assigned text to!\n", true},
        {"./.. = x", "Protected node [..] cannot be assigned text to!\n", true},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.line);
        shell("cd /scheduler/console");
        EXPECT_EQ(c.text_line ? text_line(c.line) : shell(c.line), c.printed);
        EXPECT_EQ(host.text("/scheduler/log_level"), "90");
        EXPECT_TRUE(host.exists("/scheduler/console"));
        EXPECT_TRUE(host.exists("/data/a"));
        EXPECT_FALSE(host.exists("/data/scheduler"));
        EXPECT_FALSE(host.exists("/my-rundown/scheduler"));
    }
    // Below the protected entries, nodes go and move as ever.
    EXPECT_EQ(shell("mv /data/c /scheduler"), "");
    EXPECT_TRUE(host.exists("/scheduler/c"));
    EXPECT_EQ(shell("rm -r /scheduler/c"), "");
    EXPECT_FALSE(host.exists("/scheduler/c"));
}

TEST_F(console_shell, rm_mv_and_comparetext) {
    struct shell_case {
        std::string line, printed;
        std::string gone;  // a path that must be missing afterwards
        std::string there; // a path that must exist afterwards
    };
    std::vector<shell_case> const cases = {
        {"rm /missing", "The system cannot find the node /missing\n", "", ""},
        {"rm -r", "The system cannot find the node -r\n", "", ""},
        {"rm /data/parent", "Node /data/parent has children, use -r to delete it anyway or delete its children first!\n",
         "", "/data/parent/child"},
        {"rm /scheduler/console", "Cannot delete cwd. Use cd .. first\n", "", "/scheduler/console"},
        {"mv /data/a /data/parent", "", "/data/a", "/data/parent/a"},
        {"mv /missing /data", "Srcnode not found!\n", "", ""},
        {"mv /data/c /missing", "Destnode not found!\n", "", "/data/c"},
        {"mv /data/parent", "Cannot move /data/parent to /data/parent: Cannot insert a node as a descendant to itself!\n",
         "", "/data/parent/child"},
        {"mv /data /data/parent", "Cannot move /data to /data/parent: Cannot insert a node as a descendant to itself!\n",
         "", "/data/parent"},
        {"comparetext /data/b/_ /data/parent/a/_", "true\n", "", ""},
        {"comparetext /data/b/_ /data/c/_", "false\n", "", ""},
        {"comparetext /data/c/_", "true\n", "", ""},
        {"comparetext /data/b /data/c/_", "Node: /data/b not a text node!\n", "", ""},
        {"comparetext /data/c/_ /data/b", "Node: /data/b not a text node!\n", "", ""},
        {"comparetext /nope /data/b", "Node: /nope not found!\n", "", ""},
        {"comparetext /data/b /nope", "Node: /nope not found!\n", "", ""},
        {"comparetext  /data/b /data/b", "", "", ""},
        {"rm -r /data/parent", "", "/data/parent", "/data"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(shell(c.line), c.printed);
        if (!c.gone.empty()) {
            EXPECT_FALSE(host.exists(c.gone));
        }
        if (!c.there.empty()) {
            EXPECT_TRUE(host.exists(c.there));
        }
    }
    // Removing an ancestor of the working node is allowed.
    shell("cd /data/c");
    EXPECT_EQ(shell("rm -r /data"), "");
    EXPECT_FALSE(host.exists("/data"));
    EXPECT_EQ(shell("pwd").substr(0, 7), "/#FREE[");
}

// The shell given the engine's loop, its pieces as small as they go, and
// a tree large enough for thousands of them: children of repeated names,
// attributes, texts long and short, a level below.
struct console_shell_in_pieces : console_shell {
    std::ostringstream pieced_out;
    std::unique_ptr<console_commands> pieced;

    void SetUp() override {
        console_shell::SetUp();
        pieced = std::make_unique<console_commands>(pieced_out, &host.engine().asio());
        console_pieces.steps_per_look = 1;
        console_pieces.piece_time = std::chrono::microseconds(0);
        insert_big();
    }
    void TearDown() override {
        console_pieces = {};
        trevo::treeutil::release_pieces = {};
        pieced.reset();
        console_shell::TearDown();
    }
    void insert_big() {
        std::string big = "<big>";
        for (int i = 0; i < 600; ++i)
            big += "<i k=\"" + std::to_string(i) + "\">" + std::string(i % 50, 't') + "<j/>\nx</i><n name=\"m" +
                   std::to_string(i % 3) + "\"/>";
        host.insert("/data", big + "</big>");
    }
    // Starts a shell line given the loop (its first piece within the
    // call); `then` is to run once it is done.
    void start_in_pieces(std::string const& line, std::function<void()> then) {
        pieced_out.str("");
        host.with_document([&](trevo::node) {
            pieced->execute(line, current);
            pieced->after(std::move(then));
            return 0;
        });
    }
    // Runs the engine until no piece is left.
    void finish_pieces() {
        EXPECT_TRUE(host.settle_until([&] { return !pieced->busy(); }));
    }
    // Another client's edits of the listed subtree: a child removed, one
    // added, an attribute and a text changed.
    void change_the_tree() {
        host.with_document([&](trevo::node root) {
            trevo::node const big = trevo::treeutil::get_entry(root, "/data/big");
            big->remove_child(trevo::node(big->first_child()));
            trevo::treeutil::acquire_entry(big, "added");
            trevo::treeutil::get_entry(big, "i#300")->set_attribute("k", "changed");
            trevo::treeutil::set_simple_text(trevo::treeutil::get_entry(big, "i#5"), "new text");
            return 0;
        });
    }
};

// `ls -r` of a large subtree, and `ls` of a node of many children, print in
// pieces of the loop exactly the lines the one-piece form prints: those of
// the node as it was when the line was read, whatever another client
// changes between the pieces; what waits for the command runs once the
// last line is out.
TEST_F(console_shell_in_pieces, ls_prints_the_node_as_it_was_when_read) {
    for (std::string const line : {"ls -r /data/big", "ls -r-l /data/big", "ls -r /", "ls -r #document",
                                   "ls /data/big", "ls -l /data/big"}) {
        SCOPED_TRACE(line);
        std::string const whole = shell(line);
        ASSERT_GT(std::count(whole.begin(), whole.end(), '\n'), 1000) << whole;
        std::size_t pieces = 0, printed_then = 0;
        console_pieces.between = [&] {
            if (pieces++ == 0) change_the_tree();
        };
        start_in_pieces(line, [&] { printed_then = pieced_out.str().size(); });
        EXPECT_TRUE(pieced->busy());
        finish_pieces();
        console_pieces.between = {};
        EXPECT_GT(pieces, 1000u);
        EXPECT_TRUE(pieced_out.str() == whole) << pieced_out.str().substr(0, 300) << "\n" << whole.substr(0, 300);
        EXPECT_EQ(printed_then, whole.size());
        EXPECT_NE(shell(line), whole) << "the tree did change between the pieces";
        EXPECT_EQ(shell("rm -r /data/big"), "");
        insert_big();
    }
}

// `rm -r` of a large subtree answers at once and lets go of its nodes in
// pieces of the loop; another client that makes a node of the same path
// between them keeps it.
TEST_F(console_shell_in_pieces, rm_r_lets_go_in_pieces) {
    trevo::node held =
        host.with_document([](trevo::node root) { return trevo::treeutil::get_entry(root, "/data/big"); });
    std::size_t pieces = 0;
    trevo::treeutil::release_pieces.at_once = 0;
    trevo::treeutil::release_pieces.steps_per_look = 1;
    trevo::treeutil::release_pieces.piece_time = std::chrono::microseconds(0);
    trevo::treeutil::release_pieces.between = [&] {
        if (pieces++ == 0) host.insert("/data/big", "<again/>");
    };
    bool answered = false;
    start_in_pieces("rm -r /data/big", [&] { answered = true; });
    EXPECT_TRUE(answered) << "nothing waits for the release";
    EXPECT_EQ(pieced_out.str(), "");
    EXPECT_TRUE(host.settle_until(
        [&] { return host.with_document([&](trevo::node) { return held->number_of_children() == 0; }); }));
    EXPECT_GT(pieces, 100u);
    EXPECT_EQ(host.xml("/data/big"), "<entry name=\"big\"><again/></entry>");
    host.with_document([&](trevo::node) {
        held.reset();
        return 0;
    });
}

// The shell let go of while a command goes on in pieces (after its first
// piece posted: the first runs within the call): the rest of the command
// is dropped, its end (called after the shell went) touches nothing of
// it, and what waited for the command never runs.
TEST_F(console_shell_in_pieces, a_shell_let_go_of_between_the_pieces_ends_its_command) {
    std::size_t pieces = 0;
    console_pieces.between = [&] {
        if (++pieces == 2) pieced.reset();
    };
    bool ran = false;
    start_in_pieces("ls -r /data/big", [&] { ran = true; });
    auto const chains = kerrow::piece_chains::of(host.engine().asio()).shared();
    EXPECT_TRUE(host.settle_until([&] { return chains->running() == 0; }));
    console_pieces.between = {};
    EXPECT_EQ(pieces, 2u);
    EXPECT_FALSE(ran);
}

} // namespace
} // namespace tollary::schedule::testing
