// The playlist monitor base on its own: a recording subclass shows which
// events reach a monitor, and in which order.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "healthboard/healthboard_base.hpp"
#include "healthboard_host.hpp"
#include "trevo/treeutil/text.hpp"
#include "trevo/treeutil/xml.hpp"

namespace tollary::schedule::testing::healthboard {
namespace {

using strings = std::vector<std::string>;
namespace hb = plugin::healthboard;

// Each hook appends one line to `seen` and the predicates sort nodes by tag name, so the base's
// own walk and filtering are what the tests observe. The line format is a contract: a kind that
// ends in '+', '-' or '@', a space, the entry's name, then any detail. live() picks lines apart by
// those positions, so a changed format must be changed there too.
class recording_monitor : public hb::healthboard_base {
public:
    using healthboard_base::healthboard_base;
    // Grows in the order the hooks are called. Fixture tests empty it through take(), while the
    // walk tests copy it whole.
    strings seen;

    void on_cursor_changed(std::string const& c, std::string const& t) override { seen.push_back("cursor " + c + " " + t); }

protected:
    void on_activated() override { seen.push_back("activated"); }
    void on_ref_added(trevo::node n) override { seen.push_back("ref+ " + n->get_attribute("name")); }
    void on_ref_removed(trevo::node n) override { seen.push_back("ref- " + n->get_attribute("name")); }
    // Only the attribute's name and the last argument are recorded: exists set to "no" on m1 gives
    // "ref@ m1 exists=no".
    void on_ref_attr_changed(trevo::node n, std::string const& name, std::string const&,
                             std::string const& v) override {
        seen.push_back("ref@ " + n->get_attribute("name") + " " + name + "=" + v);
    }
    void on_element_added(trevo::node n) override { seen.push_back("el+ " + n->get_attribute("name")); }
    void on_element_removed(trevo::node n) override { seen.push_back("el- " + n->get_attribute("name")); }
    void on_element_attr_changed(trevo::node n, std::string const& name, std::string const&,
                                 std::string const& v) override {
        seen.push_back("el@ " + n->get_attribute("name") + " " + name + "=" + v);
    }
    // These look at the tag, not at the name attribute. The playlist's outer <entry
    // name="elements"> is thus neither ref, element nor group, and a group never gets a line of
    // its own, only its entries do.
    bool is_ref(trevo::node const& n) const override { return n->name() == "ref"; }
    bool is_element(trevo::node const& n) const override { return n->name() == "element"; }
    bool is_group(trevo::node const& n) const override { return n->name() == "group"; }
};

// A recording monitor of /storage/pl, the actor data of a sub-item of a
// request item of /logic/hb.
std::shared_ptr<recording_monitor> start_recording(healthboard_host& h, schedule::item& request) {
    // The request comes back through the reference because the caller ends the monitor by
    // deactivating it: the sub-item that carries the monitor hangs below it. The monitor itself is
    // shared between the caller and the sub-item's actor data, so both must let go before it can
    // be destroyed.
    return h.host.with_document([&](trevo::node root) {
        request = item(h.host.engine(), tu::get_entry(root, "/logic/hb"), h.host.at(h.host.now()));
        schedule::item sub = request.subitem(tu::get_entry(root, "/storage/pl"));
        auto monitor = std::make_shared<recording_monitor>(h.host.engine().get_task_serializer(), h.host.logger());
        // The sub-item owns the monitor before activation begins, the same order as the MOS test
        // further down uses.
        sub.set_actor_data(monitor);
        monitor->activate(sub, "/storage/pl");
        return monitor;
    });
}

// In document order the entries are a, b, r, c, top. Two groups allow moves between groups, and
// top lies directly in elements so that the outer level is covered as well.
std::string const playlist = R"(<entry name="pl"><entry name="elements">)"
                             R"(<group name="g1"><element name="a"/><element name="b"/><ref name="r">/x</ref></group>)"
                             R"(<group name="g2"><element name="c"/></group><element name="top"/>)"
                             R"(</entry></entry>)";

// The host is declared first and so destroyed last: the request and the monitor are gone before
// the engine they refer to.
struct base_fixture : ::testing::Test {
    healthboard_host h{document(playlist)};
    schedule::item request;
    std::shared_ptr<recording_monitor> monitor;

