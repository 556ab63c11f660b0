// Lines made straight into a string, and the depth field read without
// lexical_cast: each checked against what it stands in for.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <boost/lexical_cast.hpp>

#include "kerrow/protocols/message.hpp"
#include "twiglet/pennork_protocol.hpp"
#include "twiglet/protocol_sender.hpp"

namespace tollary::plugin::parlex {
namespace {

// The reference is a kerrow::message built field by field and asked for its text; line_text must
// give the same bytes from the same fields. The rows cover empty fields, spaces, a tab, CR LF
// inside a field, braces that look like a counted chunk, and a long field.
TEST(line_text, is_the_text_of_a_message_of_the_same_fields) {
    std::string const long_field(5000, 'x');
    std::vector<std::vector<std::string>> const cases{
        {"7"},
        {"7", "begin"},
        {"*", "set", "attribute", "/a/b", "k", "v"},
        {"12", "ok", ""},
        {"12", "ok", "two words"},
        {"12", "ok", "{3}abc"},
        {"12", "ok", "line\r\nend"},
        {"12", "ok", "tab\there"},
        {"12", "ok", "\xC3\xA9t\xC3\xA9"},
        {"", "", ""},
        {"*", "set", "attribute", "/a", "k", long_field},
    };
    for (auto const& fields : cases) {
        kerrow::message m(fields.front());
        for (std::size_t i = 1; i < fields.size(); ++i) m(fields[i]);
        std::string made;
        // Each call spells its fields out in a braced list, so every row length needs a branch of
        // its own. The default branch reads fields[0] to fields[5]: a new row of four or five
        // fields needs a new case, or it indexes past the end of the vector.
        switch (fields.size()) {
        case 1: made = protocol_sender::line_text({fields[0]}); break;
        case 2: made = protocol_sender::line_text({fields[0], fields[1]}); break;
        case 3: made = protocol_sender::line_text({fields[0], fields[1], fields[2]}); break;
        default:
            made = protocol_sender::line_text({fields[0], fields[1], fields[2], fields[3], fields[4], fields[5]});
        }
        // Prints at most 20 characters of the last field, so a mismatch in the long row does not
        // print 5000.
        EXPECT_EQ(made, m.text()) << fields.back().substr(0, 20);
    }
}

TEST(parse_int_field, takes_what_lexical_cast_takes) {
    std::vector<std::string> const cases{
        "0",   "7",     "-0",   "+0",   "+5",         "-5",          "007",          "2147483647", "2147483648",
        "-2147483648", "-2147483649", "99999999999", "",  "+",  "-",  "+-5", "-+5", "--5", " 5", "5 ",
        "5x",  "0x10",  "1e3",  "1.0",  "\t1",        "\xD9\xA3",    "00000000000000000000001",
    };
    for (auto const& text : cases) {
        // Stays empty when lexical_cast throws, so a refused text must come back from
        // parse_int_field as an empty optional too. "2147483647" gives a value, while "2147483648"
        // is one past the largest 32-bit int and gives none.
        std::optional<int> expected;
        try {
            expected = boost::lexical_cast<int>(text);
        } catch (boost::bad_lexical_cast const&) {
        }
        EXPECT_EQ(parse_int_field(text), expected) << "\"" << text << "\"";
    }
}

} // namespace
} // namespace tollary::plugin::parlex
