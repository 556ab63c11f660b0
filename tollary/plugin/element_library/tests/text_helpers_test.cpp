// Joining strings and resource paths; escaping JSON text.

#include <gtest/gtest.h>

#include <list>
#include <vector>

#include "element_library/text_helpers.hpp"

namespace tollary::plugin {
namespace {

TEST(join_strings, separators_between_neighbours_only) {
    EXPECT_EQ(join_strings(std::vector<std::string>{}, ", "), "");
    EXPECT_EQ(join_strings(std::vector<std::string>{"a"}, ", "), "a");
    // An empty item still counts as a neighbour: three items, two separators.
    EXPECT_EQ(join_strings(std::vector<std::string>{"a", "", "c"}, ", "), "a, , c");
    // Without a separator argument the items are joined with nothing between them.
    EXPECT_EQ(join_strings(std::list<std::string>{"a", "b"}), "ab");
}

TEST(join_resource_path, table) {
    // A base that ends in a slash or backslash gets no second one, and a path that already starts
    // with its base is left alone. So are paths that start with a drive, a share or IMAGE*. An
    // empty path still gets the separator: "x/".
    struct row {
        char const* path;
        char const* base;
        char const* joined;
    } const rows[] = {
        {"logo.png", "images", "images/logo.png"},
        {"logo.png", "images/", "images/logo.png"},
        {"logo.png", "images\\", "images\\logo.png"},
        {"images/logo.png", "images", "images/logo.png"},
        {"C:/media/logo.png", "images", "C:/media/logo.png"},
        {"IMAGE*/x/logo.png", "images", "IMAGE*/x/logo.png"},
        {"a", "IMAGE*/folder", "IMAGE*/foldera"},
        {"\\\\server\\share\\logo.png", "images", "\\\\server\\share\\logo.png"},
        {"logo.png", "/", "logo.png"},
        {"logo.png", "", "logo.png"},
        {"", "x", "x/"},
    };
    for (auto const& r : rows) EXPECT_EQ(join_resource_path(r.path, r.base), r.joined) << r.path << " | " << r.base;
}

TEST(escape_json_text, table) {
    struct row {
        std::string text;
        std::string escaped;
    } const rows[] = {
        {"say \"hi\"\\\n", "say \\\"hi\\\"\\\\\\n"},
        {"\b\t\f\r", "\\b\\t\\f\\r"},
        {std::string("a\x01z", 3), "a\\u0001z"},
        {std::string("\0", 1), "\\u0000"},
        {"\x1f\x7f", "\\u001f\x7f"},
        {"a/b", "a/b"},
        {"caf\xC3\xA9", "caf\xC3\xA9"},
        {"\xE2\x82\xAC \xF0\x9F\x98\x80", "\xE2\x82\xAC \xF0\x9F\x98\x80"},
        {"x\xFFy", "x\xEF\xBF\xBDy"},
        {"\xC3", "\xEF\xBF\xBD"},
        {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"", ""},
    };
    for (auto const& r : rows) EXPECT_EQ(webhall::escape_json_text(r.text), r.escaped) << r.text;
}

} // namespace
} // namespace tollary::plugin