    void SetUp() override {
        // The settling lets the initial scan finish, so `seen` already holds its lines when a test
        // body starts. That is why most tests open with a take() whose result they ignore.
        monitor = start_recording(h, request);
        h.settle();
    }
    // The order matters: the request is ended under the document, then the fixture's own reference
    // is dropped, and the last settling lets the engine finish what the ending left queued while
    // the host still exists.
    void TearDown() override {
        h.host.with_document([&](trevo::node) {
            request.deactivate();
            return 0;
        });
        monitor.reset();
        h.settle();
    }
    // Swapping empties the record as it is read, so each expectation covers just the events since
    // the previous take().
    strings take() {
        strings out;
        out.swap(monitor->seen);
        return out;
    }
    // Nodes are built in the document that root belongs to, so that they can be inserted into its
    // tree.
    trevo::node element(trevo::node const& root, std::string const& xml) {
        return trevo::treeutil::xml_to_element(root->get_document(), xml);
    }
};

TEST_F(base_fixture, the_initial_scan_follows_on_activated_in_document_order) {
    // The groups g1 and g2 are walked through without a line of their own, and top, which stands
    // after both groups, comes last.
    EXPECT_EQ(take(), (strings{"activated", "el+ a", "el+ b", "ref+ r", "el+ c", "el+ top"}));
    // The playlist text has no cursors entry, so these two were created while the engine ran.
    EXPECT_TRUE(h.host.exists("/storage/pl/cursors/globals/last_taken"));
    EXPECT_TRUE(h.host.exists("/storage/pl/cursors/globals/last_read"));
}

TEST_F(base_fixture, reorders_and_replacements_are_silent_moves_between_groups_are_not) {
    take();
    h.change([&](trevo::node root) {
        trevo::node g1 = tu::get_entry(root, "/storage/pl/elements/g1");
        // g1 goes from a, b, r to b, a, r. Inserting a node that already has a parent moves it,
        // which takes it out and puts it back in one change.
        g1->insert_before(tu::get_entry(g1, "b"), tu::get_entry(g1, "a"));  // reorder in g1
        trevo::node els = tu::get_entry(root, "/storage/pl/elements");
        els->insert_before(tu::get_entry(els, "top"), tu::get_entry(els, "g1"));  // reorder in elements
        // The replacement even carries another name, a2 for a, and still no removal or addition is
        // reported.
        g1->replace_child(tu::get_entry(g1, "a"), element(root, R"(<element name="a2"/>)"));
    });
    EXPECT_TRUE(take().empty());
    h.change([&](trevo::node root) {
        // An empty second argument means no following sibling, so b is appended to g2 after c. As
        // its parent changes, the move shows up as a removal followed by an addition.
        tu::get_entry(root, "/storage/pl/elements/g2")->insert_before(tu::get_entry(root, "/storage/pl/elements/g1/b"),
                                                                     {});
    });
    EXPECT_EQ(take(), (strings{"el- b", "el+ b"}));
}

TEST_F(base_fixture, a_nested_group_inserted_and_removed) {
    take();
    // The whole subtree arrives with one insertion, so the monitor has to walk down into n and its
    // inner group m by itself. The order n1, m1, m2, n2 shows that m is walked where it stands,
    // not after its siblings.
    h.change([&](trevo::node root) {
        tu::get_entry(root, "/storage/pl/elements")
            ->insert_before(element(root, R"(<group name="n"><element name="n1"/><group name="m"><ref name="m1">/x</ref>)"
                                          R"(<element name="m2"/></group><element name="n2"/></group>)"),
                            {});
    });
    EXPECT_EQ(take(), (strings{"el+ n1", "ref+ m1", "el+ m2", "el+ n2"}));
    h.set("/storage/pl/elements/n/m/m2", "x", "1");
    // This leaves no line, which is why three changes give two lines below.
    h.set("/storage/pl/elements/n/m", "x", "1");  // a group's attribute
    h.set("/storage/pl/elements/n/m/m1", "exists", "no");
    EXPECT_EQ(take(), (strings{"el@ m2 x=1", "ref@ m1 exists=no"}));
    // Declared outside the change so that the detached subtree stays reachable, and can be
    // altered, after it has left the playlist.
    trevo::node removed;
    h.change([&](trevo::node root) {
        removed = tu::get_entry(root, "/storage/pl/elements/n");
        removed->parent()->remove_child(removed);
    });
    // Removal is reported in document order too, not in reverse, and one removal of the outer
    // group covers the entries of the inner one.
    EXPECT_EQ(take(), (strings{"el- n1", "ref- m1", "el- m2", "el- n2"}));
    // Its groups are no longer watched.
    h.change([&](trevo::node root) {
        // The path is relative to the detached group. Both kinds of change are tried, an attribute
        // on an entry and an insertion into a group, and a monitor still listening would record
        // "el@ m2 x=2" and "el+ late".
        tu::get_entry(removed, "m/m2")->set_attribute("x", "2");
        tu::get_entry(removed, "m")->insert_before(element(root, R"(<element name="late"/>)"), {});
    });
    EXPECT_TRUE(take().empty());
}

TEST_F(base_fixture, changes_below_an_entry_are_not_seen) {
    take();
    h.change([&](trevo::node root) {
        trevo::node a = tu::get_entry(root, "/storage/pl/elements/g1/a");
        // The entry a is an element, not a group, so the monitor does not go below it, although
        // the new child would count as an element if it stood in a group.
        a->insert_before(element(root, R"(<element name="inner"/>)"), {});
        tu::get_entry(a, "inner")->set_attribute("x", "1");
    });
    EXPECT_TRUE(take().empty());
}

TEST_F(base_fixture, cursors_are_heard_directly) {
    take();
    h.change([&](trevo::node root) {
        tu::set_simple_text(tu::get_entry(root, "/storage/pl/cursors/globals/last_taken"), "elements/g1/a");
    });
    h.change([&](trevo::node root) {
        // A second change to the same cursor is reported again with its new text, so three text
        // changes in this test give three lines.
        tu::set_simple_text(tu::get_entry(root, "/storage/pl/cursors/globals/last_taken"), "elements/g2/c");
        // An attribute on a cursor entry gives no line; only its text counts.
        tu::get_entry(root, "/storage/pl/cursors/globals/last_read")->set_attribute("x", "1");
    });
    h.change([&](trevo::node root) {
        tu::set_simple_text(tu::get_entry(root, "/storage/pl/cursors/globals/last_read"), "elements/top");
    });
    EXPECT_EQ(take(), (strings{"cursor last_taken elements/g1/a", "cursor last_taken elements/g2/c",
                               "cursor last_read elements/top"}));
}

TEST_F(base_fixture, an_event_posted_before_the_end_is_dropped) {
    take();
    // Both steps happen within one hold of the document. The attribute change is made while the
    // monitor is still active, but the engine gets to handle it after the request has ended, and
    // by then nothing may reach the hooks. TearDown deactivates the same request once more.
    h.change([&](trevo::node root) {
        tu::get_entry(root, "/storage/pl/elements/g1/a")->set_attribute("x", "1");
        request.deactivate();
    });
    EXPECT_TRUE(take().empty());
}

// The first walk in pieces (a node a piece) while the playlist changes
// between them: each entry there is handed on as added once, whatever
// changed meanwhile; what the walk had not reached is never taken back
// nor heard changing before it is added; and what is handed on at the end
// is what the walk in one piece hands on of the playlist as it is then.
struct walk_case {
    // Becomes the last part of the test's name, so it must be unique among the cases and hold just
    // letters, digits and underscores.
    char const* name;
    // After piece 2, 4 and 6 of the walk.
    std::function<void(trevo::node const&elements, std::function<trevo::node(std::string const&)> const&make)> at_2,
        at_4, at_6;
};

// Ten entries, e0 to e5, a to c and r, besides the group. With one node a piece the walk is long
// enough for the change after piece 6 to fall inside it.
std::string const long_playlist =
    R"(<entry name="pl"><entry name="elements">)"
    R"(<element name="e0"/><element name="e1"/><element name="e2"/>)"
    R"(<group name="g"><element name="a"/><element name="b"/><element name="c"/></group>)"
    R"(<element name="e3"/><element name="e4"/><ref name="r">/x</ref><element name="e5"/>)"
    R"(</entry></entry>)";

struct walk_in_pieces : ::testing::TestWithParam<walk_case> {
    // The piece settings are global and their callback holds references to locals of record().
    // Left in place, the next monitor walking in any test would call into a frame that is gone.
    ~walk_in_pieces() override { hb::activation_pieces = {}; }

