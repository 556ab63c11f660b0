/*
 * Checks how the children of one parent get unique entry names and how a child is found by its
 * name. A wanted name is kept when no sibling has it; otherwise a number follows a '#'. A parent
 * without an entry index takes the first free number, one with an index goes past the highest, so
 * x can become x#2 or x#6 beside the same siblings. Fixed cases pin single results, a long
 * pseudo-random run compares an indexed parent with a small model, and the rest covers name
 * repair, sort order and the name attribute.
 */
#include <gtest/gtest.h>

#include <set>

#include "trevo/entry_names.hpp"
#include "tree_test_support.hpp"

namespace {

using namespace trevo_test;

// Children given by wanted entry name; "" makes a text node.
struct naming_case {
    // Becomes part of the test's name through the lambda below, so it may hold only letters,
    // digits and underscores.
    char const* title;
    std::vector<std::string> existing;
    std::string inserted;
    std::string expected;
};

class entry_naming : public testing::TestWithParam<naming_case> {};

TEST_P(entry_naming, insertion_gets_a_name_no_sibling_has) {
    tree t;
    for (auto const& wanted : GetParam().existing) {
        // Each child enters as x, or as a numbered x, and is renamed at once, which frees that
        // name again unless it is the wanted one.
        node c = t.element("x", t.root);
        c->set_attribute("name", wanted);
    }
    // The name is set while n is detached and has no siblings, so the insertion alone picks the
    // final name.
    node n = t.doc->create_element("x");
    n->set_attribute("name", GetParam().inserted);
    t.root->insert_before(n, node::null);
    EXPECT_EQ(n->get_entry_name(), GetParam().expected);
    auto names = child_names(t.root);
    // Sorting brings equal names together, which is what adjacent_find needs to see a duplicate.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(std::adjacent_find(names.begin(), names.end()), names.end()) << "names stay unique";
}

// Both ends are included: numbered("a", 2, 11) gives the ten names a#2 to a#11. The cases below
// use it to reach the ten children at which a parent gets its index.
std::vector<std::string> numbered(std::string const& base, int from, int to) {
    std::vector<std::string> v;
    for (int i = from; i <= to; ++i) v.push_back(base + "#" + std::to_string(i));
    return v;
}

std::vector<std::string> with(std::vector<std::string> v, std::vector<std::string> const& more) {
    v.insert(v.end(), more.begin(), more.end());
    return v;
}

// The scan cases have few children and take the first free number: beside x and x#5 another x
// becomes x#2. The index cases have at least ten and count up from the highest: the same two names
// plus eight others give x#6. The base is cut differently too: with an index a#3 is cut at its
// first '#' and becomes a#4, while a scan cuts v#1#2 at the last one and gives v#1#3. The carry
// cases step from 9 to 10 and from 199 to 200.
INSTANTIATE_TEST_SUITE_P(
    cases, entry_naming,
    testing::Values(
        naming_case{"free_name_is_kept", {"a", "b"}, "c", "c"},
        naming_case{"scan_takes_first_free_number", {"x", "x#5"}, "x", "x#2"},
        naming_case{"index_counts_past_highest", with({"x", "x#5"}, {"p1", "p2", "p3", "p4", "p5", "p6", "p7", "p8"}),
                    "x", "x#6"},
        naming_case{"index_after_eleven", with({"a"}, numbered("a", 2, 11)), "a", "a#12"},
        naming_case{"index_carries_nine", with({"a", "a#9"}, numbered("b", 1, 8)), "a", "a#10"},
        naming_case{"index_carries_twice", with({"a", "a#199"}, numbered("b", 1, 8)), "a", "a#200"},
        naming_case{"index_base_stops_at_first_hash", with({"a#3", "a"}, numbered("b", 1, 8)), "a#3", "a#4"},
        naming_case{"scan_base_stops_at_last_hash", {"v#1#2"}, "v#1#2", "v#1#3"},
        naming_case{"scan_numbered_name_taken", {"x", "x#2"}, "x#2", "x#3"},
        naming_case{"empty_name_becomes_tag", {"a"}, "", "x"}),
    [](auto const& info) { return std::string(info.param.title); });

TEST(entry_naming, three_text_nodes_are_numbered) {
    tree t;
    for (char const* s : {"one", "two", "three"}) t.text(s, t.root);
    // Texts are numbered from the base "_", although their node name is #text.
    EXPECT_EQ(child_names(t.root), (std::vector<std::string>{"_", "_#2", "_#3"}));
    EXPECT_EQ(t.root->first_child()->name(), "#text");
}

TEST(entry_naming, rename_keeps_its_old_name_during_the_check) {
    tree t;
    t.element("x", t.root);
    node second = t.element("x", t.root);
    ASSERT_EQ(second->get_entry_name(), "x#2");
    // x belongs to the first child, and x#2 still counts as taken because the child holds it
    // during the check, so the next free name is x#3.
    second->set_attribute("name", "x");
    EXPECT_EQ(second->get_entry_name(), "x#3");
}

TEST(entry_naming, index_stays_after_children_leave_and_numbers_its_way) {
    tree t;
    std::vector<node> kids;
    for (int i = 0; i < 10; ++i) kids.push_back(t.element("k", t.root));
    t.element("x", t.root);
    node x5 = t.element("x", t.root);
    // The second x arrived as x#2 and moves to x#5, which leaves a gap from x#2 to x#4 that a scan
    // would fill.
    x5->set_attribute("name", "x#5");
    auto* parent = dynamic_cast<mem_parent*>(t.root.get());
    ASSERT_TRUE(parent->has_entry_index());
    // Leaves k#9, k#10, x and x#5. Four children would not get an index built, but the existing
    // one stays and keeps deciding the numbers, hence x#6 below and not x#2.
    for (int i = 0; i < 8; ++i) t.root->remove_child(kids[static_cast<std::size_t>(i)]);
    EXPECT_TRUE(parent->has_entry_index());
    node n = t.element("x", t.root);
    EXPECT_EQ(n->get_entry_name(), "x#6");
    EXPECT_EQ(t.root->child("x#6"), n.get());
    EXPECT_EQ(t.root->child("k#8"), nullptr) << "removed names leave the index";
    EXPECT_EQ(t.root->child("k#9"), kids[8].get());
    EXPECT_EQ(t.root->child("k#10")->get_entry_name(), "k#10");
}

TEST(entry_naming, child_lookup_with_and_without_index) {
    tree t;
    node p = t.element("p", t.root);
    for (int i = 0; i < 9; ++i) t.element("c", p);
    auto* parent = dynamic_cast<mem_parent*>(p.get());
    EXPECT_EQ(p->child("c#9")->get_entry_name(), "c#9");
    // Nine children are searched directly; the tenth makes the next lookup use an index.
    EXPECT_FALSE(parent->has_entry_index());
    t.element("c", p);
    EXPECT_EQ(p->child("c#10")->get_entry_name(), "c#10"); // builds the index
    EXPECT_TRUE(parent->has_entry_index());
    // Renaming under an index has to do both halves: drop c#3 and enter the new name for the same
    // child.
    node renamed(p->child("c#3"));
    renamed->set_attribute("name", "other");
    EXPECT_EQ(p->child("c#3"), nullptr);
    EXPECT_EQ(p->child("other"), renamed.get());
    EXPECT_EQ(p->child("missing"), nullptr);
}

// The naming rule of a parent with an index, written against a sorted map
// of the sibling names: the wanted name when free, else one past the
// highest "base#..." name, or "base#2".
std::string reference_name(std::set<std::string, tollary::trevo::entry_name_order> const& taken,
                           std::string const& wanted) {
    if (!taken.count(wanted)) return wanted;
    std::string const base = wanted.substr(0, wanted.find('#'));
    // '$' is the character right after '#', so this bound lies past all "base#..." names and the
    // entry before it is the highest of them. With a, a#9 and a#10 taken, that is a#10, because
    // the set's order puts shorter numbers first.
    auto it = taken.lower_bound(base + "$");
    if (it == taken.begin()) return base + "#2";
    std::string k = *std::prev(it);
    // The entry before the bound can be the bare base or an unrelated name, and a name such as b#
    // has no suffix to count up. All of these lead to base#2.
    if (k.size() <= base.size() + 1 || k.compare(0, base.size(), base) != 0 || k[base.size()] != '#')
        return base + "#2";
    // Counts the suffix up as a decimal number.
    for (std::size_t i = k.size() - 1;; --i) {
        char& c = k[i];
        // '9' plus one is no digit, so the place becomes '0' and the carry moves left. Other
        // characters are treated alike: a#x gives a#10, and c#1#9 gives c#200 because its second
        // '#' also turns into '0'.
        c = static_cast<char>(c + 1);
        if (c >= '0' && c <= '9') return k;
        c = '0';
        // The carry has run off the front of the suffix, so the number grows by one digit: a#99
        // has become a#00 by now, turns into a#10 and gets a final 0, which makes a#100.
        if (i == base.size() + 1) {
            k[i] = '1';
            return k + "0";
        }
    }
}

TEST(entry_naming, indexed_parent_names_and_finds_like_a_sorted_map_through_many_changes) {
    tree t;
    std::vector<node> kids;
    for (int i = 0; i < 12; ++i) kids.push_back(t.element("k", t.root)); // past nine: indexed
    ASSERT_TRUE(dynamic_cast<mem_parent*>(t.root.get())->has_entry_index());
    // Besides plain names the pool holds an empty suffix, a suffix that is no number, a double '#'
    // and numbers just below a carry.
    std::vector<std::string> const pool = {"a", "b", "a#3", "a#x", "k", "k#9", "k#10", "b#", "c#1#2", "_", "a#19"};
    // The fixed seed makes each run take the same steps, so a reported step number can be reached
    // again.
    std::uint32_t seed = 12345;
    auto next = [&seed](std::uint32_t n) {
        seed = seed * 1103515245u + 12345u;
        // The low bits of a generator of this kind repeat after short periods, so they are shifted
        // out before the remainder is taken.
        return (seed >> 8) % n;
    };
    for (int step = 0; step < 3000; ++step) {
        std::set<std::string, tollary::trevo::entry_name_order> taken;
        // Taken from the children before the change, so in a rename the child's old name is among
        // them, as the rule requires.
        for (auto const& k : kids) taken.insert(k->get_entry_name());
        std::uint32_t const op = next(10);
        std::string const& wanted = pool[next(static_cast<std::uint32_t>(pool.size()))];
        // With fewer than eleven children a step always inserts, so a removal never leaves fewer
        // than ten.
        if (op < 4 || kids.size() < 11) { // insert
            node n = t.doc->create_element("k");
            n->set_attribute("name", wanted);
            t.root->insert_before(n, node::null);
            ASSERT_EQ(n->get_entry_name(), reference_name(taken, wanted)) << "step " << step;
            kids.push_back(n);
        } else if (op < 7) { // remove
            std::size_t const i = next(static_cast<std::uint32_t>(kids.size()));
            t.root->remove_child(kids[i]);
            kids.erase(kids.begin() + static_cast<std::ptrdiff_t>(i));
        } else { // rename
            node const& k = kids[next(static_cast<std::uint32_t>(kids.size()))];
            // The model would find the child's own name taken and predict a numbered one, so a
            // rename to the same name is left out.
            if (wanted == k->get_entry_name()) continue;
            // The child keeps its old name while the new one is chosen.
            k->set_attribute("name", wanted);
            ASSERT_EQ(k->get_entry_name(), reference_name(taken, wanted)) << "step " << step;
        }
        // The full comparison runs at every fiftieth step. It looks up each child by name, then
        // each pool name that no child has, which must give null: a stale index entry would show
        // there.
        if (step % 50) continue;
        std::set<std::string> names;
        for (auto const& k : kids) {
            ASSERT_EQ(t.root->child(k->get_entry_name()), k.get()) << k->get_entry_name();
            names.insert(k->get_entry_name());
        }
        ASSERT_EQ(names.size(), kids.size()) << "names stay unique";
        for (auto const& p : pool) {
            if (!names.count(p)) {
                ASSERT_EQ(t.root->child(p), nullptr) << p;
            }
        }
    }
}

// Large tables (65,536 slots at 49,152 children, then 131,072) grow and
// shift by the hash bits kept per slot: growing, removing and finding keep
// every child found under its name.
TEST(entry_naming, parent_with_a_table_past_65536_slots_finds_every_child) {
    tree t;
    constexpr int count = 50000; // 65,536 slots at 49,152, then 131,072
    std::vector<node> kids;
    kids.reserve(count);
    for (int i = 0; i < count; ++i) {
        node e = t.doc->create_element("e");
        e->set_attribute("name", "n" + std::to_string(i));
        t.root->insert_before(e, node::null);
        kids.push_back(e);
    }
    // n7 is taken and no numbered n7 exists, so the new child becomes n7#2.
    node again = t.element("e");
    again->set_attribute("name", "n7");
    t.root->insert_before(again, node::null);
    EXPECT_EQ(again->get_entry_name(), "n7#2");
    // Takes out the 516 children whose number is a multiple of 97, spread over the whole range, so
    // that the lookups below have to get past many gaps.
    for (int i = 0; i < count; i += 97) t.root->remove_child(kids[static_cast<std::size_t>(i)]);
    for (int i = 0; i < count; ++i) {
        node_impl const* expected = i % 97 ? kids[static_cast<std::size_t>(i)].get() : nullptr;
        ASSERT_EQ(t.root->child("n" + std::to_string(i)), expected) << i;
    }
    EXPECT_EQ(t.root->child("n7#2"), again.get());
    // Child 97 was removed above, so its name can be used again without a number, and n1 must no
    // longer lead anywhere.
    kids[1]->set_attribute("name", "n97"); // free again
    EXPECT_EQ(kids[1]->get_entry_name(), "n97");
    EXPECT_EQ(t.root->child("n97"), kids[1].get());
    EXPECT_EQ(t.root->child("n1"), nullptr);
}

TEST(entry_naming, moving_within_a_parent_keeps_the_name) {
    tree t;
    node a = t.element("a", t.root);
    t.element("a", t.root);
    node third = t.element("a", t.root);
    ASSERT_EQ(third->get_entry_name(), "a#3");
    // The name follows the child and not its position: a#3 stays a#3 even as the first child.
    t.root->insert_before(third, a);
    EXPECT_EQ(child_names(t.root), (std::vector<std::string>{"a#3", "a", "a#2"}));
}

struct repair_case {
    std::string wanted;
    std::string entry_name;
    // Compared with everything written to std::cerr, so an empty string also demands silence.
    std::string warning; // empty: no warning
};

class name_repair : public testing::TestWithParam<repair_case> {};

TEST_P(name_repair, repairs_and_warns) {
    tree t;
    node e = t.doc->create_element("e"); // detached: the wanted name is taken as is
    capture_stream err(std::cerr);
    e->set_attribute("name", GetParam().wanted);
    EXPECT_EQ(e->get_entry_name(), GetParam().entry_name);
    EXPECT_EQ(err.text(), GetParam().warning);
}

// The names "." and ".." give way to the tag without a warning, while an empty name stays empty
// until insertion. Each rejected byte becomes one '?'. Besides broken sequences, overlong forms,
// surrogates and values above U+10FFFF are rejected, while well-formed sequences of two to four
// bytes pass unchanged. In the last case the slash is replaced first, so its warning still shows
// the raw byte. "\xE9" "A" is written as two literals because A would otherwise be read as part of
// the hex escape.
INSTANTIATE_TEST_SUITE_P(
    cases, name_repair,
    testing::Values(
        repair_case{"a/b", "a_SLASH_b", "Slash is illegal in name attribute: a/b\nRenamed to: a_SLASH_b\n"},
        repair_case{".", "e", ""}, repair_case{"..", "e", ""}, repair_case{"", "", ""},
        repair_case{"caf\xE9", "caf?", "Invalid UTF-8 in name attribute. Renamed to: caf?\n"},
        repair_case{"caf\xC3\xA9", "caf\xC3\xA9", ""}, repair_case{"\xE2\x82\xAC", "\xE2\x82\xAC", ""},
        repair_case{"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80", ""},
        repair_case{"\xE9" "A", "??", "Invalid UTF-8 in name attribute. Renamed to: ??\n"},
        repair_case{"\xC0\x80z", "??z", "Invalid UTF-8 in name attribute. Renamed to: ??z\n"},
        repair_case{"\xE0\x80\x80", "???", "Invalid UTF-8 in name attribute. Renamed to: ???\n"},
        repair_case{"\xED\xA0\x80", "???", "Invalid UTF-8 in name attribute. Renamed to: ???\n"},
        repair_case{"\xF4\x90\x80\x80", "????", "Invalid UTF-8 in name attribute. Renamed to: ????\n"},
        repair_case{"a\xF0\x9F", "a??", "Invalid UTF-8 in name attribute. Renamed to: a??\n"},
        repair_case{"\xFF/", "?_SLASH_",
                    "Slash is illegal in name attribute: \xFF/\nRenamed to: \xFF_SLASH_\n"
                    "Invalid UTF-8 in name attribute. Renamed to: ?_SLASH_\n"}));

TEST(entry_names, order_puts_shorter_numbers_first) {
    struct less_case {
        char const* x;
        char const* y;
        bool less;
    };
    // After a '#' the length decides first, so a#9 precedes a#10 and a#b precedes a#ab. Elsewhere
    // characters decide, and b does not precede ab although it is shorter. The byte 0xE9 sorts
    // before a, as it does when characters compare as signed values.
    for (auto const& c : std::vector<less_case>{{"a#9", "a#10", true},   {"a#10", "a#9", false},
                                                {"a#99", "a#100", true}, {"a", "a#2", true},
                                                {"a#2", "a$", true},     {"ab", "abc", true},
                                                {"b", "ab", false},      {"a#b", "a#ab", true},
                                                {"x", "x", false},       {"\xE9", "a", true}})
        EXPECT_EQ(entry_name_less(c.x, c.y), c.less) << c.x << " < " << c.y;
}

TEST(entry_names, name_attribute_is_the_entry_name) {
    tree t;
    node e = t.element("tag", t.root);
    e->set_attribute("k", "v");
    // Nothing has set the attribute yet: reading it gives the entry name, here the tag.
    EXPECT_EQ(e->get_attribute("name"), e->get_entry_name());
    e->set_attribute("name", "entry");
    EXPECT_EQ(e->get_attribute("name"), "entry");
    EXPECT_EQ(e->name(), "tag");
    // Maps make the comparison independent of the order in which attributes are listed. Only
    // all_attributes() includes name.
    std::map<std::string, std::string> plain, all;
    for (auto const& kv : e->plain_attributes()) plain.insert(kv);
    for (auto const& kv : e->all_attributes()) all.insert(kv);
    EXPECT_EQ(plain, (std::map<std::string, std::string>{{"k", "v"}}));
    EXPECT_EQ(all, (std::map<std::string, std::string>{{"k", "v"}, {"name", "entry"}}));
}

TEST(entry_names, attribute_names_are_escaped) {
    tree t;
    t.root->set_attribute("a b", "1");
    EXPECT_EQ(t.root->get_attribute("a_SPACE_b"), "1");
    // Setting escapes the name but reading does not, so the spelling used to set it finds nothing,
    // and a missing attribute reads as an empty string.
    EXPECT_EQ(t.root->get_attribute("a b"), "") << "get_attribute uses the name unchanged";
}

} // namespace
