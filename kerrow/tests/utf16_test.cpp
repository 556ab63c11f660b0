/*
 * Runs each row of a table through three UTF-8 to UTF-16 routes: counting the units, converting to
 * a string and converting into a caller's buffer. All three must agree, because the buffer is
 * sized by the count. Ill-formed input is not refused but turns into U+FFFD.
 */
#include "kerrow/core/utf16.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

struct utf16_case {
    char const* label;
    std::string utf8;
    std::u16string utf16;
};

class utf16_conversion : public ::testing::TestWithParam<utf16_case> {};

TEST_P(utf16_conversion, size_and_units_agree) {
    auto const& c = GetParam();
    EXPECT_EQ(kerrow::utf8_size_as_utf16(c.utf8), c.utf16.size());
    EXPECT_EQ(kerrow::utf8_to_utf16(c.utf8), c.utf16);

    // One unit more than needed, filled with a marker that must survive the conversion.
    std::u16string out(c.utf16.size() + 1, u'#');
    char16_t* end = kerrow::utf8_to_utf16(c.utf8, out.data());
    EXPECT_EQ(static_cast<std::size_t>(end - out.data()), c.utf16.size());
    EXPECT_EQ(out.back(), u'#') << "wrote past the counted size";
}

// Each byte of a broken sequence gives its own U+FFFD: E2 82 gives two, F4 90 80 80 gives four.
// The zero-byte row passes its length 3, since a plain literal would end at the zero.
INSTANTIATE_TEST_SUITE_P(
    cases, utf16_conversion,
    ::testing::Values(utf16_case{"empty", "", u""}, utf16_case{"ascii", "AB", u"AB"},
                      utf16_case{"two_byte", "\xC3\xA9", u"\u00E9"},
                      utf16_case{"three_byte", "\xE2\x82\xAC", u"\u20AC"},
                      utf16_case{"surrogate_pair", "\xF0\x9F\x98\x80", u"\U0001F600"},
                      utf16_case{"stray_byte", std::string("A\xFF" "B"), u"A\uFFFDB"},
                      utf16_case{"stray_continuation", std::string("\x80"), u"\uFFFD"},
                      utf16_case{"cut_sequence", std::string("\xE2\x82"), u"\uFFFD\uFFFD"},
                      utf16_case{"overlong", std::string("\xC0\xAF"), u"\uFFFD\uFFFD"},
                      utf16_case{"encoded_surrogate", std::string("\xED\xA0\x80"), u"\uFFFD\uFFFD\uFFFD"},
                      utf16_case{"above_max", std::string("\xF4\x90\x80\x80"), u"\uFFFD\uFFFD\uFFFD\uFFFD"},
                      utf16_case{"zero_byte", std::string("a\0b", 3), std::u16string(u"a\0b", 3)}),
    [](auto const& info) { return std::string(info.param.label); });

} // namespace
