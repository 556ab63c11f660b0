/*
 * Exercises trevo_monitor on small trees and compares the lines its callbacks write with what each
 * change should be heard as. The table test builds the same tree for each row, registers the named
 * nodes, runs one change function and checks the whole log. The tests after it look mostly at the
 * registrations themselves, through is_monitoring and the nodes' listener counts: when they are
 * added, dropped on removal, left out of copies and cleared at the monitor's end.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "tree_test_support.hpp"
#include "trevo/trevo_monitor.hpp"

namespace {

using namespace trevo_test;

// A monitor whose callbacks write one line each.
struct logged_monitor {
    // The callbacks below capture this, so the log has to stay at its address for as long as they
    // may run; a copy of the monitor alone still writes to this log.
    std::vector<std::string> log;
    trevo_monitor monitor{
        [this](node const& n, std::string const& name, std::string const& o, std::string const& v) {
            // An attribute that was not set before has an empty old value, so setting colour on p
            // gives "attr p colour ->red".
            log.push_back("attr " + nm(n) + " " + name + " " + o + "->" + v);
        },
        [this](node const& n) { log.push_back("inserted " + nm(n)); },
        [this](node const& n) { log.push_back("removed " + nm(n)); },
        [this](node const& n, std::string o, std::string v) { log.push_back("text " + nm(n) + " " + o + "->" + v); }};
};

struct monitor_case {
    std::string name;
    std::vector<std::string> watched; // children of the root to monitor; "root" for the root
    std::function<void(tree&)> change;
    std::vector<std::string> heard;
    friend void PrintTo(monitor_case const& c, std::ostream* os) { *os << c.name; }
};

class monitor_callbacks : public testing::TestWithParam<monitor_case> {};

node child(tree& t, std::string const& name) { return node(t.root->child(name)); }

TEST_P(monitor_callbacks, follow_the_monitored_nodes) {
    auto const& c = GetParam();
    tree t;
    for (std::string n : {"p", "q", "r"}) t.element(n, t.root);
    // The tree is finished before any node is monitored, so building it leaves no lines in the
    // log: p holds x, while q and r are empty.
    t.element("x", child(t, "p"));
    logged_monitor m;
    for (auto const& w : c.watched) {
        node n = w == "root" ? t.root : child(t, w);
        m.monitor.monitor_node(n);
    }
    c.change(t);
    EXPECT_EQ(m.log, c.heard);
}

// One move gives one line. Moving x from p to q is heard as a removal when p is monitored, with or
// without q, and as an insertion when q alone is; a monitored target therefore does not add
// "inserted x" to a removal.
INSTANTIATE_TEST_SUITE_P(
    trevo_monitor, monitor_callbacks,
    testing::Values(
        monitor_case{"insertion_into_a_monitored_node", {"q"},
                     [](tree& t) { t.element("new", child(t, "q")); },
                     {"inserted new"}},
        monitor_case{"removal_from_a_monitored_node", {"p"},
                     [](tree& t) { child(t, "p")->remove_child(node(child(t, "p")->child("x"))); },
                     {"removed x"}},
        monitor_case{"attribute_of_a_monitored_node", {"p"},
                     [](tree& t) { child(t, "p")->set_attribute("colour", "red"); },
                     {"attr p colour ->red"}},
        monitor_case{"changes_below_other_nodes_are_not_heard", {"q"},
                     [](tree& t) {
                         t.element("new", child(t, "r"));
                         child(t, "p")->set_attribute("colour", "red");
                     },
                     {}},
        monitor_case{"move_between_two_monitored_parents", {"p", "q"},
                     [](tree& t) { child(t, "q")->insert_before(node(child(t, "p")->child("x")), node::null); },
                     {"removed x"}},
        monitor_case{"move_into_a_monitored_parent", {"q"},
                     [](tree& t) { child(t, "q")->insert_before(node(child(t, "p")->child("x")), node::null); },
                     {"inserted x"}},
        monitor_case{"move_out_of_a_monitored_parent", {"p"},
                     [](tree& t) { child(t, "q")->insert_before(node(child(t, "p")->child("x")), node::null); },
                     {"removed x"}},
        monitor_case{"replacing_a_child", {"p"},
                     [](tree& t) {
                         // y is made without a parent, so putting it in x's place is heard as one
                         // removal followed by one insertion, in that order.
                         node p = child(t, "p");
                         p->replace_child(node(p->child("x")), t.element("y"));
                     },
                     {"removed x", "inserted y"}},
        monitor_case{"text_changes_reach_node_listeners_only_through_other_registrations", {"p"},
                     [](tree& t) {
                         // Inserting the text is heard with "_" as its name, while the new value
                         // is not, because monitor_node does not bring text changes; a child
                         // listener gets them, as a later test shows.
                         node text = t.text("one", child(t, "p"));
                         text->value("two");
                     },
                     {"inserted _"}}),
    [](auto const& info) { return info.param.name; });

TEST(trevo_monitor, registers_once_and_stops_on_request) {
    tree t;
    node p = t.element("p", t.root);
    node other = t.element("other", t.root);
    {
        trevo_monitor m;
        m.monitor_node(p);
        // Repeating the call adds no second entry, which is why the single stop below brings the
        // count to 0.
        m.monitor_node(p);
        EXPECT_EQ(p->listeners().entry_count(), 1u);
        EXPECT_TRUE(m.is_monitoring(p));
        m.stop_monitoring(other); // not monitored: nothing
        EXPECT_EQ(p->listeners().entry_count(), 1u);
        m.stop_monitoring(p);
        EXPECT_EQ(p->listeners().entry_count(), 0u);
        EXPECT_FALSE(m.is_monitoring(p));
        m.monitor_node(p);
        m.monitor_node(other);
    }
    // The monitor's end unregisters it everywhere.
    EXPECT_EQ(p->listeners().entry_count(), 0u);
    EXPECT_EQ(other->listeners().entry_count(), 0u);
}

TEST(trevo_monitor, keeps_monitored_nodes_alive) {
    tree t;
    trevo_monitor m;
    weak_node weak;
    {
        // lone has no parent, so once this block ends the monitor is what keeps it alive.
        node lone = t.element("lone");
        weak = lone;
        m.monitor_node(lone);
    }
    EXPECT_FALSE(weak.expired());
    // The temporary from lock ends with this statement, so it does not hold the node during the
    // check that follows.
    m.stop_monitoring(weak.lock());
    EXPECT_TRUE(weak.expired());
}

TEST(trevo_monitor, a_removed_monitored_child_is_no_longer_monitored) {
    tree t;
    node p = t.element("p", t.root);
    node x = t.element("x", p);
    logged_monitor m;
    m.monitor.monitor_node(p);
    m.monitor.monitor_node(x);
    p->remove_child(x);
    EXPECT_FALSE(m.monitor.is_monitoring(x));
    EXPECT_EQ(x->listeners().entry_count(), 0u);
    x->set_attribute("colour", "red"); // no longer heard
    EXPECT_EQ(m.log, (std::vector<std::string>{"removed x"}));
}

TEST(trevo_monitor, text_changes_are_heard_as_a_child_listener) {
    tree t;
    node p = t.element("p", t.root);
    node text = t.text("one", p);
    logged_monitor m;
    // The monitor is added by hand and not through monitor_node, so it is also taken off by hand
    // while both objects live.
    p->add_child_listener(&m.monitor);
    text->value("two");
    p->remove_child_listener(&m.monitor);
    EXPECT_EQ(m.log, (std::vector<std::string>{"text _ one->two"}));
}

TEST(trevo_monitor, empty_callbacks_are_skipped) {
    tree t;
    node p = t.element("p", t.root);
    node x = t.element("x", p);
    // No callback is given. Calling an empty std::function throws std::bad_function_call, so
    // getting through these changes shows that they are checked first.
    trevo_monitor m;
    m.monitor_node(p);
    m.monitor_node(x);
    t.element("y", p);
    p->set_attribute("a", "1");
    p->remove_child(x);
    EXPECT_FALSE(m.is_monitoring(x)); // stops monitoring without a callback too
}

TEST(trevo_monitor, a_throwing_callback_leaves_the_child_unmonitored) {
    tree t;
    node p = t.element("p", t.root);
    node x = t.element("x", p);
    trevo_monitor m({}, {}, [](node const&) { throw std::runtime_error("callback failed"); }, {});
    m.monitor_node(p);
    m.monitor_node(x);
    // x has to be off the monitor's list by the time the exception leaves remove_child, and the
    // removal itself is not undone.
    EXPECT_THROW(p->remove_child(x), std::runtime_error);
    EXPECT_FALSE(m.is_monitoring(x));
    EXPECT_EQ(x->parent(), nullptr); // the change stays
}

TEST(trevo_monitor, copies_share_nodes_but_not_registrations) {
    tree t;
    node p = t.element("p", t.root);
    auto original = std::make_unique<logged_monitor>();
    original->monitor.monitor_node(p);
    {
        trevo_monitor copy(original->monitor);
        EXPECT_TRUE(copy.is_monitoring(p));
        EXPECT_EQ(p->listeners().entry_count(), 1u);
    }
    EXPECT_EQ(p->listeners().entry_count(), 1u);
    t.element("y", p);
    EXPECT_EQ(original->log, (std::vector<std::string>{"inserted y"}));

    // Assigning over a registered monitor first takes it off its nodes.
    node q = t.element("q", t.root);
    trevo_monitor other;
    other.monitor_node(q);
    // other now counts p as monitored but has no entry there, so ending the original below brings
    // p's count to 0.
    other = original->monitor;
    EXPECT_EQ(q->listeners().entry_count(), 0u);
    EXPECT_TRUE(other.is_monitoring(p));
    EXPECT_FALSE(other.is_monitoring(q));
    original.reset();
    EXPECT_EQ(p->listeners().entry_count(), 0u);
}

} // namespace
