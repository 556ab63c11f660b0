/*
 * Checks who hears a change to a tree, in which order, and what happens when listeners are added,
 * removed or fail in the middle of a notification. The table-driven cases each make one change to
 * a fully listened tree and compare the complete log with the expected lines. The tests after them
 * build a plain tree and register their own listeners, some of which log and some of which act
 * from inside a callback. Notification runs in two passes, read-only listeners before read-write
 * ones, and most expectations turn on which pass a listener belongs to. Document listeners are
 * taken off again before they go out of scope.
 */
#include <gtest/gtest.h>

#include <functional>

#include "kerrow/core/errors.hpp"
#include "tree_test_support.hpp"

namespace {

using namespace trevo_test;
using lines = std::vector<std::string>;

// root with children a (holding a text "hello") and b, and listeners in
// every place: document (read-only and read-write), root (node: rw, child:
// ro), a (node: rw, child: ro).
struct listened_tree : tree {
    // Declared ahead of the recorders because they are all built on it; it is therefore also
    // destroyed after them.
    lines log;
    // The label starts each line the recorder logs, and the flag puts it in the read-only (true)
    // or the read-write (false) pass.
    recorder doc_ro{log, "D-ro", true}, doc_rw{log, "D-rw", false};
    recorder root_node{log, "Pn", false}, root_children{log, "Pc", true};
    recorder a_node{log, "An", false}, a_children{log, "Ac", true};
    node a, b, txt;

