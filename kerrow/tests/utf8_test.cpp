/*
 * Checks UTF-8 validation and the conversion between UTF-8 and Latin-1 in both directions. Going
 * to Latin-1 takes two steps: utf8_length counts the characters, then utf8_to_latin1 fills a
 * buffer of that size, with a substitute for what Latin-1 cannot hold. Both steps must treat
 * broken input alike, one character for each bad byte, or the buffer would not fit.
 */
#include <gtest/gtest.h>

#include <string>

#include "kerrow/core/utf8.hpp"

namespace {

TEST(utf8, validate_table) {
    struct utf8_case {
        std::string text;
        bool valid;
    };
    // Rows sit on both sides of the limits: F4 8F BF BF is the last code point and F4 90 80 80
    // would be the next. The three rows from C0 AF on all spell "/" (0x2F) in too many bytes.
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
    // E9, A0, FF and 80 take two bytes each and the other four bytes keep one, so 8 bytes become
    // 12.
    EXPECT_EQ(kerrow::latin1_size_as_utf8(latin1), latin1.size() + 4);
    std::string const utf8 = kerrow::latin1_to_utf8(latin1);
    EXPECT_EQ(utf8, "caf\xc3\xa9 \xc2\xa0\xc3\xbf\xc2\x80");
    EXPECT_TRUE(kerrow::utf8_validate(utf8));
    EXPECT_EQ(kerrow::latin1_to_utf8("ascii"), "ascii");
}

} // namespace

namespace {

// Converts by the two steps, count and then fill, and checks that the end pointer lands exactly on
// the counted size.
std::string to_latin1(std::string const& text) {
    std::string out(kerrow::utf8_length(text.data(), text.data() + text.size()), '\0');
    char* end = kerrow::utf8_to_latin1(text.data(), text.data() + text.size(), out.data(), out.data() + out.size(), '?');
    EXPECT_EQ(end, out.data() + out.size()) << "count and bytes written agree";
    return out;
}

TEST(utf8, length_and_latin1_table) {
    struct latin1_case {
        std::string text;
        std::size_t length;
        std::string latin1;
    };
    // In the third row 12 bytes hold 8 characters: C3 BC becomes FC, C3 9F becomes DF, and the
    // three bytes of U+20AC become a single "?" (3F).
    latin1_case const cases[] = {
        {"", 0, ""},
        {"plain", 5, "plain"},
        {"Gr\xc3\xbc\xc3\x9f" "e \xe2\x82\xac" "5", 8, "\x47\x72\xfc\xdf\x65\x20\x3f\x35"},
        {"caf\xc3\xa9", 4, "caf\xe9"},
        {"\xc4\x80", 1, "?"},                   // U+0100: first without a Latin-1 form
        {"\xc2\x80\xc3\xbf", 2, "\x80\xff"},    // U+0080 and U+00FF
        {"\xf0\x9f\x98\x80!", 2, "?!"},         // four bytes, one character
        {"a\xc3", 2, "a?"},                     // cut short at the end
        {"\xe2\x82" "b", 3, "??b"},             // cut short inside: each byte alone
        {"\xc0\xaf", 2, "??"},                  // overlong
        {"\xed\xa0\x80", 3, "???"},             // surrogate
        {"\x80x", 2, "?x"},                     // lone continuation
        {std::string("a\0b", 3), 3, std::string("a\0b", 3)},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(kerrow::utf8_length(c.text.data(), c.text.data() + c.text.size()), c.length);
        EXPECT_EQ(to_latin1(c.text), c.latin1);
    }
}

TEST(utf8, latin1_stops_at_a_short_buffer) {
    std::string const text = "\xc3\xa9\xc3\xa9\xc3\xa9";
    char out[2] = {0, 0};
    // The text needs three bytes and the buffer has two, so the conversion stops there and returns
    // the end of the buffer. A caller cannot tell from that pointer alone whether the text was
    // cut.
    EXPECT_EQ(kerrow::utf8_to_latin1(text.data(), text.data() + text.size(), out, out + 2, '?'), out + 2);
    EXPECT_EQ(std::string(out, 2), "\xe9\xe9");
}

} // namespace
