// Comma-separated fields, read in the calling order of the id lists.

#include "zarn_feed/csv.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace tollary::plugin::quenby;

struct read_result {
    std::vector<std::string> fields;
    bool failed_in_field = false; // the fail state came from a field read
    std::string rest;             // what was left unread
};

// Read a field, read a separator, keep the field; while the stream is good.
read_result read_list(std::string const& text) {
    std::istringstream in(text);
    read_result r;
    for (;;) {
        std::string field;
        read_csv_field(in, field);
        if (in.fail()) r.failed_in_field = true;
        read_csv_separator(in);
        r.fields.push_back(field);
        if (in.fail()) break;
    }
    in.clear();
    std::getline(in, r.rest, '\0');
    return r;
}

TEST(csv, table) {
    using v = std::vector<std::string>;
    struct row {
        char const* what;
        std::string text;
        v fields;
    } const rows[] = {
        {"three letters", "a,b,c", v{"a", "b", "c"}},
        {"two commas in a row", "a,,b", v{"a", "", "b"}},
        {"a comma at the end", "a,", v{"a", ""}},
        {"a single comma", ",", v{"", ""}},
        {"the empty text", "", v{""}},
        {"a single line feed", "\n", v{""}},
        {"a line feed after the first field", "a\nb,c", v{"a"}},
        {"CR LF after the first field", "a\r\nb", v{"a"}},
        {"a quoted comma and line feed", "\"x,\ny\",z", v{"x,\ny", "z"}},
        {"a quoted CR LF", "\"x\r\ny\"", v{"x\r\ny"}},
        {"two quotes in a quoted run", "\"a\"\"b\"", v{"a\"b"}},
        {"a field of two quotes", "\"\",x", v{"", "x"}},
        {"a field of four quotes", "\"\"\"\"", v{"\""}},
        {"a quoted run inside a field", "ab\"c,d\"e", v{"abc,de"}},
        {"an open quote", "a,\"bc,d", v{"a", "bc,d"}},
        {"blanks are kept", " a , b ", v{" a ", " b "}},
        {"semicolon and tab are ordinary", "a;b\tc,d", v{"a;b\tc", "d"}},
        {"bytes pass unchanged", "\xc3\xa4\xe2\x82\xac,\xff", v{"\xc3\xa4\xe2\x82\xac", "\xff"}},
        {"empty fields", ",,", v{"", "", ""}},
    };
    for (auto const& r : rows) EXPECT_EQ(read_list(r.text).fields, r.fields) << r.what;
}

TEST(csv, a_line_break_ends_the_list_and_nothing_after_it_is_read) {
    auto r = read_list("a\nb,c");
    EXPECT_EQ(r.rest, "b,c");
    EXPECT_FALSE(r.failed_in_field);
    r = read_list("a\r\nb");
    EXPECT_EQ(r.rest, "\nb");
}

TEST(csv, only_an_open_quote_fails_the_field_read) {
    EXPECT_TRUE(read_list("a,\"bc").failed_in_field);
    EXPECT_FALSE(read_list("a,\"bc\"").failed_in_field);
    EXPECT_FALSE(read_list("a,b").failed_in_field);
}

TEST(csv, a_failed_stream_gives_the_empty_field) {
    std::istringstream in("abc");
    in.setstate(std::ios::failbit);
    std::string field = "old";
    read_csv_field(in, field);
    EXPECT_EQ(field, "");
    EXPECT_EQ(&read_csv_separator(in), &in);
    EXPECT_EQ(&expect_csv_comma(in), &in);
}

TEST(csv, the_ending_character_stays_unread) {
    std::istringstream in("ab;c,d");
    std::string field;
    EXPECT_EQ(&read_csv_field(in, field), &in);
    EXPECT_EQ(field, "ab;c");
    EXPECT_EQ(in.peek(), ',');
    EXPECT_TRUE(read_csv_separator(in));
    EXPECT_FALSE(expect_csv_comma(in)); // 'd' is no comma, and it is taken
    in.clear();
    EXPECT_EQ(in.peek(), std::char_traits<char>::eof());
}

TEST(csv, a_long_list) {
    std::string text;
    for (int i = 0; i < 100000; ++i) text += (i ? "," : "") + std::to_string(i);
    auto r = read_list(text);
    ASSERT_EQ(r.fields.size(), 100000u);
    EXPECT_EQ(r.fields.back(), "99999");
}

} // namespace
