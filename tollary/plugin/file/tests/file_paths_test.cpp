// The file handler's name rules: absolute names, joining below a base, and
// the named-pipe text rule.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "file/file_paths.hpp"

namespace tollary::plugin::file_paths {
namespace {

TEST(file_paths, absolute_names_begin_with_a_slash_and_others_go_below_the_base) {
    EXPECT_TRUE(is_absolute("/x"));
    // A drive letter means nothing here: without a leading slash the name is relative.
    EXPECT_FALSE(is_absolute("C:\\x"));
    EXPECT_FALSE(is_absolute(""));
    EXPECT_EQ(full_path("/base", "/abs/f"), "/abs/f");
    EXPECT_EQ(full_path("", "rel/f"), "rel/f");
    EXPECT_EQ(full_path("/base", "rel/f"), "/base/rel/f");
    // The base's own slash serves as the separator, so none is doubled.
    EXPECT_EQ(full_path("/base/", "rel/f"), "/base/rel/f");
    EXPECT_EQ(full_path("base", "C:f"), "base/C:f");
}

TEST(file_paths, a_relative_name_stays_below_its_folder_unless_a_step_climbs_above_it) {
    // Only a step equal to ".." climbs, so "..f", "f.." and "..." are ordinary names. Empty and
    // "." steps leave the depth alone: "a//..//../x" runs 1, 0, -1 and leaves.
    std::vector<std::pair<std::string, bool>> const cases = {
        {"f", true},           {"a/b/f", true},     {"a/../f", true},      {"./a/./f", true},
        {"a//b/..//f", true},  {"..f", true},       {"f..", true},         {"...", true},
        {"..", false},         {"../x", false},     {"a/../../x", false},  {"./../x", false},
        {"a/b/../../..", false}, {"a//..//../x", false}, {"..\\x", true}, // a backslash is a name byte here
    };
    for (auto const& [name, below] : cases) EXPECT_EQ(stays_below(name), below) << name;
}

struct pipe_case {
    std::string name;
    bool pipe;
};

TEST(file_paths, the_named_pipe_form) {
    // Raw strings keep the backslashes as the function sees them; the line-end case needs an
    // escape and so doubles them. An empty pipe name passes, dots are allowed after the server's
    // first character, a space is not, and "pipe" must be in lower case and followed by a
    // backslash.
    std::vector<pipe_case> const cases = {
        {R"(\\.\pipe\name)", true},
        {R"(\\.\pipe\)", true},
        {R"(\\server\pipe\name)", true},
        {R"(\\srv.example-1_x~\pipe\a\b c)", true},
        {R"(\\(!@#$%^'{}~)\pipe\x)", true},
        {R"(\\.srv\pipe\x)", false}, // a server name does not begin with a dot
        {R"(\\\pipe\x)", false},
        {R"(\\a b\pipe\x)", false},
        {R"(\\.\Pipe\x)", false},
        {R"(\\.\pipes\x)", false},
        {R"(\\.\pipe)", false},
        {R"(\.\pipe\x)", false},
        {R"(x\\.\pipe\x)", false},
        {"\\\\.\\pipe\\line\nend", false},
        {"", false},
    };
    // The name is printed on failure to tell which row broke.
    for (auto const& c : cases) EXPECT_EQ(is_named_pipe(c.name), c.pipe) << c.name;
}

} // namespace
} // namespace tollary::plugin::file_paths
