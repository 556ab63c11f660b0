// Element paths: splitting and looking up.

#include <gtest/gtest.h>

#include <functional>

#include "element_library/element_collection.hpp"
#include "element_library/path_lookup.hpp"
#include "test_support.hpp"

namespace tollary::plugin {
namespace {

// An empty name means that the path was not split, and collection then holds what is left after
// the prefix was dropped.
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

// The rows follow two steps: drop at most one known prefix, then split at the last "/elements/"
// that has a name after it. "/element_collection/storage/shows/a/elements/b" first loses its
// prefix and then splits into "/storage/shows/a" and "b". The odd rows pin existing results, such
// as "s/b", that a stricter prefix test would change.
INSTANTIATE_TEST_SUITE_P(
    forms, element_path_split,
    ::testing::Values(split_case{"/element_collection/storage/shows/a/elements/b", "/storage/shows/a", "b"},
                      split_case{"/element/storage/shows/a/elements/b", "/storage/shows/a", "b"},
                      split_case{"/hierarchy_collection/storage/x/elements/g", "/storage/x", "g"},
                      split_case{"/playout_entry/a/elements/b", "/a", "b"},
                      split_case{"/storage/shows/a/elements/b/elements/c", "/storage/shows/a/elements/b", "c"},
                      split_case{"/storage/shows/a", "/storage/shows/a", ""},
                      split_case{"/element_collection/storage/shows/a/", "/storage/shows/a/", ""},
                      // The prefix "/element" takes the front of "/elements".
                      split_case{"/elements/b", "s/b", ""},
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
    // The part after "/elements/" is "g1/g2", which is itself a path. The split therefore moves to
    // the last slash, so that g2 is looked up inside g1.
    EXPECT_EQ(split_hierarchy_path("/storage/x/elements/g1/g2"),
              (std::pair<std::string, std::string>("/storage/x/elements/g1", "g2")));
    EXPECT_EQ(split_hierarchy_path("/storage/x/elements/g1"), (std::pair<std::string, std::string>("/storage/x", "g1")));
    // In this nested case the prefix stays on the parent path, unlike in parse_element_path.
    EXPECT_EQ(split_hierarchy_path("/hierarchy_collection/storage/x/elements/g1/g2"),
              (std::pair<std::string, std::string>("/hierarchy_collection/storage/x/elements/g1", "g2")));
    EXPECT_EQ(split_hierarchy_path("/storage/x/"), (std::pair<std::string, std::string>("/storage/x/", "")));
}

// One slash is removed per call, and "/" becomes empty, so callers have to be ready for an empty
// path.
TEST(element_path, strip_trailing_slash_removes_one) {
    EXPECT_EQ(strip_trailing_slash("/a//"), "/a/");
    EXPECT_EQ(strip_trailing_slash("/a"), "/a");
    EXPECT_EQ(strip_trailing_slash(""), "");
    EXPECT_EQ(strip_trailing_slash("/"), "");
}

} // namespace
} // namespace tollary::plugin

namespace tollary::plugin {
namespace {

using testing::test_document;

// a and x hold mastertemplates and elements and can be opened as collections; shows holds neither
// and cannot. The group c names the composite comp as its instance and counts as an element, while
// g has no instance and is a plain group. The tests below rest on that difference.
char const* const shows = R"(<entry>
  <scheduler><comp type="composite"/></scheduler>
  <entry name="storage">
    <entry name="shows">
      <entry name="a"><mastertemplates/><elements>
        <element name="b"/>
        <group name="g"><element name="inner"/></group>
        <group name="c" instance="comp"><element name="deep"/></group>
      </elements></entry>
    </entry>
    <entry name="x"><mastertemplates/><elements><group name="g1"><group name="g2"/><element name="e"/></group><element name="f"/></elements></entry>
  </entry>
</entry>)";

// The tables of refused paths reuse this type: there, collection holds the expected error text and
// element stays empty.
struct lookup_case {
    char const* path;
    char const* element;     // the element's path, "" for none
    char const* collection;  // the path returned, or the error text
    bool inside_composite = false;
};

// Lets errors of other types through, so a lookup that fails with the wrong type breaks the test
// instead of matching by its text.
std::string error_of(std::function<void()> const& f) {
    try {
        f();
    } catch (element_collection_not_found const& e) {
        return e.what();
    }
    return "no error";
}

TEST(find_element_at_path, finds_elements_and_collections) {
    test_document d(shows);
    testing::memory_logger log;
    lookup_case const found[] = {
        {"/storage/shows/a/elements/b", "/storage/shows/a/elements/b", "/storage/shows/a"},
        {"/storage/shows/a/elements/b/", "/storage/shows/a/elements/b", "/storage/shows/a"},
        {"/storage/shows/a/elements/g/inner", "/storage/shows/a/elements/g/inner", "/storage/shows/a"},
        {"/storage/shows/a/elements/c", "/storage/shows/a/elements/c", "/storage/shows/a"},
        {"/storage/shows/a/elements/c/deep", "/storage/shows/a/elements/c/deep", "/storage/shows/a", true},
        {"/storage/shows/a/", "", "/storage/shows/a"},
        {"/storage/shows/a", "", "/storage/shows/a"},
    };
    for (auto const& c : found) {
        // The flag starts as the opposite of the expected value, so the lookup has to write it in
        // both cases. Leaving it untouched would fail.
        bool inside = !c.inside_composite;
        auto const [element, collection] = find_element_at_path(d.doc, c.path, inside, log.logger);
        // A path that names a collection gives a null element, so the pointer is tested before its
        // path is read.
        EXPECT_EQ(element ? element->get_path() : "", c.element) << c.path;
        EXPECT_EQ(collection, c.collection) << c.path;
        EXPECT_EQ(inside, c.inside_composite) << c.path;
    }
    // The overload without the flag must give the same collection path.
    EXPECT_EQ(find_element_at_path(d.doc, "/storage/shows/a/elements/b", log.logger).second, "/storage/shows/a");

    // The texts separate the kinds of failure: an empty path, a path without a node, a node that
    // is no collection, and a node that exists but is no element of its collection.
    lookup_case const refused[] = {
        {"", "", "The requested path could not be found."},
        {"/storage/nothing/", "", "Requested path (/storage/nothing/) not found.\n"},
        {"/storage/shows", "", "Resource not found"},
        {"/storage/shows/a/mastertemplates", "", "Resource not found"},
        {"/storage/shows/a/elements", "", "Resource not found"},
        // A plain group is no element of the collection.
        {"/storage/shows/a/elements/g", "", "Could not find generic element for: g"},
        {"/storage/shows/a/elements/zz", "", "Requested path (/storage/shows/a/elements/zz) not found.\n"},
    };
    for (auto const& c : refused)
        EXPECT_EQ(error_of([&] { find_element_at_path(d.doc, c.path, log.logger); }), c.collection) << c.path;
}

TEST(find_element_collection, opens_collections_only) {
    test_document d(shows);
    // The trailing slash is accepted here. The refusals below quote the path as it was given,
    // including its slash.
    EXPECT_EQ(find_element_collection(d.doc, "/storage/shows/a/", nullptr)->get_collection_type(),
              "Sarkel 4 Layer Collection");
    EXPECT_EQ(error_of([&] { find_element_collection(d.doc, "", nullptr); }), "The requested path could not be found.");
    EXPECT_EQ(error_of([&] { find_element_collection(d.doc, "/nope/", nullptr); }), "Requested path (/nope/) not found.\n");
    EXPECT_EQ(error_of([&] { find_element_collection(d.doc, "/storage/shows", nullptr); }), "Resource not found");
}

TEST(find_hierarchy_element, finds_plain_groups_by_name_below_their_parent) {
    test_document d(shows);
    // A trailing slash asks for the level and not for an entry: "/storage/x/elements/g1/" gives no
    // element and the parent /storage/x, while the same path without the slash gives g1 itself.
    lookup_case const found[] = {
        {"/storage/x/", "", "/storage/x"},
        {"/storage/x/elements/g1/", "", "/storage/x"},
        {"/storage/x/elements/g1", "/storage/x/elements/g1", "/storage/x"},
        {"/storage/x/elements/g1/g2", "/storage/x/elements/g1/g2", "/storage/x/elements/g1"},
    };
    for (auto const& c : found) {
        auto const [element, parent] = find_hierarchy_element(d.doc, c.path, nullptr);
        EXPECT_EQ(element ? element->get_path() : "", c.element) << c.path;
        EXPECT_EQ(parent, c.collection) << c.path;
    }
    // "/storage/x" fails although "/storage/x/" succeeds, because without the slash x itself would
    // have to be an entry of a group. f and e exist but are elements, and this lookup finds plain
    // groups alone.
    lookup_case const refused[] = {
        {"", "", "The requested path could not be found."},
        {"/storage/y/", "", "Requested path (/storage/y/) not found.\n"},
        {"/storage/x", "", "Not found hierarchical entry at: /storage/x"},
        {"/storage/shows", "", "Not found hierarchical entry at: /storage/shows"},
        {"/storage/shows/", "", "Not found hierarchical entry at: /storage/shows/"},
        {"/storage/x/elements/f", "", "Could not find generic element for: f"},
        {"/storage/x/elements/g1/e", "", "Could not find generic element for: e"},
    };
    for (auto const& c : refused)
        EXPECT_EQ(error_of([&] { find_hierarchy_element(d.doc, c.path, nullptr); }), c.collection) << c.path;
}

// Without "/elements/", the last segment names an entry of the group
// above it: groups of plain groups, as a hierarchy collection lists them.
TEST(find_hierarchy_element, names_entries_of_plain_groups_by_the_last_segment) {
    // No node here is called elements, so the split at "/elements/" cannot apply and the last
    // slash decides.
    test_document d(R"(<entry><entry name="data"><group name="hier"><group name="alpha"><group name="beta"/></group>)"
                    R"(<element name="leaf"/></group></entry></entry>)");
    // alpha shows both readings: without the slash it is the element below /data/hier, and with
    // the slash it is the parent with no element chosen.
    lookup_case const found[] = {
        {"/data/hier/", "", "/data/hier"},
        {"/data/hier/alpha", "/data/hier/alpha", "/data/hier"},
        {"/data/hier/alpha/beta", "/data/hier/alpha/beta", "/data/hier/alpha"},
        {"/data/hier/alpha/", "", "/data/hier/alpha"},
    };
    for (auto const& c : found) {
        auto const [element, parent] = find_hierarchy_element(d.doc, c.path, nullptr);
        EXPECT_EQ(element ? element->get_path() : "", c.element) << c.path;
        EXPECT_EQ(parent, c.collection) << c.path;
    }
    // leaf exists below the group but is no group, so it is reported as not found by its name.
    EXPECT_EQ(error_of([&] { find_hierarchy_element(d.doc, "/data/hier/leaf", nullptr); }),
              "Could not find generic element for: leaf");
    // Here hier would have to be an entry of data, and data is an entry node and not a group.
    EXPECT_EQ(error_of([&] { find_hierarchy_element(d.doc, "/data/hier", nullptr); }),
              "Not found hierarchical entry at: /data/hier");
}

// A client's path that steps into a text node names nothing: the
// lookups answer not found instead of letting the tree's error out.
TEST(path_lookups, a_path_through_a_text_node_is_not_found) {
    // The ref r contains nothing but a text node, so any further step of the path has to go
    // through that text.
    test_document d(R"(<entry><entry name="s"><mastertemplates/><elements><ref name="r">/x</ref></elements></entry></entry>)");
    // In a raw string the backslashes stand for themselves, so they reach the lookup as part of a
    // step's name.
    std::string const path = R"(/s/elements/r////_/////\\\\\///////)";
    // The message must repeat the path unchanged, with its run of slashes, and it is the same for
    // all three lookups.
    std::string const missing = "Requested path (" + path + ") not found.\n";
    EXPECT_EQ(error_of([&] { find_element_at_path(d.doc, path, nullptr); }), missing);
    EXPECT_EQ(error_of([&] { find_hierarchy_element(d.doc, path, nullptr); }), missing);
    EXPECT_EQ(error_of([&] { find_element_collection(d.doc, path, nullptr); }), missing);
}

} // namespace
} // namespace tollary::plugin
