/*
 * Checks that a snapshot taken with create_snapshot() keeps its content while the live tree goes
 * on changing, and that the price is copying only what the snapshot shares. The tests build a
 * tree, take a snapshot, change the live nodes, then read both sides. Where cost matters they also
 * compare node_data::copies_made() before and after a step, so the order of snapshot, counter
 * reading and change is part of each test. Later groups cover handles and weak handles, the
 * teardown of trees whose content or nodes are still held, and parents with so many children that
 * their list is kept in chunks.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kerrow/core/body.hpp"
#include "kerrow/core/errors.hpp"
#include "tree_test_support.hpp"

namespace {

using namespace trevo_test;

// root with children c0..c4, each with grandchildren g0..g2.
struct wide_tree : tree {
    // Handles by position as built: grandkids[i][j] is the j-th child of kids[i]. They keep naming
    // the same nodes after moves, renames and removals, so a test can reach a node wherever it now
    // is.
    std::vector<node> kids;
    std::vector<std::vector<node>> grandkids;

    // Everything is set before a test takes its first snapshot, so building the tree adds nothing
    // to the copies a test counts. Only the grandchildren get a "v"; a child's "v" therefore reads
    // as "" until a test sets it.
    wide_tree() {
        for (int i = 0; i < 5; ++i) {
            node c = element("c", root);
            c->set_attribute("name", "c" + std::to_string(i));
            kids.push_back(c);
            grandkids.emplace_back();
            for (int j = 0; j < 3; ++j) {
                node g = element("g", c);
                g->set_attribute("name", "g" + std::to_string(j));
                g->set_attribute("v", "old");
                grandkids.back().push_back(g);
            }
        }
    }
};

// Reads from snapshot content rather than from a live node. An attribute that is not there reads
// as "", the same as through a live node.
std::string attribute_of(const_node_data_ptr const& data, std::string const& name) {
    return data->get_attribute_value(name);
}

TEST(snapshot, change_below_copies_the_path_and_shares_everything_else) {
    wide_tree t;
    const_node_data_ptr before = t.root->create_snapshot();
    // The counter is never reset here, so only differences between two readings mean anything.
    // This one comes after the snapshot, so that what follows is the cost of the change alone.
    std::uint64_t copies = node_data::copies_made();

    t.grandkids[2][1]->set_attribute("v", "new");
    // Three copies: g1, then c2 because it lists g1, then the root because it lists c2. The
    // document above the root is not part of the snapshot and needs no copy.
    EXPECT_EQ(node_data::copies_made() - copies, 3u) << "grandchild, child and root";
    EXPECT_EQ(attribute_of(before->get_children()[2]->get_children()[1], "v"), "old");
    EXPECT_EQ(t.grandkids[2][1]->get_attribute("v"), "new");

    const_node_data_ptr after = t.root->create_snapshot();
    // Pointers are compared here and below: unequal means the content was copied, equal means both
    // snapshots hold the very same object.
    EXPECT_NE(after, before);
    for (std::size_t i = 0; i < 5; ++i) {
        if (i == 2)
            EXPECT_NE(after->get_children()[i], before->get_children()[i]);
        else
            EXPECT_EQ(after->get_children()[i], before->get_children()[i]) << "untouched child " << i << " is shared";
    }
    // References into the two snapshots' own lists; they stay good because before and after are
    // held to the end of the test.
    auto const& old_g = before->get_children()[2]->get_children();
    auto const& new_g = after->get_children()[2]->get_children();
    // The copied c2 has a list of its own, but its entries for g0 and g2 still point at the old
    // content. Copying a parent does not copy its children.
    EXPECT_EQ(new_g[0], old_g[0]);
    EXPECT_NE(new_g[1], old_g[1]);
    EXPECT_EQ(new_g[2], old_g[2]);
}

TEST(snapshot, second_change_after_copy_happens_in_place) {
    wide_tree t;
    const_node_data_ptr snap = t.root->create_snapshot();
    t.grandkids[0][0]->set_attribute("v", "one");
    // Read after the first change, which has already paid for copies of g0, c0 and the root. From
    // here on the live tree owns that whole path, so the three changes below, one at each level,
    // must add nothing.
    std::uint64_t copies = node_data::copies_made();
    t.grandkids[0][0]->set_attribute("v", "two");
    t.kids[0]->set_attribute("w", "x");
    t.root->set_attribute("w", "x");
    EXPECT_EQ(node_data::copies_made(), copies);
    // The snapshot shows neither "one" nor "two": writing in place happens in the live copy, not
    // in what the snapshot holds.
    EXPECT_EQ(attribute_of(snap->get_children()[0]->get_children()[0], "v"), "old");
}

TEST(snapshot, snapshots_of_an_unchanged_subtree_are_one_object) {
    wide_tree t;
    // Both handles are alive while they are compared, so equal pointers cannot come from an
    // address freed and used again.
    EXPECT_EQ(t.kids[1]->create_snapshot(), t.kids[1]->create_snapshot());
    EXPECT_EQ(t.root->create_snapshot(), t.root->create_snapshot());
}

TEST(snapshot, without_snapshots_a_thousand_changes_copy_nothing) {
    wide_tree t;
    std::uint64_t copies = node_data::copies_made();
    // As 5 and 3 have no common factor, the indexes run through all 15 grandchildren: i = 7, for
    // one, changes g1 below c2. Each value differs from the last, so no change is a repeat of what
    // is there.
    for (int i = 0; i < 1000; ++i) t.grandkids[i % 5][i % 3]->set_attribute("v", std::to_string(i));
    // Insertions must be free as well: the list of c0 grows by 100 entries without its content
    // being copied.
    for (int i = 0; i < 100; ++i) t.element("more", t.kids[0]);
    EXPECT_EQ(node_data::copies_made(), copies);
}

TEST(snapshot, removed_child_stays_in_the_snapshot_and_later_changes_do_not_reach_it) {
    wide_tree t;
    const_node_data_ptr snap = t.root->create_snapshot();
    // This handle keeps c3 alive once the root lets go of it, so that it can still be changed
    // below.
    node removed = t.kids[3];
    t.root->remove_child(removed);
    // The removed node still shares its content with the snapshot although no live parent leads to
    // it any more. Both this change and the one to its grandchild must copy first.
    removed->set_attribute("v", "changed");
    t.grandkids[3][0]->set_attribute("v", "changed");
    // An ASSERT, because the lines after it index entry 3 and would read past a shorter list.
    ASSERT_EQ(snap->get_children().size(), 5u);
    EXPECT_EQ(snap->get_children()[3]->get_entry_name(), "c3");
    // c3 had no "v" when the snapshot was taken, so "" shows that "changed" did not arrive there.
    EXPECT_EQ(attribute_of(snap->get_children()[3], "v"), "");
    EXPECT_EQ(attribute_of(snap->get_children()[3]->get_children()[0], "v"), "old");
    EXPECT_EQ(t.root->create_snapshot()->get_children().size(), 4u);
}

TEST(snapshot, moves_renames_and_text_changes_never_reach_a_snapshot) {
    wide_tree t;
    // Added before the snapshot, after g0 to g2, which makes it the last child of c4 in the
    // snapshot; the check through back() relies on that.
    node txt = t.text("hello", t.kids[4]);
    const_node_data_ptr snap = t.root->create_snapshot();
    t.root->insert_before(t.kids[4], t.kids[0]);   // move to the front
    t.kids[1]->set_attribute("name", "renamed");
    txt->value("bye");
    // A null reference node means insertion at the end. This takes g0 away from c0 and gives it to
    // c2, so two lists change: c0 has two children left in the live tree and must still have three
    // in the snapshot.
    t.kids[2]->insert_before(t.grandkids[0][0], node::null);
    std::vector<std::string> names;
    for (auto const& c : snap->get_children()) names.push_back(c->get_entry_name());
    EXPECT_EQ(names, (std::vector<std::string>{"c0", "c1", "c2", "c3", "c4"}));
    EXPECT_EQ(snap->get_children()[4]->get_children().back()->get_value(), "hello");
    EXPECT_EQ(snap->get_children()[0]->get_children().size(), 3u);
    // Moving c4 before c0 gives c4, c0, c1, c2, c3, and c1 is then listed under its new name,
    // since entry names follow the "name" attribute.
    EXPECT_EQ(child_names(t.root), (std::vector<std::string>{"c4", "c0", "renamed", "c2", "c3"}));
}

TEST(snapshot, subtree_snapshot_and_live_invariants) {
    wide_tree t;
    // Only c1 and what is below it are shared now; the root and the other children still belong to
    // the live tree alone.
    const_node_data_ptr child_snap = t.kids[1]->create_snapshot();
    std::uint64_t copies = node_data::copies_made();
    t.root->set_attribute("x", "1"); // above the snapshot: in place
    EXPECT_EQ(node_data::copies_made(), copies);
    t.grandkids[1][2]->set_attribute("v", "new"); // below it: grandchild and child
    // Two and not three: the root has to point at the new content of c1, but as no snapshot holds
    // the root it is updated in place.
    EXPECT_EQ(node_data::copies_made() - copies, 2u);
    EXPECT_EQ(attribute_of(child_snap->get_children()[2], "v"), "old");
    // The live parent lists the live children's current contents.
    const_node_data_ptr live = t.root->create_snapshot();
    for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(live->get_children()[i]->get_entry_name(), "c" + std::to_string(i));
    EXPECT_EQ(attribute_of(live->get_children()[1]->get_children()[2], "v"), "new");
    // Content that a live node uses now leads back to that node through owner(), even when reached
    // through a snapshot.
    EXPECT_EQ(live->get_children()[1]->owner(), t.kids[1].get());
}

TEST(snapshot, empty_value_removes_an_attribute) {
    tree t;
    t.root->set_attribute("a", "1");
    t.root->set_attribute("a", "");
    EXPECT_EQ(t.root->get_attribute("a"), "");
    // get_attribute() answers "" for an absent attribute and would for an empty one too, so the
    // ranges are checked as well: no entry may be left behind, neither in the live node nor in its
    // snapshot.
    EXPECT_TRUE(t.root->plain_attribute_range().empty());
    EXPECT_EQ(t.root->create_snapshot()->attribute_range().count("a"), 0u);
}

TEST(snapshot, text_content_refuses_element_operations) {
    tree t;
    node txt = t.text("x", t.root);
    const_node_data_ptr snap = txt->create_snapshot();
    EXPECT_FALSE(snap->can_have_children());
    EXPECT_EQ(snap->get_value(), "x");
    // A call that must throw, with the exact message expected of it.
    struct refusal {
        std::function<void()> call;
        char const* text;
    };
    // The lambdas capture by reference and run only in the loop below, while snap and txt are
    // still in scope. The last one asks the live node, the others its snapshot.
    std::vector<refusal> refusals{
        {[&] { (void)snap->get_tag_name(); }, "can't get tag name on node that is not an element"},
        {[&] { (void)snap->get_children(); }, "can't get_children on node that cannot have children"},
        {[&] { (void)snap->find_next_child_owner(nullptr); },
         "can't find next child owner on node that cannot have children"},
        {[&] { (void)snap->find_previous_child_owner(nullptr); },
         "can't find previous child owner on node that cannot have children"},
        {[&] { (void)txt->children(); }, "can't get child owners on node that cannot have children"},
    };
    // A call that returns instead of throwing reaches ADD_FAILURE, which names the message that
    // did not come. The loop then goes on, so one run reports every refusal that fails.
    for (auto const& r : refusals) {
        try {
            r.call();
            ADD_FAILURE() << "expected: " << r.text;
        } catch (std::logic_error const& e) {
            EXPECT_STREQ(e.what(), r.text);
        }
    }
    // Not every element question is refused: attributes and the child count answer with "none", so
    // generic code may ask them of a text.
    EXPECT_TRUE(snap->attribute_range().empty());
    EXPECT_EQ(snap->child_count(), 0u);
}

TEST(snapshot, outlives_the_live_nodes) {
    const_node_data_ptr snap;
    {
        tree t;
        t.element("a", t.root)->set_attribute("k", "v");
        // Taken from the document itself, one level above the root, so the root is child 0 of the
        // snapshot. The tree and its handles go at the end of this block, leaving the snapshot as
        // the only holder.
        snap = t.doc.as_node()->create_snapshot();
    }
    ASSERT_EQ(snap->get_children().size(), 1u);
    auto const& root = snap->get_children()[0];
    EXPECT_EQ(root->get_tag_name(), "root");
    EXPECT_EQ(root->get_children()[0]->get_attribute_value("k"), "v");
    EXPECT_EQ(root->owner(), nullptr) << "no live owner once the node is gone";
}

TEST(handles, equality_null_conversion_and_identity) {
    tree t;
    node a = t.element("a", t.root);
    node same = t.root->first_child();
    EXPECT_EQ(a, same);
    EXPECT_NE(a, t.root);
    EXPECT_FALSE(node::null);
    EXPECT_EQ(node(), node::null);
    const_node c = a;
    EXPECT_EQ(c.get(), a.get());
    // The count block belongs to the node and not to the handle: two handles got in different ways
    // must share it, or they would count separately.
    EXPECT_EQ(a->get_count_block(), same->get_count_block());
    EXPECT_NE(a->get_count_block(), t.root->get_count_block());
    EXPECT_EQ(std::hash<node>()(a), std::hash<node>()(same));
    // Compared as a difference, since the variables a and same already hold the node and other
    // holders may add to the count.
    int strong = a->use_count();
    { node copy = a; EXPECT_EQ(a->use_count(), strong + 1); }
    EXPECT_EQ(a->use_count(), strong);
}

TEST(handles, weak_node_locks_while_alive_and_fails_after) {
    tree t;
    weak_node weak;
    {
        // Never inserted anywhere, so e is its only holder and the end of the block frees it.
        node e = t.doc->create_element("gone");
        weak = weak_node(e);
        EXPECT_EQ(weak.lock(), e);
    }
    EXPECT_TRUE(weak.expired());
    // The two ways to ask for a node that is gone: try_lock() gives null, lock() throws.
    EXPECT_EQ(weak.try_lock(), node::null);
    try {
        (void)weak.lock();
        FAIL();
    } catch (kerrow::bad_weak_intrusive_ptr const& e) {
        EXPECT_STREQ(e.what(), "kerrow::bad_weak_intrusive_ptr");
    }
    // A weak handle that never named a node is not the same as one whose node died: its lock()
    // gives null and does not throw.
    EXPECT_EQ(weak_node().lock(), node::null);
    EXPECT_EQ(weak_node(node::null).lock(), node::null);
}

TEST(handles, detached_children_survive_their_parent) {
    node kept;
    {
        tree t;
        // Made without a parent, so only this handle holds it and it dies with the block, while
        // kept lives outside.
        node parent = t.element("p");
        kept = t.element("k", parent);
        EXPECT_EQ(kept->parent(), parent.get());
    }
    EXPECT_EQ(kept->parent(), nullptr);
    EXPECT_EQ(kept->name(), "k");
    // The element still holds its document; release it explicitly.
    document doc = kept->get_document();
    kept.reset();
    doc->dispose();
}

// Freeing a detached tree (held by nothing but its handle): what snapshots
// and kept handles hold stays whole, and the nodes die children first, in
// document order, their weak handles expiring with them.
struct death_note : kerrow::body {
    // The parameters hide the members of the same names: &log is the address of the caller's
    // vector, not of the member. That vector has to outlive every note, since the destructor
    // writes to it.
    death_note(std::vector<std::string>& log, std::string name) : log(&log), name(std::move(name)) {}
    ~death_note() override { log->push_back(name); }
    std::vector<std::string>* log;
    std::string name;
};

TEST(teardown, freeing_a_tree_keeps_snapshots_and_kept_nodes_and_frees_children_first) {
    scoped_document scope;
    document doc = scope.document();
    // Declared before the node handles below, so it is destroyed after them and a note that dies
    // late still finds its log.
    std::vector<std::string> deaths;
    std::vector<std::pair<std::string, weak_node>> weak;
    auto make = [&](std::string const& name, node const& parent) {
        node e = doc->create_element("e");
        // The entry name is what follows the last slash: "c2/g1" gives "g1". For "root" rfind
        // returns npos, and npos + 1 wraps to 0, so the whole name is taken. The full path goes
        // into "v".
        e->set_attribute("name", name.substr(name.rfind('/') + 1));
        e->set_attribute("v", name);
        // The component is the note's only owner, so the note dies when the node lets go of its
        // components; that is how the order of deaths is seen.
        e->set_component("note", std::make_shared<death_note>(deaths, name));
        if (parent) parent->insert_before(e, node::null);
        // Weak, so that watching a node does not keep it alive. The local handles child and g go
        // at the end of each round too, which leaves root and kept as the only strong ones.
        weak.emplace_back(name, weak_node(e));
        return e;
    };
    node root = make("root", node());
    const_node_data_ptr c1_snapshot;
    node kept;
    // Twelve children (the parent indexes them by name) of three and of one.
    for (int i = 0; i < 12; ++i) {
        std::string const c = "c" + std::to_string(i);
        node child = make(c, root);
        for (int j = 0; j < (i % 2 ? 1 : 3); ++j) {
            node g = make(c + "/g" + std::to_string(j), child);
            node text = doc->create_text_node("text of " + c + "/g" + std::to_string(j) + ", long enough for the heap");
            g->insert_before(text, node::null);
            if (i == 2 && j == 1) kept = g;
        }
        // Taken once the grandchild and its text are in, so the snapshot holds three levels: c1,
        // g0 and the text.
        if (i == 1) c1_snapshot = child->create_snapshot();
    }
    // Each parent after its children, siblings in order: c0/g0, c0/g1, c0/g2, c0, c1/g0, c1,
    // c2/g0, c2/g2, c2 and so on. c2/g1 is left out because kept still holds it.
    std::vector<std::string> expected;
    for (int i = 0; i < 12; ++i) {
        std::string const c = "c" + std::to_string(i);
        for (int j = 0; j < (i % 2 ? 1 : 3); ++j)
            if (!(i == 2 && j == 1)) expected.push_back(c + "/g" + std::to_string(j));
        expected.push_back(c);
    }
    expected.push_back("root");

    root.reset();
    // c1 and c1/g0 are in the log although c1_snapshot is still held: a snapshot keeps content,
    // not nodes or their components.
    EXPECT_EQ(deaths, expected);
    for (auto const& [name, w] : weak) EXPECT_EQ(w.expired(), name != "c2/g1") << name;

    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->parent(), nullptr);
    EXPECT_EQ(kept->get_entry_name(), "g1");
    EXPECT_EQ(kept->get_attribute("v"), "c2/g1");
    // Keeping a node keeps what is below it: the text had no handle of its own and is still there.
    ASSERT_EQ(kept->number_of_children(), 1u);
    EXPECT_EQ(kept->first_child()->value(), "text of c2/g1, long enough for the heap");

    ASSERT_EQ(c1_snapshot->child_count(), 1u);
    auto const& g0 = c1_snapshot->get_children()[0];
    EXPECT_EQ(g0->get_attribute_value("v"), "c1/g0");
    ASSERT_EQ(g0->child_count(), 1u);
    EXPECT_EQ(g0->get_children()[0]->get_value(), "text of c1/g0, long enough for the heap");
    EXPECT_EQ(g0->owner(), nullptr);
    kept.reset();
    // Dropping the last handle frees g1 at once, so its note is now the newest entry.
    EXPECT_EQ(deaths.back(), "c2/g1");
}

TEST(teardown, snapshot_of_the_top_keeps_the_whole_content) {
    const_node_data_ptr snapshot;
    {
        tree t;
        node a = t.element("a", t.root);
        // Texts too long for the space inside a typical std::string, so each value is an
        // allocation that a wrong teardown would free under the snapshot.
        for (int i = 0; i < 20; ++i) t.text("t" + std::to_string(i) + " with more than fifteen bytes", a);
        snapshot = t.root->create_snapshot();
        // The same with a tree outside the document: reset() frees it at once, while its document
        // and the rest of the tree live on.
        node detached = t.element("d");
        t.element("x", detached)->set_attribute("k", "v");
        const_node_data_ptr detached_snapshot = detached->create_snapshot();
        detached.reset();
        ASSERT_EQ(detached_snapshot->child_count(), 1u);
        EXPECT_EQ(detached_snapshot->get_children()[0]->get_attribute_value("k"), "v");
    }
    ASSERT_EQ(snapshot->child_count(), 1u);
    auto const& a = snapshot->get_children()[0];
    ASSERT_EQ(a->child_count(), 20u);
    for (std::size_t i = 0; i < 20; ++i)
        EXPECT_EQ(a->get_children()[i]->get_value(), "t" + std::to_string(i) + " with more than fifteen bytes");
}

TEST(teardown, a_child_outliving_its_snapshotted_parent_leaves_the_snapshot_unchanged) {
    scoped_document scope;
    document doc = scope.document();
    node parent = doc->create_element("p");
    node child = doc->create_element("c");
    parent->insert_before(child, node::null);
    child->set_attribute("v", "old");
    node grandchild = doc->create_text_node("old text");
    child->insert_before(grandchild, node::null);
    const_node_data_ptr snapshot = parent->create_snapshot();
    // The only handle to a node that was never inserted, so the parent is freed here and not
    // merely let go of.
    parent.reset(); // the child survives, detached
    ASSERT_EQ(child->parent(), nullptr);
    // The child and the snapshot still share content, though the parent through which it was
    // snapshotted is gone. The sharing must have outlived the parent, or this write would show in
    // the snapshot.
    child->set_attribute("v", "new");
    grandchild->value("new text");
    auto const& c = snapshot->get_children()[0];
    EXPECT_EQ(c->get_attribute_value("v"), "old");
    EXPECT_EQ(c->get_children()[0]->get_value(), "old text");
    EXPECT_EQ(child->get_attribute("v"), "new");
    EXPECT_EQ(child->first_child()->value(), "new text");
}

// ---------------------------------------------------------------------------
// A parent of more children than a flat list holds: its list is kept in
// chunks, and a snapshot shares them.

// root with one element of `count` children c0, c1, ..., each with v="old"
// and a text "t<i>".
struct long_tree : tree {
    node big;
    // A second set of handles: a child stays alive through its entry here even when big is gone,
    // until the entry is dropped.
    std::vector<node> kids;

    explicit long_tree(std::size_t count) {
        big = element("big", root);
        for (std::size_t i = 0; i < count; ++i) {
            node c = element("c", big);
            c->set_attribute("name", "c" + std::to_string(i));
            c->set_attribute("v", "old");
            text("t" + std::to_string(i), c);
            kids.push_back(c);
        }
    }
};

constexpr std::size_t chunk = child_data_list::chunk_size;
// Over the flat limit by two chunks and five more, so the list is a chunked one whatever the two
// constants are.
std::size_t const long_count = child_data_list::flat_limit + 2 * chunk + 5;

// Every child of the snapshot's big element as it was built.
void expect_as_built(const_node_data_ptr const& snap, std::size_t count) {
    auto const& big = snap->get_children()[0];
    ASSERT_EQ(big->child_count(), count);
    for (std::size_t i = 0; i < count; ++i) {
        auto const& c = big->get_children()[i];
        ASSERT_EQ(c->get_entry_name(), "c" + std::to_string(i));
        ASSERT_EQ(attribute_of(c, "v"), "old") << i;
        ASSERT_EQ(c->get_children()[0]->get_value(), "t" + std::to_string(i)) << i;
    }
}

TEST(wide_snapshot, changes_in_every_chunk_position_never_reach_the_snapshot) {
    // The first child, the places around the first chunk boundary, the middle and the last child.
    for (std::size_t at : {std::size_t{0}, chunk - 1, chunk, chunk + 1, long_count / 2, long_count - 1}) {
        SCOPED_TRACE(testing::Message() << "child " << at);
        // A new tree for each position, so that nothing copied in an earlier round hides a fault
        // in this one.
        long_tree t(long_count);
        const_node_data_ptr const snap = t.root->create_snapshot();
        t.kids[at]->set_attribute("v", "new");
        t.kids[at]->first_child()->value("changed");
        // A child of the same chunk and one of another, changed later.
        std::size_t const near = (at ^ 1) < long_count ? at ^ 1 : at - 1;
        // Flipping the lowest bit picks the other one of a pair: 0 and 1, 6 and 7. Where that
        // would lie past the end, the child before is taken.
        t.kids[near]->set_attribute("v", "again");
        // One chunk further on, wrapping round: from the last child this comes to chunk - 1.
        t.kids[(at + chunk) % long_count]->set_attribute("v", "again");
        expect_as_built(snap, long_count);
        EXPECT_EQ(t.kids[at]->get_attribute("v"), "new");
        EXPECT_EQ(t.kids[at]->first_child()->value(), "changed");
        EXPECT_EQ(t.kids[near]->get_attribute("v"), "again");
    }
}

TEST(wide_snapshot, the_first_change_marks_one_chunk_of_children_not_a_whole_list) {
    long_tree t(long_count);
    const_node_data_ptr const snap = t.root->create_snapshot();
    t.kids[chunk + 3]->set_attribute("v", "new");
    std::size_t marked = 0;
    // Counts the children that say themselves that they are shared. Marking every child on the
    // first change would make it as dear as the list is long.
    for (auto const& c : snap->get_children()[0]->get_children()) marked += !c->is_writable();
    // The chunk that was copied marks its children as shared; the other
    // chunks say it for theirs.
    EXPECT_LE(marked, chunk);
    std::uint64_t const copies = node_data::copies_made();
    // Children 0, 97, 194 and so on, spread over the list so that different chunks have to be
    // copied.
    for (std::size_t i = 0; i < long_count; i += 97) t.kids[i]->set_attribute("v", "later");
    std::size_t changed = 0;
    for (std::size_t i = 0; i < long_count; i += 97) changed += 1;
    // Each later change copies the child alone: its parent's copy is the
    // live tree's own.
    EXPECT_LE(node_data::copies_made() - copies, changed);
    expect_as_built(snap, long_count);
}

TEST(wide_snapshot, insertions_and_removals_at_chunk_boundaries_keep_order_and_places) {
    long_tree t(long_count);
    const_node_data_ptr const snap = t.root->create_snapshot();
    // A plain vector as the model: each edit of the live list is repeated on it, and the two are
    // compared at the end.
    std::vector<std::string> expected;
    for (std::size_t i = 0; i < long_count; ++i) expected.push_back("c" + std::to_string(i));
    // Removals and insertions at both sides of boundaries, at the ends, and
    // moves across chunks.
    // (the last: the one before the last child, four being gone by then)
    for (std::size_t at : {chunk, chunk - 1, 2 * chunk + 1, std::size_t{0}, long_count - 6}) {
        // The model says which name is at this place now, and the child is looked up by that name.
        // The handle keeps the node alive after its removal.
        node gone(t.big->child(expected[at]));
        t.big->remove_child(gone);
        expected.erase(expected.begin() + static_cast<std::ptrdiff_t>(at));
        // A removed child is its own: changing it leaves the snapshot alone.
        gone->set_attribute("v", "gone");
    }
    for (std::size_t at : {chunk, 2 * chunk - 1, std::size_t{0}, std::size_t{3 * chunk}}) {
        node n = t.doc->create_element("n");
        n->set_attribute("name", "n" + std::to_string(at));
        // The new node goes before the one now at this place, and so takes the index itself, just
        // as vector::insert does in the model.
        node before(t.big->child(expected[at]));
        t.big->insert_before(n, before);
        expected.insert(expected.begin() + static_cast<std::ptrdiff_t>(at), n->get_entry_name());
    }
    node moved(t.big->child(expected[5]));
    t.big->insert_before(moved, node(t.big->child(expected[expected.size() - 3])));
    // Copied first, as erase() shifts the entries. With ten entries 0 to 9, entry 5 goes before 7;
    // once it is erased, end() - 3 points at 7, so the model gets the same order.
    std::string const name = expected[5];
    expected.erase(expected.begin() + 5);
    expected.insert(expected.end() - 3, name);
    EXPECT_EQ(child_names(t.big), expected);
    // Positional steps from any child, after the edits.
    for (std::size_t i : {std::size_t{1}, chunk - 1, chunk, expected.size() - 2}) {
        node c(t.big->child(expected[i]));
        EXPECT_EQ(c->next_sibling()->get_entry_name(), expected[i + 1]);
        EXPECT_EQ(c->previous_sibling()->get_entry_name(), expected[i - 1]);
    }
    // The live list read back through a fresh snapshot is the same order.
    std::vector<std::string> live;
    for (auto const& c : t.big->create_snapshot()->get_children()) live.push_back(c->get_entry_name());
    EXPECT_EQ(live, expected);
    expect_as_built(snap, long_count);
}

TEST(wide_snapshot, a_child_outliving_its_parent_leaves_a_shared_chunk_unchanged) {
    long_tree t(long_count);
    const_node_data_ptr const snap = t.root->create_snapshot();
    // The big element's content becomes the live tree's own (copied), its
    // other chunks still shared with the snapshot.
    t.kids[0]->set_attribute("v", "first");
    // In another chunk than child 0, so the change above has not copied its content.
    node survivor = t.kids[chunk + 1];
    node grandchild(survivor->first_child());
    t.root->remove_child(t.big);
    // Drops the handles to all the children; without this each of them would outlive big, not the
    // survivor alone.
    t.kids.clear();
    t.big.reset(); // torn down, the survivor detached from it
    ASSERT_EQ(survivor->parent(), nullptr);
    survivor->set_attribute("v", "new");
    grandchild->value("new text");
    expect_as_built(snap, long_count);
    EXPECT_EQ(survivor->get_attribute("v"), "new");
    EXPECT_EQ(survivor->first_child()->value(), "new text");
}

} // namespace
