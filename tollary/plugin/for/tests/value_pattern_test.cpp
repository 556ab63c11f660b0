// Value patterns of a loop's `range`, on their own.

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "for/value_pattern.hpp"

namespace tollary::plugin {
namespace {

// `errors` is the complete error output, so an empty string demands that the pattern is read
// without any complaint.
struct pattern_case {
    char const* text;
    std::size_t width;
    std::vector<std::string> values;
    char const* errors;
};

class value_patterns : public ::testing::TestWithParam<pattern_case> {};

TEST_P(value_patterns, give_their_values_in_ascending_order) {
    std::ostringstream errors;
    value_pattern const p(GetParam().text, errors);
    // The limit of 1000 lies far above what any case yields, so it never shortens a result here.
    EXPECT_EQ(p.values(GetParam().width, 1000), GetParam().values);
    EXPECT_EQ(errors.str(), GetParam().errors);
}

using v = std::vector<std::string>;

// A part below the first one gives nothing ("3,1" is just 3), while one between earlier parts is
// sorted in, as 4 is in "1-2,5-6,4". Padding zeros go before the sign: -5 at width 3 is "0-5".
// Numbers beyond 32 bits are held at the nearest end, and 2147483647 itself is never given, so
// "99999999999" yields no value.
INSTANTIATE_TEST_SUITE_P(
    cases, value_patterns,
    ::testing::Values(pattern_case{"1-3", 2, v{"01", "02", "03"}, ""},
                      pattern_case{"7", 0, v{"7"}, ""},
                      pattern_case{"-3-1", 0, v{"-3", "-2", "-1", "0", "1"}, ""},
                      pattern_case{"-5", 3, v{"0-5"}, ""},
                      pattern_case{"1,3", 0, v{"1", "3"}, ""},
                      pattern_case{"3,1", 0, v{"3"}, ""},
                      pattern_case{"5-7,1-2", 0, v{"5", "6", "7"}, ""},
                      pattern_case{"1-2,5-6,4", 0, v{"1", "2", "4", "5", "6"}, ""},
                      pattern_case{" 2 -9", 0, v{"2"}, ""},
                      pattern_case{"2x", 0, v{"2"}, ""},
                      pattern_case{"a,3", 0, v{"3"}, "Bad value pattern \"a\"\n"},
                      pattern_case{"1,,2", 0, v{"1", "2"}, ""},
                      pattern_case{"", 0, v{}, ""},
                      pattern_case{"2147483647", 0, v{}, ""},
                      pattern_case{"2147483645-2147483647", 0, v{"2147483645", "2147483646"}, ""},
                      pattern_case{"99999999999", 0, v{}, ""},
                      pattern_case{"-99999999999--2147483647", 0, v{"-2147483648", "-2147483647"}, ""}));

// The pattern `*` has no end of its own, so the limit alone stops it: 4 gives 0 to 3.
TEST(value_pattern, everything_counts_from_zero_up_to_the_limit) {
    std::ostringstream errors;
    value_pattern const p("*", errors);
    EXPECT_TRUE(p.is_everything());
    EXPECT_EQ(p.values(0, 4), (v{"0", "1", "2", "3"}));
}

} // namespace
} // namespace tollary::plugin
