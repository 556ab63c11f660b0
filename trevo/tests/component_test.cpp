/*
 * Checks how a node keeps objects under string keys: when they are created, replaced and released,
 * and that they follow a node that moves but not its imported copy. The lifetime tests hand in an
 * object whose destructor adds to a counter, so the count shows when the node let go of it. A bit
 * mask read from the node shows which kinds of component it has created so far. The last two tests
 * fix the order of the component kinds and the state of a listener set copied in the middle of an
 * iteration.
 */
#include <gtest/gtest.h>

#include "kerrow/core/body.hpp"
#include "tree_test_support.hpp"

namespace {

using namespace trevo_test;

struct probe : kerrow::body {
    explicit probe(int* deaths) : deaths(deaths) {}
    ~probe() override { ++*deaths; }
    int* deaths;
};

// The cast to a reference throws std::bad_cast for a node that is not a mem_parent, such as one
// without a mask.
unsigned mask(node const& n) { return dynamic_cast<mem_parent&>(*n).component_mask(); }

TEST(components, lookup_on_a_plain_node_creates_nothing) {
    tree t;
    node e = t.element("e", t.root);
    EXPECT_EQ(e->get_component("x"), nullptr);
    // The cast picks the const overload; the line above took the other one.
    EXPECT_EQ(static_cast<node_impl const&>(*e).get_component("x"), nullptr);
    (void)e->listeners();
    (void)e->child_listeners();
    EXPECT_EQ(mask(e), 0u);
}

TEST(components, second_object_under_a_key_replaces_and_destroys_the_first) {
    tree t;
    int deaths = 0;
    t.root->set_component("k", std::make_unique<probe>(&deaths));
    auto second = std::make_shared<probe>(&deaths);
    t.root->set_component("k", second);
    EXPECT_EQ(deaths, 1);
    EXPECT_EQ(t.root->get_component("k"), second.get());
    EXPECT_NE(dynamic_cast<probe*>(t.root->get_component("k")), nullptr);
    t.root->remove_component("k");
    EXPECT_EQ(deaths, 1) << "the test still shares the second one";
    second.reset();
    EXPECT_EQ(deaths, 2);
}

TEST(components, removing_an_absent_key_creates_an_empty_map) {
    tree t;
    node e = t.element("e", t.root);
    e->remove_component("absent");
    // 4 is 1 << 2, a single bit: the removal created one kind of component and no other.
    EXPECT_EQ(mask(e), 4u);
    EXPECT_EQ(e->get_component("absent"), nullptr);
}

TEST(components, clear_releases_the_subtree_components_and_keeps_listeners) {
    tree t;
    int deaths = 0;
    node a = t.element("a", t.root);
    node b = t.element("b", a);
    a->set_component("p", std::make_unique<probe>(&deaths));
    b->set_component("p", std::make_unique<probe>(&deaths));
    std::vector<std::string> log;
    recorder l(log, "L", true);
    b->add_listener(&l);
    t.root->clear_components();
    EXPECT_EQ(deaths, 2);
    EXPECT_EQ(b->get_component("p"), nullptr);
    // The clearing reached b two levels down, yet this change is still logged.
    b->set_attribute("x", "1");
    EXPECT_EQ(log, std::vector<std::string>{"L: attr b x ->1"});
    // The recorder is destroyed before the tree, which was declared first, so it is taken off
    // while both exist.
    b->remove_listener(&l);
}

TEST(components, stay_with_a_node_that_moves_and_are_never_copied) {
    tree t;
    int deaths = 0;
    node a = t.element("a", t.root);
    node b = t.element("b", t.root);
    node moving = t.element("m", a);
    moving->set_component("p", std::make_unique<probe>(&deaths));
    // Takes a out with the moving node inside, so the insertion below moves it out of a detached
    // parent.
    t.root->remove_child(a);
    b->insert_before(moving, node::null);
    EXPECT_NE(moving->get_component("p"), nullptr);
    node copy = t.doc->import_node(b);
    EXPECT_EQ(copy->first_child()->get_component("p"), nullptr);
    EXPECT_EQ(deaths, 0);
}

TEST(components, text_nodes_hold_none) {
    tree t;
    int deaths = 0;
    node txt = t.text("x", t.root);
    txt->set_component("p", std::make_unique<probe>(&deaths));
    // The node took the object over and destroyed it at once instead of keeping it.
    EXPECT_EQ(deaths, 1);
    EXPECT_EQ(txt->get_component("p"), nullptr);
    txt->remove_component("p");
    txt->clear_components();
}

TEST(components, registered_in_fixed_order) {
    auto const& types = node_components();
    EXPECT_EQ(types.listeners, types.child_listeners + 1);
    EXPECT_EQ(types.named, types.child_listeners + 2);
    EXPECT_EQ(types.entry_index, types.child_listeners + 3);
}

TEST(components, listener_set_copy_settles) {
    listener_set s;
    struct noop : read_only_listener {
    } a, b;
    s.add(&a);
    s.begin_iteration();
    s.add(&b);
    s.remove(&a);
    // The set still has a as an entry, with the adding of b and the removal of a put off until the
    // iteration ends. The copy applies both at once: one entry, b, and nothing pending. The two
    // are equal only after end_iteration.
    listener_set copy(s);
    EXPECT_EQ(copy.entry_count(), 1u);
    EXPECT_EQ(copy.entry(0), &b);
    EXPECT_EQ(copy.pending_count(), 0u);
    EXPECT_FALSE(copy == s);
    s.end_iteration();
    EXPECT_TRUE(copy == s);
}

} // namespace
