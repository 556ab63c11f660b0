#include <gtest/gtest.h>

#include <string>

#include "kerrow/core/utf8.hpp"

namespace {

TEST(utf8, validate_table) {
    struct utf8_case {
        std::string text;
        bool valid;
    };
    utf8_case const cases[] = {
        {"", true},
        {"plain", true},
        {"caf\xc3\xa9", true},
        {"\xe2\x82\xac", true},          // U+20AC
        {"\xf0\x9f\x98\x80", true},      // U+1F600
        {"\xf4\x8f\xbf\xbf", true},      // U+10FFFF
        {std::string("a\0b", 3), true},
        {"\xc3", false},                 // cut short
        {"\xe2\x82", false},
        {"\xc0\xaf", false},             // overlong
        {"\xe0\x80\xaf", false},
        {"\xf0\x80\x80\xaf", false},
        {"\xed\xa0\x80", false},         // surrogate
        {"\xf4\x90\x80\x80", false},     // above U+10FFFF
        {"\xf5\x80\x80\x80", false},
        {"\x80", false},                 // lone continuation
        {"\xc3\x28", false},
        {"\xff", false},
    };
    for (auto const& c : cases) EXPECT_EQ(kerrow::utf8_validate(c.text), c.valid) << c.text;
}

TEST(utf8, latin1_to_utf8_writes_high_bytes_as_two) {
    std::string const latin1 = "caf\xe9 \xa0\xff\x80";
    EXPECT_EQ(kerrow::latin1_size_as_utf8(latin1), latin1.size() + 4);
    std::string const utf8 = kerrow::latin1_to_utf8(latin1);
    EXPECT_EQ(utf8, "caf\xc3\xa9 \xc2\xa0\xc3\xbf\xc2\x80");
    EXPECT_TRUE(kerrow::utf8_validate(utf8));
    EXPECT_EQ(kerrow::latin1_to_utf8("ascii"), "ascii");
}

} // namespace
