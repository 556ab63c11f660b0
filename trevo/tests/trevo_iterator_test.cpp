/*
 * Walks small trees with trevo_iterator and compares the entry names it gives against expected
 * lists. The ring walks come from a table: each row builds a fresh ring_tree, starts a
 * chosen_iterator at a named node and moves it once for each expected step. chosen_iterator feeds
 * the row's names into the leaf and skip decisions. The plain tests after the table cover a
 * childless root, texts, a null root, step and copies.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "tree_test_support.hpp"
#include "trevo/trevo_iterator.hpp"
#include "trevo/treeutil/paths.hpp"

namespace {

using namespace trevo_test;
namespace treeutil = tollary::trevo::treeutil;

// Leaves and skipped nodes chosen by entry name; defaults otherwise.
class chosen_iterator : public trevo_iterator {
public:
    chosen_iterator(node const& start, node const& root, std::set<std::string> leaves, std::set<std::string> ignored)
        : trevo_iterator(start, root), leaves_(std::move(leaves)), ignored_(std::move(ignored)) {}

    // Adds to the base decision instead of replacing it, so a node without children stays a leaf
    // when the set is empty; naming "b" makes the walk give b and pass over b1 and b2.
    bool is_leaf(node const& n) const override {
        return leaves_.count(n->get_entry_name()) != 0 || trevo_iterator::is_leaf(n);
    }
    // The base class is not asked here, so an empty set skips nothing. Ignoring "b" also keeps b1
    // and b2 out of the walk.
    bool should_ignore(node const& n) const override { return ignored_.count(n->get_entry_name()) != 0; }

private:
    std::set<std::string> leaves_;
    std::set<std::string> ignored_;
};

// Root "top" with a (empty), b (b1, b2), c (empty).
struct ring_tree : tree {
    node top = element("top", root);
    ring_tree() {
        element("a", top);
        node b = element("b", top);
        element("b1", b);
        element("b2", b);
        element("c", top);
    }
    // b1 and b2 lie one level down and the path is relative to top: "b1" becomes "b/b1", while "a"
    // is looked up as it is.
    node at(std::string const& name) {
        return name == "top" ? top : treeutil::get_entry(top, name == "b1" || name == "b2" ? "b/" + name : name);
    }
};

struct walk_case {
    std::string name;
    std::string start;
    bool forward;
    std::set<std::string> leaves;
    std::set<std::string> ignored;
    std::vector<std::string> steps; // entry names of the results; "top" is the root
    friend void PrintTo(walk_case const& c, std::ostream* os) { *os << c.name; }
};

class iterator_walks : public testing::TestWithParam<walk_case> {};

TEST_P(iterator_walks, visit_leaves_as_a_ring_through_the_root) {
    auto const& c = GetParam();
    ring_tree t;
    chosen_iterator it(t.at(c.start), t.top, c.leaves, c.ignored);
    std::vector<std::string> seen;
    // The expected list sets the number of moves, since a walk round a root does not end by
    // itself: from a, six moves give b1, b2, c, top and then a and b1 again.
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
        node r = c.forward ? it.next() : it.prev();
        seen.push_back(r ? r->get_entry_name() : "null");
        EXPECT_EQ(it.get_current(), r);
    }
    EXPECT_EQ(seen, c.steps);
}

INSTANTIATE_TEST_SUITE_P(
    trevo_iterator, iterator_walks,
    testing::Values(
        walk_case{"next_from_a", "a", true, {}, {}, {"b1", "b2", "c", "top", "a", "b1"}},
        walk_case{"prev_from_c", "c", false, {}, {}, {"b2", "b1", "a", "top", "c", "b2"}},
        walk_case{"next_from_the_root", "top", true, {}, {}, {"a", "b1"}},
        walk_case{"prev_from_the_root", "top", false, {}, {}, {"c", "b2"}},
        walk_case{"next_from_an_interior_node_enters_it", "b", true, {}, {}, {"b1", "b2", "c"}},
        walk_case{"ignored_subtree_is_passed_over", "a", true, {}, {"b"}, {"c", "top", "a", "c"}},
        walk_case{"ignored_first_and_last_leaves", "top", true, {}, {"a", "c"}, {"b1", "b2", "top", "b1"}},
        walk_case{"a_chosen_leaf_is_not_descended", "a", true, {"b"}, {}, {"b", "c", "top", "a"}},
        walk_case{"a_chosen_leaf_backwards", "c", false, {"b"}, {}, {"b", "a", "top"}},
        walk_case{"ignored_subtree_backwards", "c", false, {}, {"b"}, {"a", "top", "c"}},
        // Backwards, a skipped leaf without a previous sibling is where the
        // step stops, so prev gives it.
        walk_case{"prev_can_stop_on_a_skipped_first_leaf", "b1", false, {}, {"a"}, {"a", "top"}}),
    [](auto const& info) { return info.param.name; });

TEST(trevo_iterator, a_root_without_children_is_its_own_ring) {
    tree t;
    node lone = t.element("lone", t.root);
    trevo_iterator forwards(lone, lone);
    EXPECT_EQ(forwards.next(), lone);
    EXPECT_EQ(forwards.next(), lone);
    trevo_iterator backwards(lone, lone);
    EXPECT_EQ(backwards.prev(), lone);
}

TEST(trevo_iterator, text_nodes_are_leaves_by_default) {
    tree t;
    node p = t.element("p", t.root);
    node one = t.text("one", p);
    node inner = t.element("inner", p);
    node two = t.text("two", inner);
    trevo_iterator it(p, p);
    EXPECT_EQ(it.next(), one);
    // inner is entered without being given, so the text inside it follows directly on the first
    // one.
    EXPECT_EQ(it.next(), two);
    EXPECT_EQ(it.next(), p);
}

TEST(trevo_iterator, a_null_root_walks_the_whole_tree_and_ends_with_null) {
    ring_tree t;
    trevo_iterator it(t.at("a"), node());
    std::vector<std::string> seen;
    // Climbing from c meets no root to stop at, so the walk runs out with null and top is not
    // reported; with top as the root it would be given after c.
    for (node r = it.next(); r; r = it.next()) seen.push_back(r->get_entry_name());
    EXPECT_EQ(seen, (std::vector<std::string>{"b1", "b2", "c"}));
    EXPECT_FALSE(it.get_current());

    trevo_iterator back(t.at("b1"), node());
    EXPECT_EQ(back.prev(), t.at("a"));
    EXPECT_FALSE(back.prev()); // past the top node
}

TEST(trevo_iterator, steps_give_inner_nodes_too_and_never_enter_a_leaf_or_a_skipped_node) {
    struct step_case {
        std::set<std::string> leaves, ignored;
        std::vector<std::string> steps;
    };
    // In the first case b comes once, on the way down: going from b2 to c does not report it
    // again, but top is given because it closes the ring.
    std::vector<step_case> const cases = {
        {{}, {}, {"b", "b1", "b2", "c", "top", "a"}},
        {{"b"}, {}, {"b", "c", "top"}},
        {{}, {"b"}, {"c", "top"}},
    };
    for (auto const& c : cases) {
        ring_tree t;
        chosen_iterator it(t.at("a"), t.top, c.leaves, c.ignored);
        std::vector<std::string> seen;
        for (std::size_t i = 0; i < c.steps.size(); ++i) seen.push_back(it.step()->get_entry_name());
        EXPECT_EQ(seen, c.steps);
    }
}

TEST(trevo_iterator, copies_walk_on_their_own) {
    ring_tree t;
    trevo_iterator it(t.at("a"), t.top);
    it.next();
    // The copy takes over the position at b1, and moving it to b2 must leave the original where it
    // was.
    trevo_iterator copy(it);
    EXPECT_EQ(copy.next(), t.at("b2"));
    EXPECT_EQ(it.get_current(), t.at("b1"));
    EXPECT_EQ(it.next(), t.at("b2"));
}

} // namespace
