/*
 * Pins down how a command line is split into arguments and how arguments are quoted and joined so
 * that splitting gives them back. Splitting takes either one string, where quotes, backslashes and
 * blanks have meaning, or a list of pieces in which inserted values are marked and stay literal.
 * Quoting and joining are the inverse side, so a change to the backslash rule in one direction has
 * to be matched in the other.
 */
#include "kerrow/os/command_line.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using args = std::vector<std::string>;

struct split_case {
    char const* what;
    std::string line;
    args expected;
};

TEST(split_command_line, follows_the_c_runtime_rule) {
    // Backslashes count only in a run that ends at a quote: each pair gives one backslash, and an
    // odd one left over makes the quote literal. Three before a quote therefore give one backslash
    // and a literal quote, while four give two backslashes and leave the quote to open or close a
    // group.
    std::vector<split_case> const cases = {
        {"empty line", "", {}},
        {"only blanks and tabs", " \t  ", {}},
        {"blanks and tabs separate, runs count once", "  a\tb   c  ", {"a", "b", "c"}},
        {"quotes group blanks", R"(prog "a b" c)", {"prog", "a b", "c"}},
        {"quotes inside a word join its parts", R"(a"b c"d)", {"ab cd"}},
        {"empty quotes give an empty argument", R"(a "" b)", {"a", "", "b"}},
        {"two quotes inside a quoted part give one", R"("a""b" c)", {"a\"b", "c"}},
        {"backslashes before other bytes are literal", R"(C:\dir\file a\\b)", {"C:\\dir\\file", "a\\\\b"}},
        {"trailing backslashes without a quote", R"(a\\ b\)", {"a\\\\", "b\\"}},
        {"one backslash makes a literal quote", R"(a\"b)", {"a\"b"}},
        {"two backslashes give one, the quote opens", R"(a\\"b c")", {"a\\b c"}},
        {"three backslashes give one and a literal quote", R"(a\\\"b)", {"a\\\"b"}},
        {"four backslashes give two, the quote closes", R"("a\\\\" b)", {"a\\\\", "b"}},
        {"an open quote runs to the end", R"(prog "a b   )", {"prog", "a b   "}},
        {"a lone quote gives an empty argument", "\"", {""}},
        {"shell bytes stay literal", "touch ; | $(x) >out", {"touch", ";", "|", "$(x)", ">out"}},
        {"line ends are no separators", "a\nb\rc", {"a\nb\rc"}},
        {"non-ASCII bytes pass", "echo \xc3\xa9t\xc3\xa9 \"\xe2\x82\xac x\"", {"echo", "\xc3\xa9t\xc3\xa9", "\xe2\x82\xac x"}},
    };
    for (auto const& c : cases) EXPECT_EQ(kerrow::split_command_line(c.line), c.expected) << c.what;
}

TEST(split_command_line, nul_bytes_are_kept) {
    // The length of 5 keeps the bytes after the NUL in the input; without it the string would end
    // after "a" and the test would prove nothing.
    EXPECT_EQ(kerrow::split_command_line(std::string("a\0b c", 5)), (args{std::string("a\0b", 3), "c"}));
}

TEST(split_command_line, an_inserted_value_stays_in_the_argument_where_it_stands) {
    using piece = kerrow::command_line_piece;
    // The flag in each piece is true for an inserted value, whose bytes are taken literally, and
    // false for written text, which is parsed.
    struct pieces_case {
        char const* what;
        std::vector<piece> pieces;
        args expected;
    };
    // In the first case the written quote opens a group, the value adds x" "/other with its quotes
    // as plain bytes, and the last written quote closes the group, so one argument results. Parsed
    // as plain text, the value's own quote would have ended the group and split off a second
    // argument.
    std::vector<pieces_case> const cases = {
        {"a quote in a quoted part", {{"touch \"/d/", false}, {"x\" \"/other", true}, {"\"", false}},
         {"touch", "/d/x\" \"/other"}},
        {"a quote and a blank in a bare word", {{"touch /d/", false}, {"x\" /other", true}}, {"touch", "/d/x\" /other"}},
        {"a value alone is one argument", {{"rm ", false}, {"-rf /", true}}, {"rm", "-rf /"}},
        {"backslashes before the closing quote", {{"a \"", false}, {"\\\\", true}, {"\" b", false}}, {"a", "\\\\", "b"}},
        {"a value joins the written bytes around it", {{"pre", false}, {" mid ", true}, {"post x", false}},
         {"pre mid post", "x"}},
        {"an empty value adds nothing", {{"a ", false}, {"", true}, {" b", false}}, {"a", "b"}},
        {"a value of blanks is an argument", {{"a ", false}, {"  ", true}}, {"a", "  "}},
        {"written quotes around a value still group", {{"\"a ", false}, {"b", true}, {" c\"", false}}, {"a b c"}},
        {"the written text alone splits as a line", {{"a \"b c\" d", false}}, {"a", "b c", "d"}},
    };
    for (auto const& c : cases) EXPECT_EQ(kerrow::split_command_line(c.pieces), c.expected) << c.what;
}

TEST(quote_command_line_argument, quotes_only_what_needs_it) {
    EXPECT_EQ(kerrow::quote_command_line_argument("plain"), "plain");
    EXPECT_EQ(kerrow::quote_command_line_argument(R"(C:\a\b)"), R"(C:\a\b)");
    // An empty argument has to be written as a pair of quotes, or it would vanish when the line is
    // split.
    EXPECT_EQ(kerrow::quote_command_line_argument(""), R"("")");
    EXPECT_EQ(kerrow::quote_command_line_argument("a b"), R"("a b")");
    EXPECT_EQ(kerrow::quote_command_line_argument(R"(say "hi")"), R"("say \"hi\"")");
    // The backslash before the blank stays single, but the final one is doubled because it now
    // stands before the closing quote and would otherwise escape it.
    EXPECT_EQ(kerrow::quote_command_line_argument(R"(dir\ x\)"), R"("dir\ x\\")");
    // One backslash and a quote become three backslashes and a quote: the original is doubled, and
    // one more escapes the quote.
    EXPECT_EQ(kerrow::quote_command_line_argument(R"(a\"b)"), R"("a\\\"b")");
}

TEST(join_command_line, splits_back_to_the_same_arguments) {
    // No arguments, one empty argument and two empty arguments are separate entries because the
    // joined line must keep them apart.
    std::vector<args> const lists = {
        {},
        {""},
        {"", ""},
        {"prog", "a b", "", "\"", "\\", "\\\"", "a\\\\", "x\\ y\\", "\t", "\"\"", "a\"\"b"},
        {std::string("nul\0inside", 10), "\xff\xfe"},
    };
    for (auto const& list : lists) {
        std::string const line = kerrow::join_command_line(list);
        EXPECT_EQ(kerrow::split_command_line(line), list) << line;
    }
}

} // namespace
