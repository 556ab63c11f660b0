// The text rules of command scripts, on their own.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "command/script_text.hpp"

namespace tollary::plugin {
namespace {

using words = std::vector<std::string>;

// The CR LF pair and the run of LF, LF, CR each act as one break, since the empty lines between
// them are dropped. The closing CR adds no fourth line.
TEST(script_lines, any_mix_of_line_ends_separates_and_empty_lines_drop) {
    EXPECT_EQ(script_lines("a\r\nb\n\n\rc\r"), (words{"a", "b", "c"}));
    EXPECT_EQ(script_lines(""), words{});
}

// Lines are mostly raw strings, so a backslash in them is one the splitter itself sees.
struct split_case {
    char const* line;
    words expected;
};

class command_words : public ::testing::TestWithParam<split_case> {};

TEST_P(command_words, follow_blanks_quotes_and_escapes) { EXPECT_EQ(split_command_words(GetParam().line), GetParam().expected); }

// A blank ends a word even when nothing precedes it, so " run" starts with an empty word and two
// blanks give one in the middle. At the end of the line an empty word is dropped, which is why
// "run a " and `run ""` gain nothing. An open quote runs to the end of the line, and "\x" gives a
// plain "x".
INSTANTIATE_TEST_SUITE_P(cases, command_words,
                         ::testing::Values(split_case{"run a b", {"run", "a", "b"}},
                                           split_case{R"(run "a b" c)", {"run", "a b", "c"}},
                                           split_case{R"(run a\"b)", {"run", "a\"b"}},
                                           split_case{R"(run a\ b)", {"run", "a b"}},
                                           split_case{R"(run a\\b)", {"run", "a\\b"}},
                                           split_case{R"(run a\nb\tc\rd\x)", {"run", "a\nb\tc\rdx"}},
                                           split_case{"run a  b", {"run", "a", "", "b"}},
                                           split_case{"run a ", {"run", "a"}},
                                           split_case{" run", {"", "run"}},
                                           split_case{R"(run "open quote)", {"run", "open quote"}},
                                           split_case{R"(run "")", {"run"}},
                                           split_case{"", {}}));

// `refused` is true where an assignment to the path has to be turned down.
struct protected_case {
    char const* path;
    bool refused;
};

class protected_paths : public ::testing::TestWithParam<protected_case> {};

// From a script element at /logic/init/c.
TEST_P(protected_paths, are_recognised_however_they_are_spelt) {
    // The path is streamed on failure because the cases carry no names of their own.
    EXPECT_EQ(is_protected_path(GetParam().path, "/logic/init/c"), GetParam().refused) << GetParam().path;
}

// From /logic/init/c, "../../.." is the root and refused, while ".." is only /logic/init and
// allowed. "/schedulers" and "/scheduler/command/path" show that neither a shared beginning nor a
// place below the settings is enough to be refused. Relative paths stand here without "./", the
// form in which the script runner passes them.
INSTANTIATE_TEST_SUITE_P(cases, protected_paths,
                         ::testing::Values(protected_case{"/", true}, protected_case{"/#", true},
                                           protected_case{"//", true}, protected_case{"/scheduler", true},
                                           protected_case{"/scheduler/", true}, protected_case{"/./scheduler", true},
                                           protected_case{"//scheduler", true}, protected_case{"/x/../scheduler", true},
                                           protected_case{"/..", true}, protected_case{"../../../scheduler", true},
                                           protected_case{"../../..", true}, protected_case{"#document", true},
                                           protected_case{"/scheduler/command/path", false},
                                           protected_case{"/schedulers", false}, protected_case{"a", false},
                                           protected_case{"..", false}, protected_case{"/data/x", false}));

} // namespace
} // namespace tollary::plugin