    // The monitor's record from its activation, the changes made after the
    // given pieces (or all of them before, for the walk in one piece).
    strings record(bool in_pieces) {
        healthboard_host h{document(long_playlist)};
        schedule::item request;
        std::shared_ptr<recording_monitor> monitor;
        trevo::node elements;
        // Reads `elements` through a reference, so it may be called only once the first
        // with_document below has set it.
        auto make = [&](std::string const& xml) {
            return trevo::treeutil::xml_to_element(elements->get_document(), xml);
        };
        int piece = 0;
        auto const change_at = [&](int k) {
            if (k == 2 && GetParam().at_2) GetParam().at_2(elements, make);
            if (k == 4 && GetParam().at_4) GetParam().at_4(elements, make);
            if (k == 6 && GetParam().at_6) GetParam().at_6(elements, make);
        };
        h.host.with_document([&](trevo::node root) {
            elements = tu::get_entry(root, "/storage/pl/elements");
            // For the walk in one piece the changes are applied in the same order, 2, 4, 6, before
            // the monitor exists. Both runs therefore end with the same playlist, which makes
            // their results comparable.
            if (!in_pieces)
                for (int k : {2, 4, 6}) change_at(k);
            return 0;
        });
        if (in_pieces) {
            // With no time allowed and a look at the clock after every step, each piece is over
            // after one node.
            hb::activation_pieces.piece_time = std::chrono::microseconds(0);
            hb::activation_pieces.steps_per_look = 1;
            // The count goes up before the call, so the change for 2 is made after the second
            // piece. Pieces without a change of their own pass through change_at with no effect.
            hb::activation_pieces.between = [&] { change_at(++piece); };
        }
        monitor = start_recording(h, request);
        h.settle();
        h.settle();
        // Proves that the walk was still running when the last change was made. With six pieces or
        // fewer the comparison could pass without having tested anything in between.
        if (in_pieces) EXPECT_GT(piece, 6);
        // Copied before the request ends, so that nothing recorded during the ending can alter the
        // result.
        strings seen = monitor->seen;
        h.host.with_document([&](trevo::node) {
            request.deactivate();
            return 0;
        });
        monitor.reset();
        h.settle();
        return seen;
    }
};

// What is handed on as added and not taken back since, in order of its
// adding; and no entry changing or leaving before it was added.
strings live(strings const& seen) {
    strings out;
    for (auto const& line : seen) {
        // This line has no space in it, and the parsing below relies on one.
        if (line == "activated") continue;
        // The name is the second word. In "el@ e5 x=1" the spaces are at 3 and 6, so two
        // characters from position 4 give "e5". In "el+ e5" there is no second space; the length
        // then comes out huge and substr stops at the end of the line.
        std::string const name =
            line.substr(line.find(' ') + 1, line.find(' ', line.find(' ') + 1) - line.find(' ') - 1);
        auto const at = std::find(out.begin(), out.end(), name);
        // The character just before the first space, so "el+" and "ref+" are treated alike.
        char const kind = line[line.find(' ') - 1];
        if (kind == '+') {
            EXPECT_EQ(at, out.end()) << "added twice: " << name;
            out.push_back(name);
        } else {
            EXPECT_NE(at, out.end()) << "before it was added: " << line;
            if (kind == '-' && at != out.end()) out.erase(at);
        }
    }
    // Sorting leaves a plain comparison of which entries are live. An entry moved during the walk
    // can be handed on in another place than in the walk in one piece, and that is allowed.
    std::sort(out.begin(), out.end());
    return out;
}

TEST_P(walk_in_pieces, hands_each_entry_on_once_as_the_walk_in_one_piece) {
    // This run has to come first: the other one sets the global piece settings, and they stay set
    // until the fixture is destroyed.
    strings const one_piece = live(record(false));
    strings const pieces = live(record(true));
    EXPECT_EQ(pieces, one_piece);
}

// In the first case the live names end as all ten without e4 but with n. In the second, e5 moves
// to the front, e0 to the end and e3 into g, so the same ten names must remain, each added no more
// often than it is taken back.
INSTANTIATE_TEST_SUITE_P(
    changes, walk_in_pieces,
    ::testing::Values(
        walk_case{"entries_ahead_inserted_removed_changed",
                  [](auto const& els, auto const& make) { els->insert_before(make(R"(<element name="n"/>)"), {}); },
                  [](auto const& els, auto const&) { els->remove_child(tu::get_entry(els, "e4")); },
                  [](auto const& els, auto const&) { tu::get_entry(els, "e5")->set_attribute("x", "1"); }},
        walk_case{
            "entries_moved_behind_and_ahead",
            [](auto const& els, auto const&) { els->insert_before(tu::get_entry(els, "e5"), els->first_child()); },
            [](auto const& els, auto const&) { els->insert_before(tu::get_entry(els, "e0"), {}); },
            [](auto const& els, auto const&) { tu::get_entry(els, "g")->insert_before(tu::get_entry(els, "e3"), {}); }},
        walk_case{
            "the_walks_place_and_its_group_taken_out",
            [](auto const& els, auto const&) { els->remove_child(tu::get_entry(els, "e2")); },
            [](auto const& els, auto const&) { tu::get_entry(els, "g")->remove_child(tu::get_entry(els, "g/b")); },
            [](auto const& els, auto const& make) {
                // The new group goes to the very front, where the walk began, so h1 has to reach
                // the monitor although the walk does not come back there.
                els->insert_before(make(R"(<group name="h"><element name="h1"/></group>)"), els->first_child());
                // g leaves with a and c still in it, b having gone after piece 4. With e2 gone as
                // well, e0, e1, e3, e4, e5, r and h1 stay live.
                els->remove_child(tu::get_entry(els, "g"));
            }}),
    [](::testing::TestParamInfo<walk_case> const& info) { return std::string(info.param.name); });

// The monitor let go of between the pieces of its first walk: the walk
// ends there, and its end, called once the monitor is gone, touches
// nothing of it.
TEST(first_walk, a_monitor_let_go_of_between_the_pieces_ends_its_walk) {
    healthboard_host h{document(long_playlist)};
    schedule::item request;
    std::shared_ptr<recording_monitor> monitor;
    int piece = 0;
    hb::activation_pieces.piece_time = std::chrono::microseconds(0);
    hb::activation_pieces.steps_per_look = 1;
    hb::activation_pieces.between = [&] {
        // Acts once, after the second piece, when part of the playlist has been walked and most of
        // it has not.
        if (++piece != 2) return;
        request.deactivate();
        // Drops the test's own reference, so that nothing here keeps the monitor alive once the
        // request has ended.
        monitor.reset();
    };
    monitor = start_recording(h, request);
    // Watches the monitor without owning it. If a queued piece of the walk kept it alive, the last
    // expectation would fail.
    std::weak_ptr<recording_monitor> const gone = monitor;
    h.settle();
    h.settle();
    // Cleared before the locals that the callback refers to go out of scope.
    hb::activation_pieces = {};
    // A third piece would have raised the count, so exactly 2 means the walk stopped where the
    // monitor was let go.
    EXPECT_EQ(piece, 2);
    EXPECT_TRUE(gone.expired());
}

} // namespace
} // namespace tollary::schedule::testing::healthboard
