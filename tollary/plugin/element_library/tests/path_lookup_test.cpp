// Element paths: splitting and looking up.

#include <gtest/gtest.h>

#include "element_library/path_lookup.hpp"

namespace tollary::plugin {
namespace {

struct split_case {
    char const* path;
    char const* collection;
    char const* name;
};

class element_path_split : public ::testing::TestWithParam<split_case> {};

TEST_P(element_path_split, gives_collection_and_name) {
    auto const [collection, name] = parse_element_path(GetParam().path);
    EXPECT_EQ(collection, GetParam().collection);
    EXPECT_EQ(name, GetParam().name);
}

INSTANTIATE_TEST_SUITE_P(
    forms, element_path_split,
    ::testing::Values(split_case{"/element_collection/storage/shows/a/elements/b", "/storage/shows/a", "b"},
                      split_case{"/element/storage/shows/a/elements/b", "/storage/shows/a", "b"},
                      split_case{"/hierarchy_collection/storage/x/elements/g", "/storage/x", "g"},
                      split_case{"/playout_entry/a/elements/b", "/a", "b"},
                      split_case{"/storage/shows/a/elements/b/elements/c", "/storage/shows/a/elements/b", "c"},
                      split_case{"/storage/shows/a", "/storage/shows/a", ""},
                      split_case{"/element_collection/storage/shows/a/", "/storage/shows/a/", ""},
                      split_case{"/elements/b", "", ""},
                      split_case{"/element_collection/elements/b", "", ""},
                      // "/elements/" without a name does not split.
                      split_case{"/storage/a/elements/", "/storage/a/elements/", ""},
                      split_case{"/element_collection", "", ""},
                      split_case{"/element_collection/", "/", ""},
                      // Only one prefix is dropped, and only a whole one.
                      split_case{"/element/element/a", "/element/a", ""},
                      split_case{"/elementx/a", "x/a", ""},
                      split_case{"", "", ""},
                      split_case{"a/elements/b/c", "a", "b/c"}));

TEST(element_path, hierarchy_split_takes_the_last_slash_for_nested_names) {
    EXPECT_EQ(split_hierarchy_path("/storage/x/elements/g1/g2"),
              (std::pair<std::string, std::string>("/storage/x/elements/g1", "g2")));
    EXPECT_EQ(split_hierarchy_path("/storage/x/elements/g1"), (std::pair<std::string, std::string>("/storage/x", "g1")));
    EXPECT_EQ(split_hierarchy_path("/hierarchy_collection/storage/x/elements/g1/g2"),
              (std::pair<std::string, std::string>("/hierarchy_collection/storage/x/elements/g1", "g2")));
    EXPECT_EQ(split_hierarchy_path("/storage/x/"), (std::pair<std::string, std::string>("/storage/x/", "")));
}

TEST(element_path, strip_trailing_slash_removes_one) {
    EXPECT_EQ(strip_trailing_slash("/a//"), "/a/");
    EXPECT_EQ(strip_trailing_slash("/a"), "/a");
    EXPECT_EQ(strip_trailing_slash(""), "");
    EXPECT_EQ(strip_trailing_slash("/"), "");
}

} // namespace
} // namespace tollary::plugin
