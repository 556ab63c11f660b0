/*
 * Feeds word lists to the command line parser and compares the resulting options, mostly from
 * tables with one row per case. Values pass two stages, tested apart: parse_command_line throws on
 * words it cannot read, while check_option_values takes a readable but unusable value, puts the
 * default in its place and logs a message at level 20. The last tests cover the help text: its
 * heading, its option table and the version line, which depends on a file in the current
 * directory.
 */
#include "scheduler/command_line.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "test_support.hpp"

namespace {

using tollary::command_line;
using test_support::args;

// A row of words with a function that looks at the options it concerns. Other options are not
// compared, so a row says nothing about side effects on them.
struct parse_case {
    std::vector<std::string> words;
    std::function<void(command_line const&)> check;
};

TEST(command_line, every_option_by_name_and_letter) {
    std::vector<parse_case> const cases = {
        {{},
         [](command_line const& o) {
             // With no words, every option must hold its default. The same numbers appear in the
             // help table below and, for three of them, as the fallbacks of check_option_values,
             // so a changed default touches all three places.
             EXPECT_FALSE(o.help);
             EXPECT_FALSE(o.data_directory);
             EXPECT_FALSE(o.synchronous_logging);
             EXPECT_EQ(o.deprecation, "debugbreak");
             EXPECT_EQ(o.http_client_timeout, 100);
             EXPECT_FALSE(o.force_multiple);
             EXPECT_EQ(o.log_level, 50);
             EXPECT_FALSE(o.no_persist);
             EXPECT_EQ(o.pre_schedule, 5.0f);
             EXPECT_FALSE(o.quiet);
             EXPECT_EQ(o.rounds_without_sleep, 1000);
             EXPECT_FALSE(o.service);
             EXPECT_EQ(o.xml, "");
         }},
        {{"-a", "/data"}, [](command_line const& o) { EXPECT_EQ(o.data_directory, "/data"); }},
        {{"--data-directory=rel/dir"}, [](command_line const& o) { EXPECT_EQ(o.data_directory, "rel/dir"); }},
        {{"-d"}, [](command_line const& o) { EXPECT_TRUE(o.synchronous_logging); }},
        {{"--synchronous-logging"}, [](command_line const& o) { EXPECT_TRUE(o.synchronous_logging); }},
        {{"--deprecation", "whatever"}, [](command_line const& o) { EXPECT_EQ(o.deprecation, "whatever"); }},
        {{"-h"}, [](command_line const& o) { EXPECT_TRUE(o.help); }},
        {{"--help", "-l", "7"}, [](command_line const& o) { EXPECT_TRUE(o.help); }},
        {{"--http-client-timeout", "30"}, [](command_line const& o) { EXPECT_EQ(o.http_client_timeout, 30); }},
        {{"-i"}, [](command_line const& o) { EXPECT_TRUE(o.force_multiple); }},
        {{"--force-multiple"}, [](command_line const& o) { EXPECT_TRUE(o.force_multiple); }},
        {{"-l", "95"}, [](command_line const& o) { EXPECT_EQ(o.log_level, 95); }},
        {{"--log-level=20"}, [](command_line const& o) { EXPECT_EQ(o.log_level, 20); }},
        {{"-n"}, [](command_line const& o) { EXPECT_TRUE(o.no_persist); }},
        {{"--no-persist"}, [](command_line const& o) { EXPECT_TRUE(o.no_persist); }},
        {{"-p", "2.5"}, [](command_line const& o) { EXPECT_EQ(o.pre_schedule, 2.5f); }},
        {{"--pre-schedule", "-0.5"}, [](command_line const& o) { EXPECT_EQ(o.pre_schedule, -0.5f); }},
        {{"-q"}, [](command_line const& o) { EXPECT_TRUE(o.quiet); }},
        {{"--quiet"}, [](command_line const& o) { EXPECT_TRUE(o.quiet); }},
        {{"-r", "7"}, [](command_line const& o) { EXPECT_EQ(o.rounds_without_sleep, 7); }},
        {{"--rounds_without_sleep", "8"}, [](command_line const& o) { EXPECT_EQ(o.rounds_without_sleep, 8); }},
        {{"--service"}, [](command_line const& o) { EXPECT_TRUE(o.service); }},
        {{"doc.xml"}, [](command_line const& o) { EXPECT_EQ(o.xml, "doc.xml"); }},
        {{"--xml", "other.xml"}, [](command_line const& o) { EXPECT_EQ(o.xml, "other.xml"); }},
        {{"-q", "-n", "-i", "file.xml", "-l", "60"},
         [](command_line const& o) {
             // Switches, a bare document name and an option with a value can be mixed; the
             // document need not come last.
             EXPECT_TRUE(o.quiet && o.no_persist && o.force_multiple);
             EXPECT_EQ(o.xml, "file.xml");
             EXPECT_EQ(o.log_level, 60);
         }},
    };
    for (auto const& c : cases) {
        args a(c.words);
        // Names the words of the row in a failure report, since the expectations themselves sit in
        // the table above.
        SCOPED_TRACE(testing::PrintToString(c.words));
        c.check(tollary::parse_command_line(a.argc(), a.argv()));
    }
}

TEST(command_line, refuses_what_the_parser_cannot_take) {
    // These fail while parsing, before the range checks. Compare "-l x", which throws here, with
    // "-l 101", which parses and is later reset to 50. Repeats are refused across spellings too:
    // -l and --log-level are one option, as are a bare document name and --xml.
    std::vector<std::vector<std::string>> const cases = {
        {"--foo"},                        // unknown
        {"-x"},                           // unknown letter
        {"--rounds-without-sleep", "5"},  // only the underscore form exists
        {"-l", "x"},                      // malformed
        {"-p", "fast"},                   // malformed float
        {"-l"},                           // missing value
        {"a.xml", "b.xml"},               // a second document
        {"a.xml", "--xml", "b.xml"},      // the document twice
        {"-q", "-q"},                     // a switch twice
        {"-l", "10", "--log-level", "20"} // a value twice
    };
    for (auto const& words : cases) {
        args a(words);
        EXPECT_THROW(tollary::parse_command_line(a.argc(), a.argv()), tollary::command_line_error)
            << testing::PrintToString(words);
    }
}

// One option is read out as a double, so integer and float options can share a table. The
// comparison is exact, which works because the numbers used, such as 0.25 and 1000, have exact
// float and double forms.
struct check_case {
    std::vector<std::string> words;
    std::function<double(command_line const&)> value;
    double expected;
    std::string message; // empty: nothing logged
};

TEST(command_line, bad_values_fall_back_to_defaults_with_their_messages) {
    auto level = [](command_line const& o) { return double(o.log_level); };
    auto rounds = [](command_line const& o) { return double(o.rounds_without_sleep); };
    auto pre = [](command_line const& o) { return double(o.pre_schedule); };
    // The text does not quote the refused number, so 0 and -3 share it, unlike the other two
    // messages.
    std::string const rounds_message = "Invalid number of rounds before sleep, defaulting to 1000.\n";
    // Rows sit on both sides of each limit: log levels 0 and 100 stay while -1 and 101 become 50,
    // one round stays while 0 becomes 1000, and a pre-schedule of 0 stays while -0.5 becomes 5.
    // The nan row needs its own check, as nan compares false with everything and would slip past a
    // plain test for values below zero. Messages are compared whole, spacing included: two spaces
    // before "Defaulting" for the log level, one for the pre-schedule.
    std::vector<check_case> const cases = {
        {{"-l", "101"}, level, 50, "Bad log-level 101.  Defaulting to 50.\n"},
        {{"-l", "100"}, level, 100, ""},
        {{"-l", "0"}, level, 0, ""},
        {{"-l", "-1"}, level, 50, "Bad log-level -1.  Defaulting to 50.\n"},
        {{"-l", "-2147483648"}, level, 50, "Bad log-level -2147483648.  Defaulting to 50.\n"},
        {{"-r", "0"}, rounds, 1000, rounds_message},
        {{"-r", "-3"}, rounds, 1000, rounds_message},
        {{"-r", "1"}, rounds, 1, ""},
        {{"-p", "-0.5"}, pre, 5, "Bad pre-schedule -0.5. Defaulting to 5.\n"},
        {{"-p", "0"}, pre, 0, ""},
        {{"-p", "0.25"}, pre, 0.25, ""},
        {{"-p", "nan"}, pre, 5, "Bad pre-schedule nan. Defaulting to 5.\n"},
        {{"-p", "inf"}, pre, 5, "Bad pre-schedule inf. Defaulting to 5.\n"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.words));
        args a(c.words);
        command_line o = tollary::parse_command_line(a.argc(), a.argv());
        test_support::memory_logger log;
        // Corrects the options in place and logs through the given logger, so both the changed
        // value and the message can be checked afterwards.
        tollary::check_option_values(o, *log.logger);
        EXPECT_EQ(c.value(o), c.expected);
        auto messages = log.target->messages();
        if (c.message.empty()) {
            EXPECT_TRUE(messages.empty());
        } else {
            // Exactly one message: the options left at their defaults must not be reported along
            // with the bad one.
            ASSERT_EQ(messages.size(), 1u);
            EXPECT_EQ(messages[0].text, c.message);
            EXPECT_EQ(messages[0].level, 20);
        }
    }
}