    // The nodes are put in place before any listener is registered, so the log is still empty when
    // a case makes its change.
    listened_tree() {
        a = element("a", root);
        b = element("b", root);
        txt = text("hello", a);
        doc->add_document_listener(&doc_ro);
        doc->add_document_listener(&doc_rw);
        root->add_listener(&root_node);
        root->add_child_listener(&root_children);
        a->add_listener(&a_node);
        a->add_child_listener(&a_children);
    }
    // Runs before the recorders and the base tree are destroyed, so the document still exists and
    // keeps no pointer to a recorder that is gone.
    ~listened_tree() {
        doc->remove_document_listener(&doc_ro);
        doc->remove_document_listener(&doc_rw);
    }
};

// The title becomes part of the test's name, so it must be unique in the table and hold only
// letters, digits and underscores. An empty `expected` means that the change must be silent.
struct event_case {
    char const* title;
    std::function<void(listened_tree&)> change;
    lines expected;
};

// Has no state of its own: the test body builds a new listened_tree, so no case sees what another
// one did.
class events : public testing::TestWithParam<event_case> {};

// The whole log is compared, so a missing, an extra or a misplaced call fails the case.
TEST_P(events, reach_their_receivers_read_only_first) {
    listened_tree t;
    GetParam().change(t);
    EXPECT_EQ(t.log, GetParam().expected);
}

// The usual order for one event: document then node set in the read-only pass, and the same again
// in the read-write pass. four("attr a k ->v", "Pc", "An") gives the line "attr a k ->v" from
// D-ro, Pc, D-rw and An, in that order: root's child listener hears a's change in the first pass,
// a's own listener in the second.
lines four(std::string const& what, char const* ro_set, char const* rw_set) {
    return {"D-ro: " + what, std::string(ro_set) + ": " + what, "D-rw: " + what, std::string(rw_set) + ": " + what};
}

// In the expected lines "_" is the text node, which has no name, and "null" a sibling that does
// not exist. A removal ends with the previous sibling ("removed root b a"), a replacement with the
// next one ("replaced root a n b"). A move is two events, and both go through the read-only pass
// before either reaches a read-write listener.
INSTANTIATE_TEST_SUITE_P(
    cases, events,
    testing::Values(
        event_case{"attribute", [](listened_tree& t) { t.a->set_attribute("k", "v"); }, four("attr a k ->v", "Pc", "An")},
        event_case{"attribute_removed",
                   [](listened_tree& t) {
                       t.a->set_attribute("k", "v");
                       // Drops the four lines of the first change, so that only the change from
                       // "v" to the empty value is compared.
                       t.log.clear();
                       t.a->set_attribute("k", "");
                   },
                   four("attr a k v->", "Pc", "An")},
        event_case{"same_value_twice",
                   [](listened_tree& t) {
                       t.a->set_attribute("k", "v");
                       // Finds the value already there and notifies nobody, so four lines are
                       // expected and not eight.
                       t.a->set_attribute("k", "v");
                   },
                   four("attr a k ->v", "Pc", "An")},
        event_case{"same_name", [](listened_tree& t) { t.a->set_attribute("name", "a"); }, {}},
        event_case{"rename", [](listened_tree& t) { t.a->set_attribute("name", "z"); }, four("attr z name a->z", "Pc", "An")},
        event_case{"root_attribute", [](listened_tree& t) { t.root->set_attribute("k", "v"); },
                   {"D-ro: attr root k ->v", "D-rw: attr root k ->v", "Pn: attr root k ->v"}},
        event_case{"insert", [](listened_tree& t) { t.element("c", t.root); }, four("inserted root c", "Pc", "Pn")},
        event_case{"remove_with_previous", [](listened_tree& t) { t.root->remove_child(t.b); },
                   four("removed root b a", "Pc", "Pn")},
        event_case{"remove_first", [](listened_tree& t) { t.root->remove_child(t.a); },
                   four("removed root a null", "Pc", "Pn")},
        event_case{"replace",
                   [](listened_tree& t) { t.root->replace_child(t.a, t.doc->create_element("n")); },
                   four("replaced root a n b", "Pc", "Pn")},
        event_case{"move_within_parent", [](listened_tree& t) { t.root->insert_before(t.b, t.a); },
                   {"D-ro: moved_away root b root b a", "Pc: moved_away root b root b a", "D-ro: moved root b root b a",
                    "Pc: moved root b root b a", "D-rw: moved_away root b root b a", "Pn: moved_away root b root b a",
                    "D-rw: moved root b root b a", "Pn: moved root b root b a"}},
        event_case{"move_between_parents", [](listened_tree& t) { t.a->insert_before(t.b, node::null); },
                   {"D-ro: moved_away a b root b a", "Pc: moved_away a b root b a", "D-ro: moved a b root b a",
                    "Ac: moved a b root b a", "D-rw: moved_away a b root b a", "Pn: moved_away a b root b a",
                    "D-rw: moved a b root b a", "An: moved a b root b a"}},
        event_case{"text", [](listened_tree& t) { t.txt->value("bye"); },
                   {"D-ro: text _ hello->bye", "Ac: text _ hello->bye", "D-rw: text _ hello->bye"}},
        event_case{"same_text", [](listened_tree& t) { t.txt->value("hello"); }, {}},
        event_case{"detached_text", [](listened_tree& t) { t.doc->create_text_node("x")->value("y"); }, {}},
        event_case{"replace_taking_from_other_parent",
                   [](listened_tree& t) {
                       node other = t.element("o", t.root);
                       node taken = t.element("taken", other);
                       // Putting o under root and taken under o was logged too; only the
                       // replacement counts here.
                       t.log.clear();
                       // The new child still has a parent, so it first leaves o as a plain
                       // removal. That removal goes through both passes before the replacement
                       // starts, unlike the two halves of a move. Only the document hears it, as o
                       // has no listeners of its own.
                       t.a->replace_child(t.txt, taken);
                   },
                   {"D-ro: removed o taken null", "D-rw: removed o taken null", "D-ro: replaced a _ taken null",
                    "Ac: replaced a _ taken null", "D-rw: replaced a _ taken null", "An: replaced a _ taken null"}}),
    [](auto const& info) { return std::string(info.param.title); });

// The tree under top hangs from no root, so the document's listener hears neither the insertion of
// kid nor the two attribute changes; the expected log has no "D" line.
TEST(events, detached_subtree_reaches_node_listeners_only) {
    tree t;
    lines log;
    recorder doc_l(log, "D", false), node_l(log, "N", false), kids_l(log, "C", true);
    t.doc->add_document_listener(&doc_l);
    node top = t.element("top");
    node kid = t.element("kid", top);
    top->add_listener(&node_l);
    top->add_child_listener(&kids_l);
    // Notes the document's read-only flag at each call. It is a read-only listener, yet it expects
    // false: a change in a detached tree does not raise the flag.
    struct flag_probe : read_only_listener {
        document doc;
        std::vector<bool> seen;
        void attribute_changed(node const&, std::string const&, std::string const&, std::string const&) override {
            seen.push_back(doc->is_in_read_only_notification());
        }
    } probe;
    probe.doc = t.doc;
    // Sits on kid alone, so top's change adds nothing to `seen`, which ends with a single entry.
    kid->add_listener(&probe);
    kid->set_attribute("k", "v");
    top->set_attribute("k", "v");
    EXPECT_EQ(log, (lines{"C: attr kid k ->v", "N: attr top k ->v"}));
    EXPECT_EQ(probe.seen, std::vector<bool>{false});
    t.doc->remove_document_listener(&doc_l);
}

// A move is reported as such only within the document's tree. When one side is detached, the old
// parent's listeners hear a removal and the new parent's an insertion, and the document hears just
// the side that is attached.
TEST(events, moves_between_trees_are_insert_and_remove) {
    tree t;
    lines log;
    recorder doc_l(log, "D", true), old_l(log, "O", true), new_l(log, "P", true);
    t.doc->add_document_listener(&doc_l);
    node detached = t.element("d");
    // Not logged: d is detached, so the document does not hear it, and d's own child listener is
    // registered only afterwards.
    node moving = t.element("m", detached);
    detached->add_child_listener(&old_l);
    t.root->add_child_listener(&new_l);
    t.root->insert_before(moving, node::null);
    EXPECT_EQ(log, (lines{"O: removed d m null", "D: inserted root m", "P: inserted root m"}));

    // Between two detached trees: neither side reaches the document.
    log.clear();
    node other = t.element("other");
    recorder other_l(log, "X", true);
    other->add_child_listener(&other_l);
    node second = t.element("s", detached);
    // Inserting s under d was heard by O, which still listens there; that line is dropped before
    // the move under test.
    log.clear();
    other->insert_before(second, node::null);
    EXPECT_EQ(log, (lines{"O: removed d s null", "X: inserted other s"}));
    t.doc->remove_document_listener(&doc_l);
}

TEST(events, read_only_flag_is_up_exactly_during_the_read_only_pass) {
    tree t;
    struct probe : listener_default_impl {
        probe(document d, bool ro, std::vector<std::string>& out) : doc(std::move(d)), ro(ro), out(&out) {}
        bool is_read_only() const override { return ro; }
        void attribute_changed(node const&, std::string const&, std::string const&, std::string const&) override {
            out->push_back(std::string(ro ? "ro " : "rw ") + (doc->is_in_read_only_notification() ? "up" : "down"));
        }
        document doc;
        bool ro;
        std::vector<std::string>* out;
    };
    std::vector<std::string> seen;
    probe rw(t.doc, false, seen), ro(t.doc, true, seen);
    // The read-write listener is registered first and still called second.
    t.root->add_listener(&rw);
    t.doc->add_document_listener(&ro);
    t.root->set_attribute("x", "1");
    EXPECT_EQ(seen, (std::vector<std::string>{"ro up", "rw down"}));
    EXPECT_FALSE(t.doc->is_in_read_only_notification());
    t.doc->remove_document_listener(&ro);
}

TEST(events, default_child_replaced_reports_removed_then_inserted) {
    tree t;
    lines log;
    // Overrides only the removal and the insertion, so what it logs for a replacement comes from
    // the inherited child_replaced. The sibling passed on is the one child_replaced receives, the
    // node after the replaced child: here b.
    struct defaults : read_only_listener {
        lines* log;
        void child_removed(node const& p, node const& c, node const& s) override {
            log->push_back("removed " + nm(p) + " " + nm(c) + " " + nm(s));
        }
        void child_inserted(node const& p, node const& c) override { log->push_back("inserted " + nm(p) + " " + nm(c)); }
    } l;
    l.log = &log;
    node a = t.element("a", t.root);
    t.element("b", t.root);
    // Registered once a and b are in place, so their insertions are not in the log.
    t.root->add_child_listener(&l);
    t.root->replace_child(a, t.doc->create_element("n"));
    EXPECT_EQ(log, (lines{"removed root a b", "inserted root n"}));
}

// Runs `action` once, from inside its first callback.
struct acting_listener : listener_default_impl {
    acting_listener(bool ro, std::function<void()> act) : ro(ro), act(std::move(act)) {}
    bool is_read_only() const override { return ro; }
    void attribute_changed(node const&, std::string const&, std::string const&, std::string const&) override {
        ++calls;
        // The action is taken out of `act` before it runs. A change made by the action can come
        // back to this listener, which then only counts the call; otherwise the action would start
        // itself again without end.
        if (act) std::exchange(act, nullptr)();
    }
    bool ro;
    // May be null, for a listener that only counts. It can also be set after construction, which
    // an action needs when it names its own listener.
    std::function<void()> act;
    int calls = 0;
};

TEST(listener_changes_while_notifying, removed_listener_is_not_called_again) {
    tree t;
    acting_listener victim(false, nullptr);
    // Being read-only, it runs before the pass in which victim would be called, and takes victim
    // off both the node and the document. Both registrations must then stay silent.
    acting_listener remover(true, [&] {
        t.root->remove_listener(&victim);
        t.doc->remove_document_listener(&victim);
    });
    acting_listener self_remover(true, nullptr);
    // Removes the listener from the set that is calling it: it hears the first change and not the
    // second, so its count stays at 1.
    self_remover.act = [&] { t.root->remove_listener(&self_remover); };
    t.root->add_listener(&self_remover);
    t.root->add_listener(&remover);
    t.root->add_listener(&victim);
    t.doc->add_document_listener(&victim);
    t.root->set_attribute("x", "1");
    EXPECT_EQ(victim.calls, 0);
    EXPECT_EQ(self_remover.calls, 1);
    t.root->set_attribute("x", "2");
    EXPECT_EQ(self_remover.calls, 1);
    EXPECT_EQ(remover.calls, 2);
    EXPECT_EQ(t.root->listeners().entry_count(), 1u) << "emptied entries are dropped after the notification";
}

// The late listener is read-write and is added during the read-only pass, but a node's set keeps
// it pending while it is being iterated. It therefore misses even the read-write pass of the same
// change and is first called for the second one.
TEST(listener_changes_while_notifying, added_node_listener_waits_for_the_next_change) {
    tree t;
    acting_listener late(false, nullptr);
    acting_listener adder(true, [&] {
        t.root->add_listener(&late);
        EXPECT_EQ(t.root->listeners().pending_count(), 1u);
    });
    t.root->add_listener(&adder);
    t.root->set_attribute("x", "1");
    EXPECT_EQ(late.calls, 0);
    t.root->set_attribute("x", "2");
    EXPECT_EQ(late.calls, 1);
}

TEST(listener_changes_while_notifying, listener_added_to_an_empty_set_is_not_called_for_this_change) {
    tree t;
    acting_listener late(false, nullptr);
    acting_listener adder(true, [&] { t.root->add_child_listener(&late); });
    t.root->add_listener(&adder);
    // The insertion reaches adder on root but does not use up its action, which only an attribute
    // change runs.
    node kid = t.element("k", t.root);
    kid->add_listener(&adder);
    adder.act = [&] { t.root->add_child_listener(&late); };
    kid->set_attribute("x", "1"); // root's child set was empty at the start
    EXPECT_EQ(late.calls, 0);
    kid->set_attribute("x", "2");
    EXPECT_EQ(late.calls, 1);
}

// Unlike a node's set, the document's listeners take in a newcomer between the passes: late is
// added in the read-only pass and called in the read-write pass of the same change.
TEST(listener_changes_while_notifying, document_listener_added_in_read_only_pass_joins_read_write_pass) {
    tree t;
    acting_listener late(false, nullptr);
    acting_listener adder(true, [&] { t.doc->add_document_listener(&late); });
    t.doc->add_document_listener(&adder);
    t.root->set_attribute("x", "1");
    EXPECT_EQ(late.calls, 1);
    t.doc->remove_document_listener(&adder);
    t.doc->remove_document_listener(&late);
}

// The nested change is notified in full, read-only pass first, before the outer set_attribute
// returns. The changer is called for x and again for y, and the second call has no action left,
// which ends the recursion.
TEST(listener_changes_while_notifying, nested_change_from_a_read_write_listener_is_notified_at_once) {
    tree t;
    lines log;
    recorder observer(log, "O", true);
    acting_listener changer(false, [&] { t.root->set_attribute("y", "2"); });
    t.root->add_listener(&changer);
    t.root->add_listener(&observer);
    t.root->set_attribute("x", "1");
    EXPECT_EQ(log, (lines{"O: attr root x ->1", "O: attr root y ->2"}));
    EXPECT_EQ(changer.calls, 2);
}

TEST(listener_registration, twice_registered_is_called_twice_and_removal_warns) {
    tree t;
    acting_listener l(true, nullptr);
    t.doc->add_document_listener(&l);
    t.doc->add_document_listener(&l);
    t.root->set_attribute("x", "1");
    EXPECT_EQ(l.calls, 2);
    capture_stream err(std::cerr);
    // Warns whenever the number removed differs from one: both registrations go with the first
    // call, and the second finds none.
    t.doc->remove_document_listener(&l);
    EXPECT_EQ(err.text(), "Warning: the number of listeners removed was not exactly one.\n");
    t.doc->remove_document_listener(&l);
    // The captured text accumulates, so this check holds the warnings of both calls.
    EXPECT_EQ(err.text(), "Warning: the number of listeners removed was not exactly one.\n"
                          "Warning: the number of listeners removed was not exactly one.\n");
    acting_listener node_l(true, nullptr);
    t.root->add_listener(&node_l);
    t.root->add_listener(&node_l);
    // A node's set drops all registrations of the listener at once and returns their number, so a
    // second removal gives 0.
    EXPECT_EQ(t.root->remove_listener(&node_l), 2u);
    EXPECT_EQ(t.root->remove_listener(&node_l), 0u);
    // A node's child listeners are a separate set, in which this listener was never registered.
    EXPECT_EQ(t.root->remove_child_listener(&node_l), 0u);
}

// Adding a listener to a text node is accepted without effect and removing it finds nothing; only
// asking for the set itself throws.
TEST(listener_registration, text_nodes_have_no_sets) {
    tree t;
    node txt = t.text("x", t.root);
    acting_listener l(true, nullptr);
    txt->add_listener(&l);
    txt->add_child_listener(&l);
    EXPECT_EQ(txt->remove_listener(&l), 0u);
    try {
        (void)txt->listeners();
        FAIL();
    } catch (trevo_error const& e) {
        EXPECT_STREQ(e.what(), "text node has no listeners");
    }
    try {
        (void)txt->child_listeners();
        FAIL();
    } catch (trevo_error const& e) {
        EXPECT_STREQ(e.what(), "text node has no child listeners");
    }
}

TEST(listener_failures, throwing_listener_keeps_the_change_and_settles_the_sets) {
    tree t;
    struct thrower : read_only_listener {
        void attribute_changed(node const&, std::string const&, std::string const&, std::string const&) override {
            throw std::runtime_error("listener failed");
        }
    } bad;
    acting_listener after(true, nullptr);
    acting_listener late(false, nullptr);
    acting_listener adder(true, nullptr);
    node kid = t.element("kid", t.root);
    // Runs just before `bad` throws, so the set has both a pending addition and a removed entry to
    // settle when the exception passes through.
    adder.act = [&] {
        kid->add_listener(&late); // pending: the set is being iterated
        kid->remove_listener(&adder);
    };
    kid->add_listener(&adder);
    kid->add_listener(&bad);
    kid->add_listener(&after);
    t.root->add_child_listener(&after);
    EXPECT_THROW(kid->set_attribute("x", "1"), std::runtime_error);
    EXPECT_EQ(kid->get_attribute("x"), "1") << "the change stays made";
    EXPECT_EQ(after.calls, 0) << "listeners after the failing one are not called";
    // The exception must leave no set marked as iterating and no flag raised, or later changes
    // would be handled as if this notification were still running.
    EXPECT_FALSE(kid->listeners().is_iterating());
    EXPECT_FALSE(t.root->child_listeners().is_iterating());
    EXPECT_FALSE(t.doc->is_in_read_only_notification());
    // Has to go first, or the next change would throw as well.
    kid->remove_listener(&bad);
    kid->set_attribute("x", "2");
    // Two calls from one change: one through kid's own set and one through root's child set.
    EXPECT_EQ(after.calls, 2);
    EXPECT_EQ(adder.calls, 1);
    EXPECT_EQ(late.calls, 1) << "the listener added before the failure was settled in";
}

TEST(listener_failures, vanished_weak_argument_fails_the_call) {
    tree t;
    node a = t.element("a", t.root);
    // Kept as a raw pointer on purpose of the test: a `node` here would own b and keep it alive
    // through the removal.
    node_impl* next = t.element("b", t.root).get();
    // A read-only listener drops the replaced child's next sibling; the
    // read-write listener's call then cannot be made.
    struct remover : read_only_listener {
        node parent;
        node_impl* victim = nullptr;
        void child_replaced(node const&, node const&, node const&, node const& s) override {
            seen = nm(s);
            // The tree held the last lasting reference to b, so b is freed once this callback is
            // over. The notification keeps the next sibling only weakly and cannot produce it for
            // the read-write listener.
            parent->remove_child(node(victim));
        }
        std::string seen;
    } first;
    first.parent = t.root;
    first.victim = next;
    acting_listener second(false, nullptr);
    t.root->add_child_listener(&first);
    t.root->add_child_listener(&second);
    EXPECT_THROW(t.root->replace_child(a, t.doc->create_element("n")), kerrow::bad_weak_intrusive_ptr);
    EXPECT_EQ(first.seen, "b");
    // The replacement stands although its notification failed: a has given way to n, and b was
    // removed by the listener.
    EXPECT_EQ(child_names(t.root), (lines{"n"}));
}

} // namespace
