/*
 * Checks which tree changes make each kind of notifier fire, and in what order. A table of single
 * changes runs against a fixed tree with one registration of each kind; separate tests cover
 * repeated changes, ancestors, moves and refused registrations. Callbacks write to a log that is
 * compared as a whole, so a notifier that should stay silent is checked as strictly as one that
 * should fire. The order in a log follows first the events of a change and then the order of
 * registration.
 */
#include <gtest/gtest.h>

#include <functional>

#include "routebells/notifier.hpp"
#include "test_tree.hpp"

namespace {

using namespace routebells_test;
namespace rb = tollary::trevo::routebells;

// root
//   a (k="v")
//     b
//       "hello"
//     c
//   x
//
// Registered in this order: on_disconnect(b), on_new_child(a),
// on_path_created("/a/x", document), on_attribute_changed(a, "k"),
// on_subtree_changed(a). Each callback writes one line.
struct watched_tree : tree {
    node a, b, c, x, t;
    lines log;
    // Declared last, so the handles are destroyed first, before the log their callbacks write to.
    std::vector<rb::notifier> handles;

    // The tree is complete before the first registration, so building it leaves the log empty. The
    // callbacks capture this, so a watched_tree must not be copied or moved.
    watched_tree() {
        a = element("a", root);
        a->set_attribute("k", "v");
        b = element("b", a);
        t = text("hello", b);
        c = element("c", a);
        // x starts outside a: "/a/x" does not resolve yet, and its callback does not run at
        // registration.
        x = element("x", root);
        handles.push_back(rb::on_disconnect(b, [this] { log.push_back("disconnect"); }));
        handles.push_back(rb::on_new_child(a, [this](node const& n) { log.push_back("new_child " + nm(n)); }));
        handles.push_back(
            rb::on_path_created("/a/x", doc, [this](node const& n) { log.push_back("path " + nm(n)); }));
        handles.push_back(
            rb::on_attribute_changed(a, "k", [this](std::string const& v) { log.push_back("attribute " + v); }));
        handles.push_back(rb::on_subtree_changed(a, [this] { log.push_back("subtree"); }));
    }
};

// One table row: a change applied to a fresh watched_tree and the lines it must log, in order.
struct change_case {
    // Also the last part of the test's name, so it must be unique and hold only letters, digits
    // and underscores.
    char const* title;
    std::function<void(watched_tree&)> change;
    lines fired;
};

class notifier_kinds : public testing::TestWithParam<change_case> {};

TEST_P(notifier_kinds, fire_for_the_changes_that_concern_them) {
    watched_tree w;
    // Registering alone must fire nothing, or the comparison below would count it as part of the
    // change.
    ASSERT_TRUE(w.log.empty());
    GetParam().change(w);
    EXPECT_EQ(w.log, GetParam().fired);
}

// Renaming b to x fires everything but the attribute watcher: b loses its old name, a gains an
// entry, "/a/x" resolves, and b lies inside a. Moving x into a sends two events: the move away
// only makes the path look again, and the move then fires the rest. Removing or replacing a leaves
// subtree silent, because the changed child list is that of root.
INSTANTIATE_TEST_SUITE_P(
    changes, notifier_kinds,
    testing::Values(
        change_case{"insert_under_a", [](watched_tree& w) { w.element("x", w.a); },
                    {"new_child x", "path x", "subtree"}},
        // A replacement cuts a path but does not resolve it again.
        change_case{"replace_child_of_a", [](watched_tree& w) { w.a->replace_child(w.c, w.element("x")); },
                    {"new_child x", "subtree"}},
        change_case{"move_into_a", [](watched_tree& w) { w.a->insert_before(w.x, node::null); },
                    {"new_child x", "path x", "subtree"}},
        change_case{"move_out_of_a", [](watched_tree& w) { w.x->insert_before(w.b, node::null); },
                    {"disconnect", "subtree"}},
        change_case{"rename_child_of_a", [](watched_tree& w) { w.b->set_attribute("name", "x"); },
                    {"disconnect", "new_child x", "path x", "subtree"}},
        change_case{"attribute_of_a", [](watched_tree& w) { w.a->set_attribute("k", "w"); },
                    {"attribute w", "subtree"}},
        change_case{"same_attribute_value", [](watched_tree& w) { w.a->set_attribute("k", "v"); }, {}},
        change_case{"other_attribute_of_a", [](watched_tree& w) { w.a->set_attribute("k2", "v"); }, {"subtree"}},
        change_case{"text_inside_a", [](watched_tree& w) { w.t->value("bye"); }, {"subtree"}},
        change_case{"attribute_of_b", [](watched_tree& w) { w.b->set_attribute("k", "v"); }, {"subtree"}},
        change_case{"remove_a", [](watched_tree& w) { w.root->remove_child(w.a); }, {"disconnect"}},
        change_case{"rename_a", [](watched_tree& w) { w.a->set_attribute("name", "z"); },
                    {"disconnect", "subtree"}},
        change_case{"replace_a", [](watched_tree& w) { w.root->replace_child(w.a, w.element("a")); },
                    {"disconnect"}},
        change_case{"move_a", [](watched_tree& w) { w.x->insert_before(w.a, node::null); }, {"disconnect"}},
        change_case{"remove_sibling_of_b", [](watched_tree& w) { w.a->remove_child(w.c); }, {"subtree"}},
        change_case{"remove_text_below_b", [](watched_tree& w) { w.b->remove_child(w.t); }, {"subtree"}},
        change_case{"remove_unrelated", [](watched_tree& w) { w.root->remove_child(w.x); }, {}},
        change_case{"insert_elsewhere", [](watched_tree& w) { w.element("x", w.x); }, {}},
        change_case{"attribute_of_root", [](watched_tree& w) { w.root->set_attribute("k", "v"); }, {}},
        change_case{"detached_change", [](watched_tree& w) { w.element("x", w.element("a")); }, {}}),
    [](testing::TestParamInfo<change_case> const& info) { return std::string(info.param.title); });

// What the one-shot kinds do on the changes after their first.
TEST(notifier_kinds, one_shot_kinds_fire_once_and_attribute_watchers_every_time) {
    watched_tree w;
    w.element("x", w.a);          // new_child, path, subtree
    w.element("y", w.a);          // nothing: all three are spent
    w.a->set_attribute("k", "1"); // attribute
    w.a->set_attribute("k", "1"); // same value: nothing
    w.a->set_attribute("k", "2"); // attribute
    w.root->remove_child(w.a);    // disconnect
    // disconnect and subtree are both spent by now, so putting a back into the tree logs nothing.
    w.x->insert_before(w.a, node::null);
    EXPECT_EQ(w.log, (lines{"new_child x", "path x", "subtree", "attribute 1", "attribute 2", "disconnect"}));
}

// g is neither the watched node nor its parent, so each way has to match an ancestor gathered at
// registration.
TEST(notifier_kinds, disconnect_fires_for_the_grandparent_in_every_way) {
    struct way {
        char const* title;
        std::function<void(tree&, node const& grandparent)> change;
    };
    std::vector<way> ways = {
        {"removed", [](tree& t, node const& g) { t.root->remove_child(g); }},
        {"replaced", [](tree& t, node const& g) { t.root->replace_child(g, t.element("g")); }},
        {"moved", [](tree& t, node const& g) { t.element("elsewhere", t.root)->insert_before(g, node::null); }},
        {"renamed", [](tree&, node const& g) { g->set_attribute("name", "h"); }},
    };
    // Each way gets a fresh tree, since the change alters it and the registration is spent after
    // one firing.
    for (auto const& w : ways) {
        SCOPED_TRACE(w.title);
        tree t;
        node g = t.element("g", t.root);
        node p = t.element("p", g);
        node n = t.element("n", p);
        int fired = 0;
        rb::notifier h = rb::on_disconnect(n, [&] { ++fired; });
        w.change(t, g);
        // A move sends two events for g, yet only the move away counts, so the result is 1 there
        // as well.
        EXPECT_EQ(fired, 1);
    }
}

TEST(notifier_kinds, new_child_waits_for_the_next_child_when_children_exist) {
    tree t;
    node a = t.element("a", t.root);
    // Already there at registration, so it is not reported.
    t.element("old", a);
    lines log;
    rb::notifier h = rb::on_new_child(a, [&](node const& n) { log.push_back(nm(n)); });
    // Only a change of the entry name could count as a new child; k does not.
    a->set_attribute("k", "v");
    EXPECT_TRUE(log.empty());
    t.element("first", a);
    t.element("second", a);
    EXPECT_EQ(log, lines{"first"});
}

TEST(notifier_kinds, subtree_is_not_fired_by_the_removal_of_its_top) {
    tree t;
    node a = t.element("a", t.root);
    int fired = 0;
    rb::notifier h = rb::on_subtree_changed(a, [&] { ++fired; });
    // The event names root as the parent, and root is outside the set watched for a.
    t.root->remove_child(a);
    EXPECT_EQ(fired, 0);
}

// A move within the document, seen by all kinds that it concerns.
TEST(notifier_kinds, move_between_parents) {
    tree t;
    node from = t.element("from", t.root);
    node to = t.element("to", t.root);
    node m = t.element("m", from);
    node inner = t.element("inner", m);
    lines log;
    std::vector<rb::notifier> h;
    h.push_back(rb::on_disconnect(m, [&] { log.push_back("disconnect m"); }));
    // m is an ancestor of inner, so its move disconnects inner too.
    h.push_back(rb::on_disconnect(inner, [&] { log.push_back("disconnect inner"); }));
    h.push_back(rb::on_new_child(to, [&](node const& n) { log.push_back("new_child " + nm(n)); }));
    h.push_back(rb::on_subtree_changed(from, [&] { log.push_back("subtree from"); }));
    h.push_back(rb::on_subtree_changed(to, [&] { log.push_back("subtree to"); }));
    to->insert_before(m, node::null);
    // The move away goes to all watchers before the move does. That puts "subtree from" ahead of
    // "new_child m", although it was registered later.
    EXPECT_EQ(log, (lines{"disconnect m", "disconnect inner", "subtree from", "new_child m", "subtree to"}));
}

// The text node fails when its document is asked for, a null node even before that. In both cases
// no watcher has been made yet.
TEST(notifier_kinds, registration_needs_an_element_or_document) {
    tree t;
    node text = t.text("hello", t.root);
    try {
        rb::on_disconnect(text, [] {});
        FAIL() << "a text node was accepted";
    } catch (trevo_error const& e) {
        EXPECT_STREQ(e.what(), "trevo: text does not have document reference");
    }
    EXPECT_THROW(rb::on_new_child(node(), [](node const&) {}), wrong_node_type);
    EXPECT_THROW(rb::on_path_created("a", node(), [](node const&) {}), wrong_node_type);
}

TEST(notifier_kinds, empty_callback_fails_when_it_fires_not_before) {
    tree t;
    node a = t.element("a", t.root);
    // Registering only stores the empty function; calling it for the first new child is what
    // throws.
    rb::notifier h = rb::on_new_child(a, boost::function<void(node const&)>());
    try {
        // The exception passes out through the insertion, after the child is in place.
        t.element("child", a);
        FAIL() << "no error";
    } catch (boost::bad_function_call const& e) {
        EXPECT_STREQ(e.what(), "call to empty boost::function");
    }
    // The change itself stays.
    EXPECT_NE(a->child("child"), nullptr);
}

// The attribute name must match exactly, so "names" is not reported, and the watch stays on after
// its first report.
TEST(notifier_kinds, attribute_watch_of_name_reports_every_new_entry_name) {
    tree t;
    node a = t.element("a", t.root);
    lines log;
    rb::notifier h = rb::on_attribute_changed(a, "name", [&](std::string const& v) { log.push_back(v); });
    a->set_attribute("name", "b");
    a->set_attribute("name", "c");
    a->set_attribute("names", "d");
    EXPECT_EQ(log, (lines{"b", "c"}));
}

} // namespace