TEST(command_line, checks_are_logged_only_when_level_20_is_accepted) {
    args a({"-l", "101", "-r", "0", "-p", "-1"});
    command_line o = tollary::parse_command_line(a.argc(), a.argv());
    // At 10 the logger does not take messages of level 20. The three bad values must still be
    // replaced, so the correction may not depend on whether the message is accepted.
    test_support::memory_logger log(10);
    tollary::check_option_values(o, *log.logger);
    EXPECT_EQ(o.log_level, 50);
    EXPECT_EQ(o.rounds_without_sleep, 1000);
    EXPECT_EQ(o.pre_schedule, 5.0f);
    EXPECT_TRUE(log.target->messages().empty());
}

// Turns each run of spaces, newlines and tabs into one space, so "a\n   b" becomes "a b". A run at
// the very start also leaves one space; it is not trimmed away.
std::string collapse_blanks(std::string const& text) {
    std::string out;
    for (char c : text) {
        bool const blank = c == ' ' || c == '\n' || c == '\t';
        if (!blank)
            out += c;
        else if (out.empty() || out.back() != ' ')
            out += ' ';
    }
    return out;
}

TEST(help_text, heading_version_and_the_whole_option_table) {
    std::string help = tollary::help_text("/opt/bin/scheduler", "9.8.7");
    // Searching backwards from position 0 can match only at the start, so a result of 0 means that
    // help begins with this heading.
    EXPECT_EQ(help.rfind("Usage: /opt/bin/scheduler [OPTION] [XML]\n"
                         "Load XML file into TREVO and run Tollary scheduler.\n"
                         "Tollary 9.8.7\n"
                         "Allowed options:\n",
                         0),
              0u)
        << help;
    EXPECT_EQ(help.substr(help.size() - 2), "\n\n");

    // Column widths and line wrapping of the table may change without failing the test; the words
    // and their order may not.
    std::string flat = collapse_blanks(help);
    // In declaration order, with their letters and defaults.
    std::vector<std::string> const in_order = {
        "-a [ --data-directory ] arg data storage directory",
        "-d [ --synchronous-logging ] write logging output on main thread",
        "--deprecation arg (=debugbreak) deprecation manager behavior: (assert, debugbreak, log, null) - "
        "debugbreak is default",
        "-h [ --help ] produce help message",
        "--http-client-timeout arg (=100) Number of seconds to wait before the http request times out.",
        "-i [ --force-multiple ] force execution of multiple QOR instances",
        "-l [ --log-level ] arg (=50) initial log-level",
        "-n [ --no-persist ] don't persist",
        "-p [ --pre-schedule ] arg (=5) the number of seconds to plan ahead",
        "-q [ --quiet ] don't write log to console",
        "-r [ --rounds_without_sleep ] arg (=1000) Number of rounds without sleep before IO is prioritized.",
        "--service start service control dispatcher",
        "--xml arg XML file to read into TREVO",
    };
    std::size_t at = 0;
    for (auto const& entry : in_order) {
        auto found = flat.find(entry, at);
        EXPECT_NE(found, std::string::npos) << entry << "\nin: " << flat;
        // Each search starts after the previous hit, which enforces the order. A missing entry
        // leaves the position alone, so the entries after it are still looked for and reported on
        // their own.
        if (found != std::string::npos) at = found + entry.size();
    }
}

