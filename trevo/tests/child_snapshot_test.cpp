// A parent's children as of one instant, each found again after the tree
// changed: unchanged children through their contents, changed ones through
// the journal of either scope.

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "tree_test_support.hpp"
#include "trevo/treeutil/child_snapshot.hpp"

namespace {

using namespace trevo_test;
namespace tu = tollary::trevo::treeutil;

// Each row runs four times, for both journals and with contents touched or not. The snapshot is
// taken before anything changes, and afterwards find must give back the very node of each place,
// wherever it is now. live must give that node only while it is still a child of p, and null for
// the places in the set the row returns. A row that moves c away returns {2}: find(2) is still c,
// live(2) is null.
TEST(child_snapshot, each_child_of_the_instant_is_found_once_whatever_changed) {
    // p holds a b c d e and a text; q is another parent. `change` answers
    // the children (by their place then) that are no longer p's.
    using change_of =
        std::function<std::set<std::size_t>(tree & t, node const& p, node const& q, std::vector<node> const& k)>;
    // Held outside the rows, because a tree held only inside a change would lose its root when the
    // lambda returns, before the test looks for the moved children.
    node loose; // a tree of its own
    struct row {
        char const* what;
        change_of change;
    } const rows[] = {
        {"nothing", [](tree&, node const&, node const&, auto const&) { return std::set<std::size_t>{}; }},
        {"reordered",
         [](tree&, node const& p, node const&, auto const& k) {
             // From a b c d e and the text, this gives e a b c d and the text. The null reference
             // of the next call then appends a, behind the text. No child keeps its neighbours,
             // yet all are still p's.
             p->insert_before(k[4], k[0]);
             p->insert_before(k[0], node());
             return std::set<std::size_t>{};
         }},
        {"renamed",
         [](tree&, node const&, node const&, auto const& k) {
             // No child answers to "c" any more, so looking up the old name in p cannot find this
             // one.
             k[2]->set_attribute("name", "z");
             return std::set<std::size_t>{};
         }},
        {"names swapped",
         [](tree&, node const&, node const&, auto const& k) {
             // Goes through "tmp" so that two siblings never bear the same name at once. In the
             // end place 2 is named d and place 3 is named c, so a search by the old names would
             // find two children, each the wrong one.
             k[2]->set_attribute("name", "tmp");
             k[3]->set_attribute("name", "c");
             k[2]->set_attribute("name", "d");
             return std::set<std::size_t>{};
         }},
        {"a child renamed takes the name of one removed",
         [](tree&, node const& p, node const&, auto const& k) {
             // The removal comes first to free the name. Afterwards p's child named c is the one
             // from place 3, and find(2) must still answer the removed node.
             p->remove_child(k[2]);
             k[3]->set_attribute("name", "c");
             return std::set<std::size_t>{2};
         }},
        {"removed, a newcomer takes its name",
         [](tree& t, node const& p, node const&, auto const& k) {
             p->remove_child(k[2]);
             node const n = t.element("x", node());
             n->set_attribute("name", "c");
             // Put before d, where c stood, the newcomer has both the place and the name of the
             // removed child. Only the identity of the node tells them apart.
             p->insert_before(n, k[3]);
             return std::set<std::size_t>{2};
         }},
        {"replaced",
         [](tree& t, node const& p, node const&, auto const& k) {
             node const n = t.element("x", node());
             n->set_attribute("name", "c");
             // Ends in the same state as the row before, but through the one call replace_child
             // instead of a removal and an insertion.
             p->replace_child(k[2], n);
             return std::set<std::size_t>{2};
         }},
        {"moved out and renamed there",
         [](tree&, node const&, node const& q, auto const& k) {
             // Inserting a node that has a parent moves it. The rename comes after c has left p,
             // so it never bore the name w as a child of p.
             q->insert_before(k[2], node());
             k[2]->set_attribute("name", "w");
             return std::set<std::size_t>{2};
         }},
        {"moved out, a child of the other parent comes in its name",
         [](tree&, node const& p, node const& q, auto const& k) {
             q->insert_before(k[2], node());
             // Unlike the newcomers made in the rows above, this one existed before the snapshot
             // was taken, as a child of q.
             node const other = node(q->child("qc"));
             other->set_attribute("name", "c");
             p->insert_before(other, k[3]);
             return std::set<std::size_t>{2};
         }},
        {"moved to another tree and renamed on the way",
         [&loose](tree& t, node const&, node const&, auto const& k) {
             loose = t.element("loose", node());
             // The name c is taken in the other tree before k[2] arrives. That clash is what
             // renames it on the way: no line of this row sets its name.
             t.element("x", loose)->set_attribute("name", "c");
             loose->insert_before(k[2], node());
             return std::set<std::size_t>{2};
         }},
        {"moved behind the first, then it and the one it passed moved to another tree and renamed there",
         [&loose](tree& t, node const& p, node const&, auto const& k) {
             // The order becomes a c b d e, so c now stands at place 1 and b at place 2. The set
             // returned below still counts by the places of the instant, b as 1 and c as 2.
             p->insert_before(k[2], k[1]);
             loose = t.element("loose", node());
             for (char const* taken : {"b", "c"}) t.element("x", loose)->set_attribute("name", taken);
             loose->insert_before(k[1], node());
             loose->insert_before(k[2], node());
             return std::set<std::size_t>{1, 2};
         }},
        {"moved out and back",
         [](tree&, node const& p, node const& q, auto const& k) {
             // c leaves p and comes back before d, its old place. The set is empty because live
             // asks whether the node is a child of p now, not whether it stayed one throughout.
             q->insert_before(k[2], node());
             p->insert_before(k[2], k[3]);
             return std::set<std::size_t>{};
         }},
    };
    for (row const& r : rows) {
        for (bool const whole_document : {false, true}) {
            for (bool const contents_changed : {false, true}) {
                SCOPED_TRACE(std::string(r.what) +
                             (whole_document ? ", journal of the document" : ", journal of the children") +
                             (contents_changed ? ", every content changed" : ""));
                tree t;
                node const p = t.element("p", t.root);
                node const q = t.element("q", t.root);
                node const qc = t.element("qc", q);
                qc->set_attribute("name", "qc");
                // These strong handles keep removed children alive, so that find has a node to
                // give back. Without them a removed child would be gone, which is the case of the
                // next test.
                std::vector<node> kids;
                for (char const* name : {"a", "b", "c", "d", "e"}) {
                    kids.push_back(t.element("x", p));
                    kids.back()->set_attribute("name", name);
                }
                // The text is the sixth child, at index 5: it counts in size but is not an
                // element.
                t.text("words", p);
                // Made before any change, since its journal can only tell of what happens while it
                // listens. The short form, given p alone, brings the journal of the children; the
                // long form takes the contents and the journal separately.
                std::unique_ptr<tu::child_snapshot> const then =
                    whole_document ? std::make_unique<tu::child_snapshot>(p, p->create_snapshot(),
                                                                          tu::child_journal::of_document(t.doc))
                                   : std::make_unique<tu::child_snapshot>(p);
                // A content unchanged is found through its owner: changed,
                // each is found through the journal.
                if (contents_changed)
                    for (node const& k : kids) k->set_attribute("touched", "1");
                std::set<std::size_t> const left = r.change(t, p, q, kids);
                // Still six, even in rows that add or remove children: the size is that of the
                // instant.
                ASSERT_EQ(then->size(), kids.size() + 1);
                EXPECT_FALSE(then->is_element(kids.size()));
                for (std::size_t i = 0; i < kids.size(); ++i) {
                    SCOPED_TRACE(i);
                    EXPECT_TRUE(then->is_element(i));
                    EXPECT_EQ(nm(then->find(i)), nm(kids[i]));
                    EXPECT_EQ(then->find(i), kids[i]);
                    EXPECT_EQ(then->live(i), left.count(i) ? node() : kids[i]);
                }
            }
        }
    }
}

// A child gone for good is not found, and the journal keeps no subtree
// alive: what it remembers of a child removed is weak.
TEST(child_snapshot, a_child_gone_is_not_found) {
    for (bool const changed : {false, true}) {
        SCOPED_TRACE(changed ? "changed first" : "unchanged");
        tree t;
        node const p = t.element("p", t.root);
        weak_node gone;
        {
            // The strong handle ends with this block, so from here on only the tree owns the
            // child.
            node const c = t.element("x", p);
            c->set_attribute("name", "c");
            gone = c;
        }
        tu::child_snapshot const then(p);
        {
            // Locked only for this block. Once it ends, a strong reference kept by the snapshot or
            // its journal would be the only thing left to keep the child alive, and expired()
            // below would show it.
            node const c = gone.lock();
            if (changed) c->set_attribute("touched", "1");
            p->remove_child(c);
        }
        EXPECT_TRUE(gone.expired());
        EXPECT_EQ(then.find(0), node());
        EXPECT_EQ(then.live(0), node());
    }
}

// The nodes that were the children and their first children then, found
// again as weak handles that still tell a node once it is gone: through a
// journal that hears the children's children (two levels, the document).
TEST(child_snapshot, the_children_and_their_first_children_of_the_instant_are_told_also_once_gone) {
    // p holds a b c d, each with the children f and g; q is another
    // parent. `change` may let go of the nodes: the test keeps weak handles.
    using change_of = std::function<void(tree & t, node const& p, node const& q, std::vector<node>& k)>;
    // Returns a strong handle. As a temporary it ends with the statement that uses it, so a first
    // child removed that way is gone at once.
    auto first = [](node const& n) { return node(n->first_child()); };
    struct row {
        char const* what;
        change_of change;
    } const rows[] = {
        {"nothing", [](tree&, node const&, node const&, auto&) {}},
        {"a first child renamed", [&](tree&, node const&, node const&, auto& k) { first(k[1])->set_attribute("name", "z"); }},
        {"a first child changed", [&](tree&, node const&, node const&, auto& k) { first(k[1])->set_attribute("y", "1"); }},
        {"a first child removed and gone", [&](tree&, node const&, node const&, auto& k) { k[1]->remove_child(first(k[1])); }},
        {"a first child replaced",
         [&](tree& t, node const&, node const&, auto& k) {
             node const n = t.element("x", node());
             n->set_attribute("name", "f");
             // The new first child bears the old one's name f, while the old one is gone, so an
             // answer by name or by position would be the wrong node.
             k[1]->replace_child(first(k[1]), n);
         }},
        {"a child put in front of the first",
         [&](tree& t, node const&, node const&, auto& k) {
             node const n = t.element("x", node());
             k[2]->insert_before(n, first(k[2]));
         }},
        {"a first child moved to another child",
         [&](tree&, node const&, node const&, auto& k) { k[3]->insert_before(first(k[2]), node()); }},
        {"a child moved out, its first child renamed there",
         [&](tree&, node const&, node const& q, auto& k) {
             q->insert_before(k[2], node());
             first(k[2])->set_attribute("name", "z");
         }},
        {"a child moved to another tree, renamed there, and gone with it",
         [&](tree& t, node const&, node const&, auto& k) {
             {
                 // The handle to the other tree ends with this block, and k[2].reset() then drops
                 // the last handle to the child. Its name c is already taken there, which is what
                 // renames it.
                 node const loose = t.element("loose", node());
                 t.element("x", loose)->set_attribute("name", "c");
                 loose->insert_before(k[2], node());
             }
             k[2].reset();
         }},
        {"a child removed with its children and gone",
         [&](tree&, node const& p, node const&, auto& k) {
             // Both steps are needed for the child to be gone: the removal drops the tree's hold,
             // the reset the one of the test.
             p->remove_child(k[3]);
             k[3].reset();
         }},
        {"a child renamed, then removed with its changed children and gone",
         [&](tree&, node const& p, node const&, auto& k) {
             // Child and first child both change before they go, so neither old contents nor old
             // name leads to them.
             k[3]->set_attribute("name", "z");
             first(k[3])->set_attribute("y", "1");
             p->remove_child(k[3]);
             k[3].reset();
         }},
    };
    for (row const& r : rows) {
        for (bool const whole_document : {false, true}) {
            SCOPED_TRACE(std::string(r.what) + (whole_document ? ", journal of the document" : ", two levels"));
            tree t;
            node const p = t.element("p", t.root);
            node const q = t.element("q", t.root);
            std::vector<node> kids;
            std::vector<weak_node> then_kids, then_firsts;
            for (char const* name : {"a", "b", "c", "d"}) {
                kids.push_back(t.element("x", p));
                kids.back()->set_attribute("name", name);
                for (char const* child : {"f", "g"}) t.element("x", kids.back())->set_attribute("name", child);
                then_kids.push_back(kids.back());
                then_firsts.push_back(first(kids.back()));
            }
            t.text("words", p);
            tu::child_snapshot const then(p, p->create_snapshot(),
                                          whole_document ? tu::child_journal::of_document(t.doc)
                                                         : tu::child_journal::of_two_levels(p));
            r.change(t, p, q, kids);
            for (std::size_t i = 0; i < kids.size(); ++i) {
                SCOPED_TRACE(i);
                // Compares identity blocks rather than locked nodes: two different nodes that are
                // both gone would lock to null and look equal.
                EXPECT_EQ(then.identity(i).identity_block(), then_kids[i].identity_block());
                EXPECT_EQ(then.first_child(i).identity_block(), then_firsts[i].identity_block());
            }
            EXPECT_TRUE(then.first_child(kids.size()).is_null()) << "a text has no children";
        }
    }
}

// A snapshot no one reads any more lets go of what its journal heard a few
// at a time: as many calls whatever changes after the first (its journal
// no longer listens); one that shares its journal lets go of none of it.
TEST(child_snapshot, a_snapshot_lets_go_of_its_journal_in_steps_and_of_a_shared_one_nothing) {
    auto calls_to_let_go = [](bool changes_meanwhile) {
        tree t;
        node const p = t.element("p", t.root);
        for (int i = 0; i < 40; ++i) t.element("x", p)->set_attribute("name", "c" + std::to_string(i));
        tu::child_snapshot then(p);
        // Taken apart from its end, as a removed element is.
        while (node const last{p->last_child()}) p->remove_child(last);
        // Starts at 1 because the call that answers true ends the loop before the increment. If
        // the third call is the last, the increment has run twice and the count is 3.
        std::size_t calls = 1;
        for (; !then.let_go_of(4); ++calls)
            if (changes_meanwhile) t.element("x", p)->set_attribute("name", "n" + std::to_string(calls));
        return calls;
    };
    std::size_t const quiet = calls_to_let_go(false);
    // Ten calls of 4 cover the 40 removed children, and at least one more is expected. Letting go
    // of everything at once would give 1.
    EXPECT_GT(quiet, 10u) << "40 children left, 4 a call";
    EXPECT_EQ(calls_to_let_go(true), quiet);

    tree t;
    node const p = t.element("p", t.root);
    node const a = t.element("x", p);
    a->set_attribute("name", "a");
    tu::child_snapshot const first(p);
    tu::child_snapshot second(p, p->create_snapshot(), first.journal());
    // Renamed: only the journal finds it by its name then.
    a->set_attribute("name", "z");
    // True at the first call, even with a limit of 1: a shared journal leaves this snapshot
    // nothing to drop.
    EXPECT_TRUE(second.let_go_of(1));
    EXPECT_EQ(first.find(0), a);
    // A second rename after the letting go shows that the journal still listens, and has not
    // merely kept what it heard before.
    a->set_attribute("name", "y");
    EXPECT_EQ(first.find(0), a) << "still heard";
}

} // namespace
