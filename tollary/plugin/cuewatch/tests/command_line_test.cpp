// The line protocol without a connection: lines out of bytes, fields,
// aliases, and what a line reads as.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cuewatch/command_line.hpp"

namespace tollary::plugin::cuewatch_protocol {
namespace {

// Feeds the chunks in order to the caller's splitter and returns what came out. The splitter comes
// by reference, so an unfinished or oversized line carries over from one call to the next.
std::vector<std::string> lines_of(std::vector<std::string> const& chunks, line_splitter& s) {
    std::vector<line_splitter::event> events;
    for (auto const& c : chunks) s.feed(c, events);
    std::vector<std::string> out;
    // The marker takes the place of the event's text, so one vector comparison checks the lines,
    // the reports and their order.
    for (auto const& e : events) out.push_back(e.kind == line_splitter::event::too_long ? "<too long>" : e.text);
    return out;
}

// Carriage returns are dropped only directly before the line feed, however many there are: "read
// 2\r\r\r\n" gives "read 2", while "a\rb" keeps its own. In the fourth row the "\r" arrives before
// its "\n" and must still go.
TEST(line_splitter, cuts_lines_at_line_feeds_over_any_segments) {
    struct row {
        std::vector<std::string> chunks;
        std::vector<std::string> lines;
        // Bytes held after the last line feed: "re" leaves 2, "no end" leaves 6.
        std::size_t pending;
    } const rows[] = {
        {{"take 1\n"}, {"take 1"}, 0},
        {{"take 1\r\n", "read 2\r\r\r\n"}, {"take 1", "read 2"}, 0},
        {{"take 1\nread 2\n"}, {"take 1", "read 2"}, 0},
        {{"ta", "ke", " 1", "\r", "\nre"}, {"take 1"}, 2},
        {{"\n\n"}, {"", ""}, 0},
        {{"a\rb\n"}, {"a\rb"}, 0},
        {{"\r\n"}, {""}, 0},
        {{"no end"}, {}, 6},
    };
    for (auto const& r : rows) {
        line_splitter s;
        EXPECT_EQ(lines_of(r.chunks, s), r.lines);
        EXPECT_EQ(s.pending(), r.pending);
    }
}

// One splitter serves all the steps, since each starts in the state the one before left.
TEST(line_splitter, a_line_past_the_limit_is_reported_once_and_dropped_to_its_end) {
    line_splitter s;
    // The limit counts the text without its line feed, so exactly max_line bytes still pass.
    std::string const just(line_splitter::max_line, 'x');
    EXPECT_EQ(lines_of({just + "\n"}, s), std::vector<std::string>{just});
    // Over the limit in pieces: one report, nothing held beyond the limit.
    std::vector<std::string> const chunks(40, std::string(4096, 'y'));
    EXPECT_EQ(lines_of(chunks, s), std::vector<std::string>{"<too long>"});
    EXPECT_EQ(s.pending(), 0u);
    // The splitter is still dropping the oversized line here. A lone "\r" does not end that line,
    // so "take 1" goes with it and "read 2" is the first line to come out.
    EXPECT_EQ(lines_of({"yyy\rtake 1\n", "read 2\n"}, s), (std::vector<std::string>{"read 2"}));
    EXPECT_EQ(lines_of({just + "x\ntake 3\n"}, s), (std::vector<std::string>{"<too long>", "take 3"}));
}

// Blanks are not merged: n blanks give n + 1 fields, some perhaps empty, and even an empty line
// gives one empty field. A tab is ordinary text.
TEST(fields, split_at_every_single_blank) {
    EXPECT_EQ(split_fields("take 12"), (std::vector<std::string>{"take", "12"}));
    EXPECT_EQ(split_fields("take  12"), (std::vector<std::string>{"take", "", "12"}));
    EXPECT_EQ(split_fields(" take 12 "), (std::vector<std::string>{"", "take", "12", ""}));
    EXPECT_EQ(split_fields(""), (std::vector<std::string>{""}));
    EXPECT_EQ(split_fields("a\tb"), (std::vector<std::string>{"a\tb"}));
}

// Case and trailing blanks count, and a word that is no alias comes back unchanged.
TEST(aliases, translate_exactly) {
    struct row {
        char const* word;
        char const* command;
    } const rows[] = {
        {"PROGRAM_START", "take"}, {"PAGE_START", "take"}, {"PROGRAM_STOP", "out"}, {"PAGE_STOP", "out"},
        {"PROGRAM_LOAD", "read"},  {"PAGE_LOAD", "read"},  {"page_load", "page_load"}, {"take", "take"},
        {"PAGE_LOAD ", "PAGE_LOAD "}, {"", ""},
    };
    for (auto const& r : rows) EXPECT_EQ(translate_command(r.word), r.command) << r.word;
}

TEST(command_lines, read_as_command_and_id_with_an_optional_timecode) {
    // Must outlive the rows, which hold pointers into it.
    std::string const syntax = "Received wrong syntax command, expected syntax is COMMAND ID [TIMECODE FRAMERATE]";
    struct row {
        char const* line;
        char const* error; // empty: accepted
        char const* id = "";
        bool timecode = false;
        // Counted in frames: 10:00:00:01 at 25 is 36000 * 25 + 1 = 900001, and 1.5 seconds at 25
        // is 37.5, cut to 37.
        std::uint32_t position = 0;
    } const rows[] = {
        {"take 12", "", "12"},
        {"PAGE_LOAD abc", "", "abc"},
        {"take 12 10:00:00:01 25", "", "12", true, 900001},
        {"take 12 1.5 25", "", "12", true, 37},
        {"take 12 00:00:01;00 30", "", "12", true, 30},
        {"", syntax.c_str()},
        {"take", syntax.c_str()},
        {"take 12 10:00:00:00", syntax.c_str()},
        {"take  12", syntax.c_str()},
        {"take 12 ", syntax.c_str()},
        {"take 12  ", syntax.c_str()},
        {"take 12  25", syntax.c_str()},
        {"take ", syntax.c_str()},
        {" 12", syntax.c_str()},
        {" take 12", syntax.c_str()},
        {"take 12 10:00:00:00 25 x", syntax.c_str()},
        {"take 12 10:00:00:00 -25", "Invalid framerate in received command: -25"},
        {"take 12 10:00:00:00 25.0", "Invalid framerate in received command: 25.0"},
        {"take 12 10:00:00:00 0", "Invalid framerate in received command: 0"},
        {"take 12 10:00:00:00 4294967296", "Invalid framerate in received command: 4294967296"},
        {"take 12 10:00:00:00 +25", "Invalid framerate in received command: +25"},
        // An empty frame rate field is a wrong field count, as the docs say.
        {"take 12 10:00:00:00 ", syntax.c_str()},
        {"take 12 10:00 25", "Invalid timecode in received command: Timecode format was not recognized: 10:00"},
        {"take 12 10:00:00:30 25",
         "Invalid timecode in received command: Input was not a valid timecode: 10:00:00:30 (framerate = 25)"},
        {"take 12 \x01\xff 25", "Invalid timecode in received command: Timecode format was not recognized: \x01\xff"},
    };
    for (auto const& r : rows) {
        SCOPED_TRACE(r.line);
        parse_result const p = parse_command_line(r.line);
        EXPECT_EQ(p.error, r.error);
        // A line is present exactly when the error is empty. The assertion ends the test on a
        // mismatch, before the fields are read.
        ASSERT_EQ(p.line.has_value(), *r.error == '\0');
        if (!p.line) continue;
        EXPECT_EQ(p.line->id, r.id);
        EXPECT_EQ(p.line->has_timecode, r.timecode);
        if (r.timecode) {
            EXPECT_EQ(p.line->location.get_position(), r.position);
            EXPECT_EQ(p.line->location.get_frequency(), static_cast<double>(p.line->frame_rate));
        }
    }
    // Parsing leaves the alias as received; translate_command is a separate step.
    EXPECT_EQ(parse_command_line("PAGE_LOAD 7").line->command, "PAGE_LOAD");
    // The largest frame rate accepted; the rows above refuse 4294967296, one more.
    parse_result const fastest = parse_command_line("take 12 0 4294967295");
    ASSERT_TRUE(fastest.line) << fastest.error;
    EXPECT_EQ(fastest.line->frame_rate, 4294967295u);
    // A position beyond the library's range is refused, not wrapped.
    EXPECT_EQ(parse_command_line("take 12 10:00:00:00 4294967295").error.rfind("Invalid timecode in received command: ", 0),
              0u);
}

} // namespace
} // namespace tollary::plugin::cuewatch_protocol
