#include "trevo/treeutil/relations.hpp"

#include <gtest/gtest.h>

#include "tree_test_support.hpp"

namespace {

using namespace trevo_test;
using namespace tollary::trevo::treeutil;

TEST(relations, root_of_tree) {
    tree t;
    node child = t.element("c", t.root);
    node grandchild = t.element("g", child);
    EXPECT_EQ(get_root_of_tree(grandchild), t.root);
    EXPECT_EQ(get_root_of_tree(t.root), t.root);
    EXPECT_EQ(get_root_of_tree(t.doc.as_node()), t.doc.as_node());
    node top = t.element("top");
    node below = t.element("below", top);
    EXPECT_EQ(get_root_of_tree(below), top);
    EXPECT_TRUE(has_same_root(grandchild, child));
    EXPECT_FALSE(has_same_root(grandchild, below));
    node lone_text = t.text("x");
    EXPECT_EQ(get_root_of_tree(lone_text), lone_text);
    node text = t.text("y", child);
    EXPECT_THROW(get_root_of_tree(text), trevo_error);
    EXPECT_THROW(has_same_root(child, text), trevo_error);
    EXPECT_THROW(get_root_of_tree(node::null), wrong_node_type);
}

} // namespace
