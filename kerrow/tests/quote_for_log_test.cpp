// Outside text in log lines: the escapes of each form, the quoted form's
// shortening, and that no escaped value holds a byte that ends or moves a
// line.

#include "kerrow/log/quote_for_log.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

using kerrow::log_escape;

// The two results differ where the input has quotes, a backslash or valid UTF-8 past the C1
// controls; elsewhere the forms agree.
struct escape_case {
    char const* what;
    // A std::string, so that the NUL row can give its length: made from the literal alone it would
    // end at the NUL and hold just "a".
    std::string in;
    std::string every_byte;
    std::string text;
};

// The text form leaves a backslash as it is, so a line end and a typed backslash-n come out alike.
// Being valid UTF-8 isn't enough to pass: c2 85 is U+0085, a control, and is escaped, while c2 a0
// goes through.
TEST(escaped_for_log, both_forms) {
    std::vector<escape_case> const cases = {
        {"plain ASCII", "page 1", "page 1", "page 1"},
        {"line ends and tab", "a\nb\rc\td", "a\\nb\\rc\\td", "a\\nb\\rc\\td"},
        {"a forged line", "x\n2026-01-01 00:00:00 [90] root\n", "x\\n2026-01-01 00:00:00 [90] root\\n",
         "x\\n2026-01-01 00:00:00 [90] root\\n"},
        {"NUL", std::string("a\0b", 3), "a\\0b", "a\\0b"},
        {"ESC and DEL", "\x1b[2J\x7f", "\\x1b[2J\\x7f", "\\x1b[2J\\x7f"},
        {"quote and backslash", "say \"\\n\"", "say \\\"\\\\n\\\"", "say \"\\n\""},
        {"valid UTF-8", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xac", "caf\\xc3\\xa9 \\xe2\\x82\\xac \\xf0\\x9f\\x8e\\xac",
         "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xac"},
        {"a byte past U+10FFFF", "a\xf4\x90\x80\x80", "a\\xf4\\x90\\x80\\x80", "a\\xf4\\x90\\x80\\x80"},
        {"a lone lead byte", "\xf4", "\\xf4", "\\xf4"},
        {"a cut sequence before ASCII", "\xe2\x82x", "\\xe2\\x82x", "\\xe2\\x82x"},
        {"an overlong form", "\xc0\xaf", "\\xc0\\xaf", "\\xc0\\xaf"},
        {"a surrogate", "\xed\xa0\x80", "\\xed\\xa0\\x80", "\\xed\\xa0\\x80"},
        {"a lone continuation byte", "\x80", "\\x80", "\\x80"},
        {"C1 controls", "\xc2\x85\xc2\x9b", "\\xc2\\x85\\xc2\\x9b", "\\xc2\\x85\\xc2\\x9b"},
        {"the first character past C1", "\xc2\xa0", "\\xc2\\xa0", "\xc2\xa0"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(kerrow::escaped_for_log(c.in), c.every_byte);
        EXPECT_EQ(kerrow::escaped_for_log(c.in, log_escape::text), c.text);
        std::ostringstream out;
        kerrow::write_escaped_for_log(out, c.in, log_escape::text);
        EXPECT_EQ(out.str(), c.text) << "the stream form is the same";
    }
}

// Here ESC is \e, not \x1b, and NUL and tab are \x00 and \x09, not \0 and \t.
TEST(escaped_for_log, the_keys_form_names_only_line_ends_escape_and_backslash) {
    struct keys_case {
        char const* what;
        std::string in;
        std::string keys;
    };
    std::vector<keys_case> const cases = {
        {"printable ASCII and quotes", "say \"hi\" 'x'", "say \"hi\" 'x'"},
        {"line ends", "a\nb\rc", "a\\nb\\rc"},
        {"escape and backslash", "\x1b[A\\", "\\e[A\\\\"},
        {"NUL, tab and DEL as bytes", std::string("\0\t\x7f", 3), "\\x00\\x09\\x7f"},
        {"bytes past ASCII, UTF-8 or not", "\xc3\xa9\xd5", "\\xc3\\xa9\\xd5"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(kerrow::escaped_for_log(c.in, log_escape::keys), c.keys);
    }
}

TEST(escaped_for_log, no_byte_that_ends_or_moves_a_line_passes) {
    // An int counter, as an unsigned char would wrap from 255 to 0 and never end the loop.
    std::string every;
    for (int b = 0; b < 256; ++b) every += static_cast<char>(b);
    for (log_escape form : {log_escape::every_byte, log_escape::text, log_escape::keys}) {
        // The input is 256 + 128 + 1 = 385 bytes: the second run puts 80 right after ff, and the
        // last c2 is a lead byte with nothing behind it.
        std::string const out = kerrow::escaped_for_log(every + every.substr(0x80) + "\xc2", form);
        for (char c : out) {
            // Where char is signed, a byte from 0x80 up is negative and would count as below 32
            // without the cast.
            auto const byte = static_cast<unsigned char>(c);
            EXPECT_FALSE(byte < 32 || byte == 127) << static_cast<int>(byte);
        }
    }
}

TEST(quote_for_log, quotes_and_shortens_long_values) {
    EXPECT_EQ(kerrow::quote_for_log("a\nb"), "\"a\\nb\"");
    // Of these 1080 bytes the first and last 40 stay, each part in its own quotes, and the 1000
    // between them become a count.
    std::string const long_value = std::string(40, 'a') + std::string(1000, 'm') + std::string(40, 'z');
    EXPECT_EQ(kerrow::quote_for_log(long_value),
              "\"" + std::string(40, 'a') + "\"...1000 bytes...\"" + std::string(40, 'z') + "\"");
}

} // namespace