// The third line of the help text: info.ini's version, else the build's.
TEST(help_text, version_comes_from_info_ini_else_from_the_build) {
    struct version_case {
        char const* name;
        std::optional<std::string> info_ini; // none: no file
        std::string third_line;
    };
    // A version is taken whether or not other keys stand before it, and without the trailing
    // carriage return. A file that lacks the key, or has it without a value, counts the same as no
    // file.
    version_case const cases[] = {
        {"no info.ini", std::nullopt, "Tollary 1.2.3"},
        {"a version", "[Product]\nName = Tollary\nProductVersion = 4.5.6-rc1\r\n", "Tollary 4.5.6-rc1"},
        {"no such key", "Name=Tollary\n", "Tollary 1.2.3"},
        {"an empty version", "ProductVersion =\n", "Tollary 1.2.3"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        test_support::temp_dir dir;
        // product_version is given only the build's version and no path, so the info.ini it reads
        // is found through the current directory. Declared after dir, this object is destroyed
        // first.
        test_support::scoped_current_dir here(dir.path());
        if (c.info_ini) test_support::write_file(dir / "info.ini", *c.info_ini);
        std::string const text = tollary::help_text("s", tollary::product_version("1.2.3"));
        // Cuts out the text between the second and third newline. For the program name "s" the
        // newlines are at 23 and 75; "Tollary 1.2.3" then starts at 76 and its newline is at 89,
        // which gives a length of 89 - 75 - 1 = 13.
        std::size_t const first = text.find('\n');
        std::size_t const second = text.find('\n', first + 1);
        std::size_t const third = text.find('\n', second + 1);
        EXPECT_EQ(text.substr(second + 1, third - second - 1), c.third_line);
    }
}

} // namespace
