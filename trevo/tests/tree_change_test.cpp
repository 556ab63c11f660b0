/*
 * Tries changes to a small fixed tree, both those that succeed and those that are refused, and
 * checks the resulting structure through parent, child and sibling links. The refusals are
 * table-driven: each row's action runs on a fresh tree, the exception text is compared, and a
 * one-line picture of the tree taken beforehand shows whether the failure left it alone. Refusals
 * that stop halfway get their own tests, which spell out the state left behind.
 */
#include <gtest/gtest.h>

#include <functional>

#include "tree_test_support.hpp"

namespace {

using namespace trevo_test;
using lines = std::vector<std::string>;

// root: a (child: a1 with text), b; plus a detached element "loose".
struct small_tree : tree {
    // The initialisers run in this order, after the base has made root. A parent must therefore be
    // declared above its children, and a above b, since each insertion appends.
    node a = element("a", root);
    node a1 = element("a1", a);
    node txt = text("t", a1);
    node b = element("b", root);
    node loose = element("loose");

    // The whole shape as one line, to see that a failure changed nothing.
    std::string shape() const { return describe(root) + " | " + describe(loose); }
    // Walks the tree depth first. Each child adds a trailing space and the last one is overwritten
    // by the closing bracket, so a childless node has to return early or it would lose its opening
    // bracket. For the untouched tree the elements read root(a(a1(...)) b) | loose. Attributes are
    // not part of the picture, so a change to one goes unnoticed here.
    static std::string describe(node const& n) {
        std::string s = n->get_entry_name();
        if (n->type() == node_types::text_node) return s + "'" + n->value() + "'";
        if (n->number_of_children() == 0) return s;
        s += "(";
        for (node_impl* c = n->first_child(); c; c = c->next_sibling()) s += describe(node(c)) + " ";
        s.back() = ')';
        return s;
    }
};

// The title becomes part of the test's name, so it has to be unique and made of letters, digits
// and underscores.
struct failure_case {
    char const* title;
    std::function<void(small_tree&)> action;
    std::string message;
    // False only skips the comparison of shapes; it does not demand that something changed.
    bool unchanged;
};

// Holds no state: the tree is built in the test body, so whatever one action leaves behind cannot
// reach the next row.
class tree_change_failures : public testing::TestWithParam<failure_case> {};

TEST_P(tree_change_failures, throw_with_fixed_text) {
    small_tree t;
    std::string const before = t.shape();
    try {
        GetParam().action(t);
        FAIL() << "no exception";
    } catch (std::exception const& e) {
        // Only the text is pinned, not the exception's type: anything derived from std::exception
        // gets this far.
        EXPECT_EQ(std::string(e.what()), GetParam().message);
    }
    if (GetParam().unchanged) {
        EXPECT_EQ(t.shape(), before);
    }
}

INSTANTIATE_TEST_SUITE_P(
    cases, tree_change_failures,
    testing::Values(
        failure_case{"insert_under_own_descendant", [](small_tree& t) { t.a1->insert_before(t.a, node::null); },
                     "Cannot insert a node as a descendant to itself!", true},
        failure_case{"insert_into_itself", [](small_tree& t) { t.a->insert_before(t.a, node::null); },
                     "Cannot insert a node as a descendant to itself!", true},
        failure_case{"insert_null", [](small_tree& t) { t.a->insert_before(node::null, node::null); },
                     "An unexpected node type was encountered", true},
        failure_case{"remove_detached", [](small_tree& t) { t.root->remove_child(t.loose); },
                     "Tried to remove already detached node. Cannot remove node more than once", true},
        failure_case{"remove_twice",
                     [](small_tree& t) {
                         // The first removal succeeds and takes b out of the shape, which is why
                         // this row does not claim an unchanged tree.
                         t.root->remove_child(t.b);
                         t.root->remove_child(t.b);
                     },
                     "Tried to remove already detached node. Cannot remove node more than once", false},
        failure_case{"remove_foreign_child", [](small_tree& t) { t.root->remove_child(t.a1); },
                     "Can't remove child belonging to other parent.", true},
        failure_case{"replace_foreign_child", [](small_tree& t) { t.root->replace_child(t.a1, t.loose); },
                     "Can't remove child belonging to other parent.", true},
        failure_case{"value_on_element", [](small_tree& t) { t.a->value("x"); }, "Can't set value on this type of node",
                     true},
        failure_case{"value_on_document", [](small_tree& t) { t.doc.as_node()->value("x"); },
                     "Can't set value on this type of node", true},
        failure_case{"child_of_text", [](small_tree& t) { (void)t.txt->child("x"); },
                     "This node type does not have children.", true},
        failure_case{"attribute_on_text", [](small_tree& t) { t.txt->set_attribute("k", "v"); },
                     "trevo: text does not have document reference", true},
        failure_case{"rename_text", [](small_tree& t) { t.txt->set_attribute("name", "renamed"); },
                     "trevo: text does not have document reference", false},
        failure_case{"document_reference_not_child",
                     [](small_tree& t) { t.doc->insert_before(t.doc->create_element("n"), t.a); },
                     "Can't remove child belonging to other parent.", true}),
    [](auto const& info) { return std::string(info.param.title); });

TEST(tree_changes, failed_replacement_keeps_what_was_done) {
    small_tree t;
    // The replacement is an ancestor of the parent: it has already left its
    // old place and the replaced child is out when the refusal comes.
    EXPECT_THROW(t.a1->replace_child(t.txt, t.a), trevo_error);
    // Nothing is rolled back: a and txt both stay detached, and root keeps only b because a1 left
    // along with a.
    EXPECT_EQ(t.a->parent(), nullptr);
    EXPECT_EQ(t.txt->parent(), nullptr);
    EXPECT_EQ(child_names(t.root), (lines{"b"}));
}

TEST(tree_changes, text_rename_applies_before_the_failure) {
    small_tree t;
    EXPECT_THROW(t.txt->set_attribute("name", "renamed"), trevo_error);
    EXPECT_EQ(t.txt->get_entry_name(), "renamed");
    // Lookup by name already finds the node under its new name, so the exception does not mean
    // that the rename was refused.
    EXPECT_EQ(t.a1->child("renamed"), t.txt.get());
}

TEST(tree_changes, navigation_and_positions) {
    small_tree t;
    node c = t.element("c");
    t.root->insert_before(c, t.b);
    EXPECT_EQ(child_names(t.root), (lines{"a", "c", "b"}));
    EXPECT_EQ(t.root->first_child(), t.a.get());
    EXPECT_EQ(t.root->last_child(), t.b.get());
    EXPECT_EQ(c->previous_sibling(), t.a.get());
    EXPECT_EQ(c->next_sibling(), t.b.get());
    EXPECT_EQ(t.a->previous_sibling(), nullptr);
    EXPECT_EQ(t.b->next_sibling(), nullptr);
    EXPECT_EQ(t.root->number_of_children(), 3u);
    EXPECT_EQ(t.root->children(), (std::vector<node_impl*>{t.a.get(), c.get(), t.b.get()}));
    // A node without a parent has no siblings to offer, and asking is not an error.
    EXPECT_EQ(t.loose->next_sibling(), nullptr);
    EXPECT_EQ(t.txt->first_child(), nullptr);
    EXPECT_EQ(t.txt->number_of_children(), 0u);
    // A reference that is not a child appends.
    node d = t.element("d");
    // a1 is a child of a, not of root. An element accepts such a reference, while the document
    // node refuses it, as the document_reference_not_child row expects.
    t.root->insert_before(d, t.a1);
    EXPECT_EQ(child_names(t.root), (lines{"a", "c", "b", "d"}));
    // Replace puts the new node in the old one's place.
    node e = t.element("e");
    t.root->replace_child(c, e);
    EXPECT_EQ(child_names(t.root), (lines{"a", "e", "b", "d"}));
    EXPECT_EQ(c->parent(), nullptr);
    // An element's value does not gather the text below it: a1 holds the text "t" and still
    // reports an empty string.
    EXPECT_EQ(t.a1->value(), "");
    EXPECT_EQ(t.txt->value(), "t");
}

// On a text node these three calls do nothing and do not throw, unlike child(), which does. Even
// removing the detached loose node raises no complaint here, and b, offered as a replacement, is
// not pulled out of root.
TEST(tree_changes, text_nodes_ignore_child_operations) {
    small_tree t;
    t.txt->insert_before(t.loose, node::null);
    t.txt->remove_child(t.loose);
    t.txt->replace_child(t.loose, t.b);
    EXPECT_EQ(t.loose->parent(), nullptr);
    EXPECT_EQ(t.b->parent(), t.root.get());
}

} // namespace
