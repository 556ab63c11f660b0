// Message lines: their form, the unit filter, fields and their text, the
// dispatch table and the error report; the helpers for logs.

#include <gtest/gtest.h>

#include "smartport_core/messages.hpp"
#include "support.hpp"

namespace tollary::plugin::smartport {
namespace {

using testing::ii_host;
namespace tu = trevo::treeutil;

// The two helpers differ: for a whole text NUL is \0, tab is \t and a quote is escaped, while for
// a single key they are \x00, \x09 and a bare quote, and ESC is \e.
TEST(escape_for_log, bytes_become_printable) {
    EXPECT_EQ(escape_for_log("A\r\n\\\x01"), "A\\r\\n\\\\\\x01");
    // 1 for A, 2 each for CR, LF and the doubled backslash, and 4 for \x01 make 11.
    EXPECT_EQ(escape_for_log("A\r\n\\\x01").size(), 11u);
    // The explicit length keeps the bytes after the leading NUL.
    EXPECT_EQ(escape_for_log(std::string("\0\t\"~\x7f\xff \xe9", 8)), "\\0\\t\\\"~\\x7f\\xff \\xe9");
    EXPECT_EQ(escape_for_log("plain text"), "plain text");
    EXPECT_EQ(escape_key_for_log(0x1B), "\\e");
    EXPECT_EQ(escape_key_for_log('\n'), "\\n");
    EXPECT_EQ(escape_key_for_log('\\'), "\\\\");
    EXPECT_EQ(escape_key_for_log(0), "\\x00");
    EXPECT_EQ(escape_key_for_log('\t'), "\\x09");
    EXPECT_EQ(escape_key_for_log('"'), "\"");
    EXPECT_EQ(escape_key_for_log(0xD5), "\\xd5");
}

// A text of zeros alone comes back whole, not as "0" or empty. Nothing checks that the rest is a
// number, so "0a0" loses just its first zero.
TEST(strip_leading_zeros, keeps_all_zeros_and_empty) {
    EXPECT_EQ(strip_leading_zeros("007"), "7");
    EXPECT_EQ(strip_leading_zeros("0042"), "42");
    EXPECT_EQ(strip_leading_zeros("000"), "000");
    EXPECT_EQ(strip_leading_zeros(""), "");
    EXPECT_EQ(strip_leading_zeros("100"), "100");
    EXPECT_EQ(strip_leading_zeros("0a0"), "a0");
}

// Starts with no settings, so a test sees which ones reading a message creates.
struct reader_test : ::testing::Test {
    ii_host h{""};

