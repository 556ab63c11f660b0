/*
 * Checks that any text, even an empty one or one with broken UTF-8, is turned into a valid XML
 * name, and that valid names pass unchanged. Each case is run through the element and the
 * attribute function.
 */
#include "kerrow/xml/escape.hpp"

#include <gtest/gtest.h>

namespace {

struct escape_case {
    std::string in;
    std::string out;
};

class name_escape : public testing::TestWithParam<escape_case> {};

TEST_P(name_escape, gives_a_valid_name_and_keeps_valid_ones) {
    std::string out = kerrow::xml_escape_non_valid_element_characters_with_special_words(GetParam().in);
    EXPECT_EQ(out, GetParam().out);
    EXPECT_TRUE(kerrow::is_valid_xml_name(out)) << out;
    // Both functions must agree: "1st" becomes "_1st" from either, as a digit may stand in a name
    // but not begin it.
    EXPECT_EQ(kerrow::xml_escape_non_valid_attribute_characters_with_special_words(GetParam().in), out);
}

INSTANTIATE_TEST_SUITE_P(
    cases, name_escape,
    testing::Values(escape_case{"entry", "entry"}, escape_case{"a-b.c_d:e9", "a-b.c_d:e9"},
                    escape_case{"caf\xC3\xA9", "caf\xC3\xA9"}, escape_case{"a b", "a_SPACE_b"},
                    escape_case{"a/b", "a_SLASH_b"}, escape_case{"1st", "_1st"}, escape_case{"-x", "_-x"},
                    escape_case{"", "_"}, escape_case{"a<b", "a_LT_b"}, escape_case{"a\xFF", "a_xFF_"},
                    escape_case{"\xC3", "_xC3_"}));

} // namespace
