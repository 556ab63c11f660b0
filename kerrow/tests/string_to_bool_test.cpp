/*
 * Pins string_to_bool to whole words: one letter, digit or space too many, as in "yess", "11" or "
 * yes", gives false and no exception.
 */
#include "kerrow/core/string_to_bool.hpp"

#include <gtest/gtest.h>

TEST(string_to_bool, yes_true_on_and_one_in_any_case_are_true) {
    for (char const* text : {"yes", "YES", "Yes", "true", "True", "TRUE", "on", "On", "ON", "1"})
        EXPECT_TRUE(kerrow::string_to_bool(text)) << text;
    for (char const* text : {"", "no", "false", "0", "off", "y", "t", "yes ", " yes", "11", "yess", "2"})
        EXPECT_FALSE(kerrow::string_to_bool(text)) << '"' << text << '"';
}