    // The fields of the line after its command character, each decoded,
    // until the reader says "Too few fields"; or the constructor's error.
    std::vector<std::string> fields(std::string const& line) {
        std::vector<std::string> out;
        h.host.with_document([&](trevo::node const&) {
            try {
                message_reader r(h.handler_item(), line.data(), line.data() + line.size());
                // Skips the command character and its backslash. Lines too short for this never
                // get here, because the constructor has already thrown.
                r.set_cursor(line.data() + 2);
                // The loop has no other end than the exception, so each result closes with an
                // error.
                for (;;) out.push_back(r.next_field());
            } catch (message_error const& e) {
                // The "!" tells an error from a field with the same text.
                out.push_back(std::string("!") + e.what());
            }
            return 0;
        });
        return out;
    }
};

TEST_F(reader_test, fields_end_at_backslashes_before_the_final_pair) {
    struct row {
        std::string line;
        std::vector<std::string> fields;
    };
    std::string const too_few = "!Too few fields";
    std::string const no_end = "!Expected command parameters to end with \\\\";
    row const rows[] = {
        {"W\\1\\2\\abc\\\\xyz", {"1", "2", "abc", too_few}},
        // A backslash right before the pair ends the last field.
        {"W\\1\\\\\\", {"1", too_few}},
        {"W\\1\\\\2\\\\", {"1", "", "2", too_few}},
        {"M\\\\\\", {too_few}},
        {"W\\a\\b", {no_end}},
        {"\\\\", {no_end}},
        {"W\\a\\", {no_end}},
        {"", {no_end}},
        // The last backslash must follow another.
        {"W\\a\\\\x\\y", {no_end}},
        // After the last pair only: a pair earlier in the line is a field end.
        {"W\\a\\\\b\\\\", {"a", "", "b", too_few}},
    };
    for (auto const& r : rows) EXPECT_EQ(fields(r.line), r.fields) << escape_for_log(r.line);
}

TEST_F(reader_test, encoding_of_fields) {
    std::string const line = "W\\caf\xe9\\x\0y\\\\";
    std::string const with_nul(line.data(), line.size());
    // Missing: created as ISO-8859-1; Latin-1 becomes UTF-8 and a field
    // ends at its first NUL.
    EXPECT_EQ(fields(std::string("W\\caf\xe9\\x\0y\\\\", 13)),
              (std::vector<std::string>{"caf\xc3\xa9", "x", "!Too few fields"}));
    // Nobody set this entry: reading a field created it.
    EXPECT_EQ(h.setting("encoding"), "ISO-8859-1");
    h.host.with_document([](trevo::node const& root) {
        // The name is compared with its case: "utf-8" is not taken for UTF-8, so \xe9 is still
        // converted from Latin-1 to \xc3\xa9.
        tu::set_simple_text(tu::get_entry(root, "/scheduler/ii/encoding"), "utf-8");
        return 0;
    });
    EXPECT_EQ(fields("W\\caf\xe9\\\\")[0], "caf\xc3\xa9");
    h.host.with_document([](trevo::node const& root) {
        tu::set_simple_text(tu::get_entry(root, "/scheduler/ii/encoding"), "UTF-8");
        return 0;
    });
    // Taken as they are, invalid UTF-8 included.
    EXPECT_EQ(fields("W\\caf\xc3\xa9\\\xff\xfe\\\\"),
              (std::vector<std::string>{"caf\xc3\xa9", "\xff\xfe", "!Too few fields"}));
}

// One reader goes through the whole line, so each check depends on how far those before it moved
// the cursor.
TEST_F(reader_test, numbers_rest_enquiry_and_field_values) {
    h.host.with_document([&](trevo::node const&) {
        std::string const line = "W\\007\\000\\\\  \\ \\x\x05y\\\\";
        message_reader r(h.handler_item(), line.data(), line.data() + line.size());
        r.set_cursor(line.data() + 2);
        EXPECT_EQ(r.next_number(), "7");
        EXPECT_EQ(r.next_number(), "000");
        // What is left without the final pair. It begins with the backslash that ends an empty
        // field, and looking at it does not move the cursor.
        EXPECT_EQ(r.rest(), "\\  \\ \\x\x05y");
        EXPECT_TRUE(r.has_enquiry());
        // Takes that empty field, leaving three for field_values().
        EXPECT_EQ(r.next_number(), "");
        auto const values = r.field_values();
        ASSERT_EQ(values.size(), 3u);
        EXPECT_EQ(values[0], std::optional<std::string>("  "));
        // A field of one space stands for no value, while two spaces are kept as text.
        EXPECT_EQ(values[1], std::nullopt);
        EXPECT_EQ(values[2], std::optional<std::string>("x\x05y"));
        // field_values() has used up the line, so the placeholder comes back. The enquiry was in
        // the last field, and has_enquiry() looks just at what is left.
        EXPECT_EQ(r.rest_or_empty(), "[Empty]");
        EXPECT_FALSE(r.has_enquiry());
    });
    // With this setting on, the single space is a value like any other.
    h.host.insert("/scheduler/ii", "<entry name=\"space_means_empty\">yes</entry>");
    h.host.with_document([&](trevo::node const&) {
        std::string const line = "W\\ \\\\";
        message_reader r(h.handler_item(), line.data(), line.data() + line.size());
        r.set_cursor(line.data() + 2);
        auto const values = r.field_values();
        ASSERT_EQ(values.size(), 1u);
        EXPECT_EQ(values[0], std::optional<std::string>(" "));
    });
}

// The two readers treat an entry without text differently: read_setting returns the fallback,
// read_int_setting throws.
TEST(settings, read_setting_and_read_int_setting) {
    ii_host h("<entry name=\"empty\"/><entry name=\"baudrate\">+19200</entry><entry name=\"a\">fast</entry>"
              "<entry name=\"b\">99999999999</entry><entry name=\"c\"/>");
    h.host.with_document([&](trevo::node const&) {
        auto const item = h.handler_item();
        EXPECT_EQ(read_setting(item, "empty", "d"), "d");
        EXPECT_EQ(read_setting(item, "missing", "m"), "m");
        EXPECT_EQ(read_int_setting(item, "baudrate"), 19200);
        // A missing number is created with the default 9600, as the check after the block
        // confirms.
        EXPECT_EQ(read_int_setting(item, "made"), 9600);
        // Not a number, too large for an int, and empty: each must throw an error that names the
        // setting.
        for (char const* name : {"a", "b", "c"}) {
            try {
                read_int_setting(item, name);
                ADD_FAILURE() << name;
            } catch (std::runtime_error const& e) {
                // rfind at position 0 is a test for the start of the text; what follows the name
                // is left open.
                EXPECT_EQ(std::string(e.what()).rfind(std::string("Invalid ") + name + ": ", 0), 0u) << e.what();
            }
        }
        return 0;
    });
    EXPECT_EQ(h.setting("missing"), "m");
    EXPECT_EQ(h.setting("made"), "9600");
    // The fallback was returned but not written into the entry that was there.
    EXPECT_EQ(h.setting("empty"), "");
}

// Whole lines through the link: what the controller gets last, the status.
TEST(message_lines, dispatch_table_and_errors) {
    ii_host h("<entry name=\"base\">/data/cg</entry>");
    struct row {
        std::string line, response, status;
    };
    // The status quotes the offending line escaped, so the expected text runs it through the same
    // helper.
    auto const failed = [](std::string const& text, std::string const& line) {
        return "error: " + text + ", Command was: " + escape_for_log(line);
    };
    // Even a line that fails is acknowledged with "*"; the failure shows in the status alone. In
    // the enquiry row "*1" is the last reply, and \x05 stays part of the directory's name.
    row const rows[] = {
        {"M\\\\", "*\r\n", failed("Command too short", "M\\\\")},
        {"M\\\\\\", "*\r\n", failed("Too few fields", "M\\\\\\")},
        {"MX\\\\", "*\r\n", failed("Expected '\\' to follow command character.", "MX\\\\")},
        {"M\\news", "*\r\n", failed("Expected command parameters to end with \\\\", "M\\news")},
        {"M\\news\\\\", "*\r\n", "good: directory news"},
        {"M\\news\x05\\\\", "*1\r\n", "good: directory news\x05"},
        {"Q\\1\\\\", "*\r\n", failed("Unknown command 'Q'", "Q\\1\\\\")},
        {"\x01\\x\\\\", "*\r\n", failed("Unknown command '\x01'", "\x01\\x\\\\")},
        {"V\\5\\3\\0\\1\\\\", "*\r\n", failed("Too few fields", "V\\5\\3\\0\\1\\\\")},
    };
    // All rows go to one handler in order, so the good rows also show that an earlier error is
    // replaced.
    for (auto const& r : rows) {
        EXPECT_EQ(h.line(r.line), r.response) << escape_for_log(r.line);
        EXPECT_EQ(h.status(), r.status) << escape_for_log(r.line);
    }
    EXPECT_TRUE(h.host.log_contains("smartport: Command too short, Command was: M\\\\\\\\\n"));
}

TEST(message_lines, the_unit_filter_of_lower_case_commands) {
    ii_host h("<entry name=\"base\">/data/cg</entry>");
    // The first unit received becomes the handler's.
    EXPECT_EQ(h.line("m\\3\\news\\\\"), "*\r\n");
    EXPECT_EQ(h.setting("unit"), "3");
    EXPECT_EQ(h.status(), "good: directory news");
    // A line for another unit is acknowledged but not carried out, so the directory stays "news".
    EXPECT_EQ(h.line("m\\2\\other\\\\"), "*\r\n");
    EXPECT_EQ(h.setting("directory"), "news");
    // Compared as text.
    h.line("m\\03\\other\\\\");
    EXPECT_EQ(h.setting("directory"), "news");
    // The command is looked up by its upper case letter, which the error names, while the quoted
    // line keeps the q as it came.
    EXPECT_EQ(h.line("q\\3\\\\"), "*\r\n");
    EXPECT_EQ(h.status(), "error: Unknown command 'Q', Command was: q\\\\3\\\\\\\\");
    // An enquiry after the unit field is answered.
    EXPECT_EQ(h.line("m\\3\\x\x05\\\\"), "*1\r\n");
    // An enquiry in the unit field is not looked at.
    EXPECT_EQ(h.line("m\\3\\\\"), "*\r\n");
    // An empty unit matches every unit.
    h.host.with_document([](trevo::node const& root) {
        tu::set_simple_text(tu::get_entry(root, "/scheduler/ii/unit"), "");
        return 0;
    });
    h.line("m\\9\\nine\\\\");
    EXPECT_EQ(h.setting("directory"), "nine");
}

} // namespace
} // namespace tollary::plugin::smartport
