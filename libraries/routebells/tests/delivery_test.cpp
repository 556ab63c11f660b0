/*
 * Checks how the event service queues and delivers changes when callbacks edit the tree, attach or
 * drop watchers, throw, or dispose the document. A recorder writes each event to a shared log and
 * then runs a hook, so a test can act in the middle of a delivery and compare the whole log
 * afterwards. Hooks that edit the tree test the event text first, because their own changes come
 * back to the same hook. The service does not own a recorder, so a test keeps the shared pointer
 * for as long as it should listen.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>

#include "kerrow/core/body.hpp"
#include "routebells/document_event_service.hpp"
#include "routebells/notifier.hpp"
#include "test_tree.hpp"

namespace {

using namespace routebells_test;
namespace rb = tollary::trevo::routebells;

// Writes each event it receives as "tag: event" and then runs its hook,
// which may change the tree.
class recorder : public rb::sub_listener {
public:
    recorder(lines& log, std::string tag) : log_(log), tag_(std::move(tag)) {}

    // Runs after the line is logged, so whatever it appends follows the event's own line. It may
    // stay empty.
    std::function<void(std::string const&)> hook;

    void child_inserted(node const& p, node const& c) override { put("inserted " + nm(p) + " " + nm(c)); }
    void child_removed(node const& p, node const& c, node const&) override { put("removed " + nm(p) + " " + nm(c)); }
    void child_replaced(node const& p, node const& o, node const& n, node const&) override {
        put("replaced " + nm(p) + " " + nm(o) + " " + nm(n));
    }
    // Both move lines give the new parent first, then the child and the old parent.
    void child_moved(node const& np, node const& c, node const& op, std::string const& s, node const&) override {
        put("moved " + nm(np) + " " + nm(c) + " " + nm(op) + " " + s);
    }
    void child_moved_away(node const& np, node const& c, node const& op, std::string const& s,
                          node const&) override {
        put("moved_away " + nm(np) + " " + nm(c) + " " + nm(op) + " " + s);
    }
    void attribute_changed(node const& n, std::string const& name, std::string const& o,
                           std::string const& v) override {
        // An attribute set for the first time shows an empty old value, as in "attr root k ->v".
        put("attr " + nm(n) + " " + name + " " + o + "->" + v);
    }
    void text_node_changed(node const& n) override { put("text " + n->value()); }

private:
    void put(std::string const& what) {
        log_.push_back(tag_ + ": " + what);
        if (hook) hook(what);
    }
    // A reference, so the log has to outlive the recorder.
    lines& log_;
    std::string tag_;
};

// t must stay declared before service, which is initialised from t.doc.
struct delivery : testing::Test {
    tree t;
    rb::document_event_service& service = *rb::get_document_event_service(t.doc);
    lines log;

    // The caller must keep the result, because dropping it ends the watching. Watchers are called
    // in the order they were attached.
    std::shared_ptr<recorder> watch(std::string const& tag) {
        auto r = std::make_shared<recorder>(log, tag);
        r->attach(service);
        return r;
    }
};

// Both watchers share one log, so an event that reached the wrong document's watcher would show up
// as an extra line.
TEST_F(delivery, one_service_per_document_and_independent_documents) {
    EXPECT_EQ(rb::get_document_event_service(t.doc), &service);
    tree other;
    EXPECT_NE(rb::get_document_event_service(other.doc), &service);
    auto here = watch("here");
    auto there = std::make_shared<recorder>(log, "there");
    there->attach(*rb::get_document_event_service(other.doc));
    other.root->set_attribute("k", "v");
    t.root->set_attribute("k", "w");
    EXPECT_EQ(log, (lines{"there: attr root k ->v", "here: attr root k ->w"}));
}

TEST_F(delivery, change_made_by_a_callback_comes_after_the_current_event) {
    auto w1 = watch("w1");
    auto w2 = watch("w2");
    auto w3 = watch("w3");
    // w2 inserts while w3 has not yet been told of the attribute. The insertion is queued, so w3
    // still gets the attribute first and all three see the same order.
    w2->hook = [&](std::string const& what) {
        if (what == "attr root k ->v") t.element("new", t.root);
    };
    t.root->set_attribute("k", "v");
    EXPECT_EQ(log, (lines{"w1: attr root k ->v", "w2: attr root k ->v", "w3: attr root k ->v",
                          "w1: inserted root new", "w2: inserted root new", "w3: inserted root new"}));
    // The queue is drained before the outer set_attribute returns.
    EXPECT_EQ(service.queued_event_count(), 0u);
    EXPECT_TRUE(service.idle());
}

TEST_F(delivery, a_move_arrives_as_move_away_then_move) {
    auto w = watch("w");
    node from = t.element("from", t.root);
    node to = t.element("to", t.root);
    node m = t.element("m", from);
    // The insertions above are logged too; only the move is compared.
    log.clear();
    to->insert_before(m, node::null);
    EXPECT_EQ(log, (lines{"w: moved_away to m from m", "w: moved to m from m"}));
}

TEST_F(delivery, watcher_attached_in_a_callback_gets_what_was_queued_before_it) {
    auto w1 = watch("w1");
    // Declared outside the hook, or the watcher would die when the hook returns.
    std::shared_ptr<recorder> late;
    w1->hook = [&](std::string const& what) {
        if (what != "attr root k ->v") return;
        t.element("n1", t.root);
        // late joins after the insertion of n1 is queued but before it is delivered, and gets it.
        // It misses the attribute event, whose delivery has already begun.
        late = watch("late");
        t.element("n2", t.root);
    };
    t.root->set_attribute("k", "v");
    EXPECT_EQ(log, (lines{"w1: attr root k ->v", "w1: inserted root n1", "late: inserted root n1",
                          "w1: inserted root n2", "late: inserted root n2"}));
}

// An attribute change that no attached watcher hears is recorded all the
// same while earlier events wait: a watcher attached by a callback before
// its turn hears it.
TEST_F(delivery, an_attribute_change_unheard_when_made_is_kept_for_a_watcher_attached_before_its_turn) {
    // An on_new_child watcher hears only "name", so a change of k finds no listener once w1
    // detaches.
    rb::notifier quiet = rb::on_new_child(t.root, [](node const&) {});
    auto w1 = watch("w1");
    std::shared_ptr<recorder> late;
    w1->hook = [&](std::string const& what) {
        if (what != "inserted root n") return;
        // The quiet watcher alone is left: nobody hears the change now.
        w1->detach();
        // The insertion of n is still being delivered, so this change waits behind it and is there
        // when late attaches. late does not get the insertion itself.
        t.root->set_attribute("k", "v");
        late = watch("late");
    };
    t.element("n", t.root);
    EXPECT_EQ(log, (lines{"w1: inserted root n", "late: attr root k ->v"}));
    log.clear();
    // Nothing waits now: a change that only `late` hears reaches it.
    t.root->set_attribute("k", "w");
    EXPECT_EQ(log, lines{"late: attr root k v->w"});
}

TEST_F(delivery, watcher_released_in_a_callback_is_skipped_at_once) {
    auto w1 = watch("w1");
    auto w2 = watch("w2");
    auto w3 = watch("w3");
    std::weak_ptr<recorder> gone = w2;
    // The share dropped here is the last one, so w2 is destroyed while the service is going
    // through its watchers. w3, which comes after the gap, must still be reached.
    w1->hook = [&](std::string const&) { w2.reset(); };
    t.root->set_attribute("k", "v");
    EXPECT_TRUE(gone.expired());
    EXPECT_EQ(log, (lines{"w1: attr root k ->v", "w3: attr root k ->v"}));
}

TEST_F(delivery, watcher_releasing_itself_lives_until_its_call_returns) {
    auto w1 = watch("w1");
    auto w2 = watch("w2");
    w1->hook = [&](std::string const&) {
        // The running lambda belongs to w1. Dropping the test's share must not destroy it yet,
        // since the next statement still uses its captures.
        w1.reset();
        log.push_back("after release");
    };
    t.root->set_attribute("k", "v");
    EXPECT_EQ(log, (lines{"w1: attr root k ->v", "after release", "w2: attr root k ->v"}));
}

TEST_F(delivery, callback_that_throws_leaves_later_events_queued_for_the_next_change) {
    auto w1 = watch("w1");
    auto w2 = watch("w2");
    bool thrown = false;
    w1->hook = [&](std::string const& what) {
        if (thrown || what != "attr root k ->v") return;
        thrown = true;
        t.element("n", t.root);
        throw std::runtime_error("callback failed");
    };
    // The exception leaves through set_attribute with the value already changed. w2 loses the
    // attribute event, since the rest of that delivery is given up.
    EXPECT_THROW(t.root->set_attribute("k", "v"), std::runtime_error);
    EXPECT_EQ(t.root->get_attribute("k"), "v");
    EXPECT_EQ(log, lines{"w1: attr root k ->v"});
    // The insertion of n is the one event left. A waiting event does not make the service busy.
    EXPECT_EQ(service.queued_event_count(), 1u);
    EXPECT_TRUE(service.idle());

    log.clear();
    // The next change delivers the leftover insertion first and then itself, so the order of
    // changes is kept.
    t.root->set_attribute("k", "w");
    EXPECT_EQ(log, (lines{"w1: inserted root n", "w2: inserted root n", "w1: attr root k v->w",
                          "w2: attr root k v->w"}));
    EXPECT_EQ(service.queued_event_count(), 0u);
}

// Between a change and its delivery the effective answers describe the tree as the events have
// told it so far: p still counts as a child of g until its removal is delivered.
TEST_F(delivery, effective_parent_while_a_removal_waits) {
    node g = t.element("g", t.root);
    node p = t.element("p", g);
    auto w1 = watch("w1");
    auto w2 = watch("w2");
    w1->hook = [&](std::string const& what) {
        if (what != "attr root k ->v") return;
        g->remove_child(p);
        log.push_back("waiting: parent " + nm(service.effective_parent(p)) + ", child " +
                      nm(service.effective_child(g, "p")));
    };
    // When w2 hears of the removal it already counts as done, so the answers are null during the
    // delivery and not only after it.
    w2->hook = [&](std::string const& what) {
        if (what == "removed g p")
            log.push_back("delivered: parent " + nm(service.effective_parent(p)) + ", child " +
                          nm(service.effective_child(g, "p")));
    };
    t.root->set_attribute("k", "v");
    EXPECT_EQ(log, (lines{"w1: attr root k ->v", "waiting: parent g, child p", "w2: attr root k ->v",
                          "w1: removed g p", "w2: removed g p", "delivered: parent null, child null"}));
}

TEST_F(delivery, effective_answers_while_a_move_and_a_rename_wait) {
    node from = t.element("from", t.root);
    node to = t.element("to", t.root);
    node m = t.element("m", from);
    node r = t.element("r", t.root);
    auto w = watch("w");
    lines seen;
    w->hook = [&](std::string const& what) {
        if (what != "attr root k ->v") return;
        to->insert_before(m, node::null);
        r->set_attribute("name", "renamed");
        // m still answers to its old parent while the move waits.
        seen.push_back(nm(service.effective_parent(m)));
        seen.push_back(nm(service.effective_child(from, "m")));
        // Old and new name both find r while the rename waits. nm prints the name the node has
        // now, so both lookups give "renamed".
        seen.push_back(nm(service.effective_child(t.root, "r")));
        seen.push_back(nm(service.effective_child(t.root, "renamed")));
    };
    t.root->set_attribute("k", "v");
    EXPECT_EQ(seen, (lines{"from", "m", "renamed", "renamed"}));
    EXPECT_EQ(nm(service.effective_parent(m)), "to");
    // Once the rename is delivered the old name finds nothing.
    EXPECT_EQ(service.effective_child(t.root, "r"), node());
}

// While the insertion of s waits, s has no effective parent: an
// on_disconnect registered then below s watches only up to s.
TEST_F(delivery, disconnect_registered_while_an_insertion_waits) {
    node g = t.element("g", t.root);
    // s is built apart from the tree, with inner below it, so only its own insertion is queued
    // later.
    node s = t.element("s");
    node inner = t.element("inner", s);
    auto w = watch("w");
    int fired = 0;
    rb::notifier h;
    w->hook = [&](std::string const& what) {
        if (what != "attr root k ->v") return;
        g->insert_before(s, node::null);
        // The two directions differ while the insertion waits: s has no parent yet, but g already
        // finds s by name.
        EXPECT_EQ(service.effective_parent(s), node());
        EXPECT_EQ(service.effective_child(g, "s"), s);
        h = rb::on_disconnect(inner, [&] { ++fired; });
    };
    t.root->set_attribute("k", "v");
    // The walk up from inner stopped at s, so g is not watched and renaming it does not fire.
    g->set_attribute("name", "g2");
    EXPECT_EQ(fired, 0);
    // The watched set is inner and s, so removing s fires.
    g->remove_child(s);
    EXPECT_EQ(fired, 1);
}

TEST_F(delivery, disposed_document_calls_no_watcher_and_warns_of_nothing) {
    node a = t.element("a", t.root);
    auto w = watch("w");
    int fired = 0;
    std::vector<rb::notifier> h;
    // One registration of each kind, so the disposal is checked against all of them.
    h.push_back(rb::on_disconnect(a, [&] { ++fired; }));
    h.push_back(rb::on_new_child(t.root, [&](node const&) { ++fired; }));
    h.push_back(rb::on_path_created("/later", t.doc, [&](node const&) { ++fired; }));
    h.push_back(rb::on_attribute_changed(a, "k", [&](std::string const&) { ++fired; }));
    h.push_back(rb::on_subtree_changed(t.root, [&] { ++fired; }));
    {
        capture_stream err(std::cerr);
        t.doc->dispose();
        EXPECT_EQ(err.text(), "");
    }
    EXPECT_EQ(fired, 0);
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(t.doc->get_component("document_event_service"), nullptr);

    // The document stays usable; the old watchers hear nothing of it.
    node root = t.doc->create_element("root");
    t.doc->insert_before(root, node::null);
    // "/later" now exists in the new tree and k changes on a, so the path and attribute watchers
    // would fire here if they still listened.
    t.element("later", root)->set_attribute("k", "v");
    a->set_attribute("k", "v");
    EXPECT_EQ(fired, 0);
    EXPECT_TRUE(log.empty());
    // Releasing the handles after the service is gone is harmless.
    h.clear();
    w.reset();
}

TEST_F(delivery, document_disposed_by_a_callback_ends_the_delivery) {
    auto w1 = watch("w1");
    auto w2 = watch("w2");
    // w2 is next in line when w1 disposes the document, and must not be called although the event
    // was made before that.
    w1->hook = [&](std::string const&) { t.doc->dispose(); };
    t.root->set_attribute("k", "v");
    EXPECT_EQ(log, lines{"w1: attr root k ->v"});
    EXPECT_EQ(t.doc->get_component("document_event_service"), nullptr);
}

TEST_F(delivery, replaced_component_stops_listening) {
    auto w = watch("w");
    // Puts an object of another type in the service's slot while w is still held.
    t.doc->set_component("document_event_service", std::make_shared<kerrow::body>());
    t.root->set_attribute("k", "v");
    EXPECT_TRUE(log.empty());
    // A new service is made on the next use; the old watcher is not in it.
    rb::document_event_service* fresh = rb::get_document_event_service(t.doc);
    auto w2 = std::make_shared<recorder>(log, "w2");
    w2->attach(*fresh);
    t.root->set_attribute("k", "w");
    // v was set while nobody listened, yet it is the old value reported here.
    EXPECT_EQ(log, lines{"w2: attr root k v->w"});
    w.reset();
    capture_stream err(std::cerr);
    t.doc->dispose();
    EXPECT_EQ(err.text(), "");
}

TEST_F(delivery, attach_needs_a_shared_owner) {
    // A recorder on the stack has no shared_ptr owner, so attach cannot obtain a shared or weak
    // pointer to it.
    recorder unowned(log, "unowned");
    EXPECT_THROW(unowned.attach(service), std::bad_weak_ptr);
}

TEST_F(delivery, service_outlives_its_watchers) {
    // The returned pointer is discarded at once, so the recorder is gone before the change is
    // made.
    watch("short-lived");
    t.root->set_attribute("k", "v");
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(rb::get_document_event_service(t.doc), &service);
}

} // namespace
