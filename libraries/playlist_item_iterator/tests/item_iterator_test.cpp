// The playlist item walk: which nodes are items, which are entered, and
// where the walk ends.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "locked_xml_document.hpp"
#include "playlist_item_iterator/item_iterator.hpp"
#include "trevo/treeutil/paths.hpp"

namespace tollary::plugin::playlist {
namespace {

using trevo_test::test_document;

// The entry names yielded from `start` (a path, "" for the root) until the
// root comes back; "<root>" marks the end. At most 50 steps.
std::vector<std::string> walk(test_document const& d, std::string const& root_path, std::string const& start,
                              std::string const& key = "channel") {
    // The start path is resolved from this root, not from the document, so "g/inner/g2" means a
    // node below /pl/elements.
    trevo::node const root = d.at(root_path);
    item_iterator it(start.empty() ? root : trevo::treeutil::get_entry(root, start), root, key);
    std::vector<std::string> seen;
    // The bound keeps a walk that never meets the root from hanging: the list then lacks its end
    // marker and the comparison fails.
    for (int i = 0; i < 50; ++i) {
        trevo::node const n = it.next();
        // Recorded under its own marker because the walk must end with the root, never with a null
        // node.
        if (!n) {
            seen.push_back("<null>");
            break;
        }
        if (n == root) {
            seen.push_back("<root>");
            break;
        }
        seen.push_back(n->get_entry_name());
    }
    return seen;
}

// The names double as path steps. The element inside_a shares the key but sits below an item, so
// it must never appear. The value exists="no" still turns marked into a group, since only
// emptiness is tested.
char const* const playlist = R"(<entry><pl><elements>
  <element name="a" channel="A">text of a<element name="inside_a" channel="B"/></element>
  <group name="g" kind="show">
    <element name="g1" channel="B"/>
    <group name="inner"><video name="g2" channel="A"/></group>
    <group name="empty_group"/>
  </group>
  <element name="marked" channel="A" exists="no"><element name="below_marked" channel="C"/></element>
  <element name="blank" channel=""><element name="below_blank" channel="A"/></element>
  <element name="plain" kind="text">data<entry name="field">text</entry></element>
  <ref name="last" channel="B">/somewhere</ref>
</elements></pl>
<single channel="A" name="single"/>
<marked_root channel="A" exists="yes" name="marked_root"><element name="x" channel="A"/></marked_root>
</entry>)";

struct walk_case {
    // Becomes part of the test's name, so it may hold only letters, digits and underscores.
    char const* name;
    char const* root;
    // Relative to root; an empty string starts at the root itself.
    char const* start;
    char const* key;
    std::vector<std::string> expected;
};

class item_walks : public ::testing::TestWithParam<walk_case> {};

TEST_P(item_walks, yield_items_in_document_order_then_the_root) {
    test_document const d(playlist);
    auto const& c = GetParam();
    EXPECT_EQ(walk(d, c.root, c.start, c.key), c.expected);
}

// With the key "kind" the group g becomes an item, which hides g1 and g2 below it. A root that is
// itself an item, as in /single, is neither entered nor yielded, so only the end marker comes
// back.
INSTANTIATE_TEST_SUITE_P(
    cases, item_walks,
    ::testing::Values(
        // Items of groups are found, groups are not returned, nothing below an
        // item, `exists` and an empty key make a group, text is skipped.
        walk_case{"whole_playlist", "/pl/elements", "", "channel",
                  {"a", "g1", "g2", "below_marked", "below_blank", "last", "<root>"}},
        walk_case{"from_an_item_its_following_sibling", "/pl/elements", "a", "channel",
                  {"g1", "g2", "below_marked", "below_blank", "last", "<root>"}},
        walk_case{"from_a_group_its_first_child", "/pl/elements", "g", "channel",
                  {"g1", "g2", "below_marked", "below_blank", "last", "<root>"}},
        walk_case{"from_inside_a_group", "/pl/elements", "g/inner/g2", "channel",
                  {"below_marked", "below_blank", "last", "<root>"}},
        walk_case{"last_item_as_start", "/pl/elements", "last", "channel", {"<root>"}},
        walk_case{"another_key", "/pl/elements", "", "kind", {"g", "plain", "<root>"}},
        walk_case{"no_item_at_all", "/pl/elements", "", "absent", {"<root>"}},
        walk_case{"empty_key_attribute_name", "/pl/elements", "", "", {"<root>"}},
        walk_case{"the_root_as_item", "/single", "", "channel", {"<root>"}},
        walk_case{"a_marked_root_is_entered", "/marked_root", "", "channel", {"x", "<root>"}}),
    [](auto const& info) { return std::string(info.param.name); });

// Asks the two node tests directly, without walking. The nodes marked and blank both carry the key
// attribute yet are no leaves: one has a non-empty exists, the other an empty key.
TEST(item_iterator, classifies_nodes) {
    test_document const d(playlist);
    item_iterator const it(d.at("/pl/elements"), d.at("/pl/elements"), "channel");
    EXPECT_TRUE(it.is_leaf(d.at("/pl/elements/a")));
    EXPECT_FALSE(it.is_leaf(d.at("/pl/elements/marked")));
    EXPECT_FALSE(it.is_leaf(d.at("/pl/elements/blank")));
    EXPECT_FALSE(it.is_leaf(d.at("/pl/elements/g")));
    trevo::node const text(d.at("/pl/elements/a")->first_child());
    // Stops here if the first child is not text, as the two checks below would then test the wrong
    // kind of node.
    ASSERT_EQ(text->type(), trevo::node_types::text_node);
    EXPECT_TRUE(it.should_ignore(text));
    EXPECT_FALSE(it.is_leaf(text));
    EXPECT_FALSE(it.should_ignore(d.at("/pl/elements/a")));
    EXPECT_EQ(it.key_attribute(), "channel");
}

TEST(item_iterator, the_end_repeats_the_root_and_then_starts_over) {
    test_document const d(playlist);
    trevo::node const root = d.at("/pl/elements");
    // Starting at the last item makes the first step reach the end at once. The root then stays
    // current, and one more step begins again at a, so callers must stop when they see the root.
    item_iterator it(d.at("/pl/elements/last"), root, "channel");
    EXPECT_EQ(it.next(), root);
    EXPECT_EQ(it.get_current(), root);
    // The base walk is a ring through the root.
    EXPECT_EQ(it.next(), d.at("/pl/elements/a"));
}

} // namespace
} // namespace tollary::plugin::playlist
