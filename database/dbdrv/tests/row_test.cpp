// Values as the drivers hand them over: numbers, dates, large objects,
// names and codes.

#include <gtest/gtest.h>

#include "dbdrv/connection.hpp"
#include "dbdrv/names.hpp"

namespace {

using namespace dbdrv;

int code_of(auto&& f) {
    try {
        f();
    } catch (error const& e) {
        return e.code();
    }
    return -1;
}

TEST(dbdrv_values, numbers_convert_or_fail_with_their_codes) {
    row r({std::string("42"), std::string("10.9"), std::string("-3.5e1"), std::nullopt, std::string("x1"),
           std::string("4294967296"), std::string("")});
    EXPECT_EQ(r.get_int(0), 42);
    EXPECT_EQ(r.get_int(1), 10);
    EXPECT_EQ(r.get_int(2), -35);
    EXPECT_EQ(r.get_int(3), 0);
    EXPECT_DOUBLE_EQ(r.get_double(1), 10.9);
    EXPECT_EQ(code_of([&] { r.get_int(4); }), code::invalid_number);
    EXPECT_EQ(code_of([&] { r.get_int(5); }), code::numeric_overflow);
    EXPECT_EQ(r.get_int64(5), 4294967296LL);
    EXPECT_EQ(code_of([&] { r.get_int(6); }), code::invalid_number);
    EXPECT_EQ(code_of([&] { r.get_text(7); }), code::invalid_identifier);
    EXPECT_EQ(r.get_text(3), "");
    EXPECT_EQ(number_to_int(std::string("7")), 7);
    EXPECT_EQ(code_of([] { number_to_int(std::nullopt); }), code::null_value);
}

TEST(dbdrv_values, dates_in_the_forms_the_drivers_give) {
    struct {
        char const* text;
        datetime want;
    } const cases[] = {
        {"2024-03-05 07:08:09", {2024, 3, 5, 7, 8, 9}},
        {"2024-03-05T07:08:09", {2024, 3, 5, 7, 8, 9}},
        {"2024-03-05 07:08:09.123456+01", {2024, 3, 5, 7, 8, 9}},
        {"2024-03-05", {2024, 3, 5, 0, 0, 0}},
        {"2024-03-05 07:08", {2024, 3, 5, 7, 8, 0}},
        {"999-12-31 23:59:59", {999, 12, 31, 23, 59, 59}},
    };
    for (auto const& c : cases) EXPECT_EQ(datetime::parse(c.text), c.want) << c.text;
    for (char const* bad : {"", "2024", "2024-3-05", "2024-13-01", "2024-03-05x", "05.03.2024", "2024-03-05 7:08"})
        EXPECT_EQ(code_of([&] { datetime::parse(bad); }), code::date_format) << bad;
    EXPECT_EQ(row({std::nullopt}).get_datetime(0), datetime{});
}

TEST(dbdrv_values, large_objects_read_in_character_pieces) {
    std::string text;
    for (int i = 0; i < 1000; ++i) text += "a\xC3\xA9\xE2\x82\xAC"; // a, é, €: 3 characters, 6 bytes
    lob l(text);
    EXPECT_EQ(l.length(), 3000u);
    std::string joined;
    for (std::size_t offset = 1; offset <= l.length(); offset += 7) joined += l.read(offset, 7);
    EXPECT_EQ(joined, text);
    EXPECT_EQ(l.read(2, 2), "\xC3\xA9\xE2\x82\xAC");
    EXPECT_EQ(l.read(1, 1), "a"); // back to the start
    EXPECT_EQ(l.read(3001, 5), "");
    lob stray(std::string("x\xFFy"));
    EXPECT_EQ(stray.length(), 3u);
    EXPECT_EQ(lob(std::string()).length(), 0u);
    lob null;
    EXPECT_FALSE(null.valid());
    EXPECT_EQ(code_of([&] { null.length(); }), code::invalid_lob_locator);
    EXPECT_EQ(code_of([&] { null.read(1, 1); }), code::invalid_lob_locator);
}

TEST(dbdrv_values, identifiers_and_their_refusals) {
    for (char const* ok : {"ZARN_CONTENT.GET_ALL_ELEMENTS", "s", "a$b#c", "x1.y2.z3", "_", "1abc"})
        EXPECT_TRUE(is_identifier(ok)) << ok;
    for (char const* bad : {"", ".", "a.", ".a", "a..b", "a b", "a;drop", "a'", "a\"b", "a-b", "caf\xC3\xA9", "a(b)"})
        EXPECT_FALSE(is_identifier(bad)) << bad;
    EXPECT_EQ(last_part("S.Q"), "Q");
    EXPECT_EQ(last_part("Q"), "Q");
}

TEST(dbdrv_values, oracle_codes_charsets_and_redacted_tnsnames) {
    EXPECT_EQ(oracle_code_of("ORA-20001: custom"), 20001);
    EXPECT_EQ(oracle_code_of("  ORA-00942 table"), 942);
    EXPECT_EQ(oracle_code_of("ORA-2000: short"), 0);
    EXPECT_EQ(oracle_code_of("ORA-200011: long"), 0);
    EXPECT_EQ(oracle_code_of("error ORA-20001"), 0);
    EXPECT_EQ(charset_id("AL32UTF8"), "873");
    EXPECT_EQ(charset_id("utf8"), "871");
    EXPECT_EQ(charset_id("WE8ISO8859P1"), "");
    EXPECT_EQ(redacted("postgresql://u:secret@h:5/db"), "postgresql://u:<redacted>@h:5/db");
    EXPECT_EQ(redacted("postgres://u@h/db?password=secret&x=1"), "postgres://u@h/db?password=<redacted>&x=1");
    EXPECT_EQ(redacted("postgresql://h/db"), "postgresql://h/db");
    EXPECT_EQ(redacted("sqlite:/a:b@c"), "sqlite:/a:b@c");
}

} // namespace
