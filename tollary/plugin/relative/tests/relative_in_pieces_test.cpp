// A relative plan in pieces, a child a piece: the same items at the same
// moments, in the same order, as the plan made at once; the tree changed
// by another client between two pieces; the item deactivated meanwhile.
// The actor is the linked one (relative_core), whose pieces the tests
// shrink; `hookprobe` children record the order in which they ran on
// /probe.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "relative.hpp"
#include "relative_fixture.hpp"
#include "relative_plugin.hpp"
#include "sequencer/sequencer_impl.hpp"
#include "trevo/document.hpp"

namespace tollary::schedule::testing {
namespace {

namespace tu = trevo::treeutil;
using plugin::relative_pieces;

std::string probe(std::string const& name, std::string const& timecode) {
    return "<hookprobe name=\"" + name + "\" timecode=\"" + timecode + "\"/>";
}

// /show/r planned at second 10, /show/after at the same moment after it;
// the children from 100 s later (their pre phases, which run ahead, well
// after the relative's own).
std::string document() {
    return "<entry><show><relative name=\"r\">" + probe("c0", "0:1:43.0") + probe("c1", "101") + "some text" +
           probe("c2", "0:1:43,0") + "<at name=\"a3\" timecode=\"102\"><hookprobe name=\"x\"/></at>" +
           probe("c4", "101") + probe("c5", "soon") + probe("c6", "100") + probe("c7", "00:01:41:00") +
           "</relative><hookprobe name=\"after\"/></show></entry>";
}

kerrow::piece_sizes const at_once{.at_once = 1000, .steps_per_look = 1000000, .piece_time = std::chrono::seconds(60)};
kerrow::piece_sizes const a_child_a_piece{.steps_per_look = 1, .piece_time = std::chrono::microseconds(0)};

struct relative_in_pieces : ::testing::Test {
    plugin_test_host host{document(), {"hookprobe"}};
    int pieces = 0;
    kerrow::piece_sizes const saved = relative_pieces;

    relative_in_pieces() {
        host.link_plugin(plugin::relative_plugin_definition());
        host.start();
    }
    ~relative_in_pieces() override { relative_pieces = saved; }

    // /show/r and /show/after planned for second 10 and run to it;
    // `between` gets the count of pieces so far after each piece that
    // leaves work.
    void run(kerrow::piece_sizes const& sizes, std::function<void(int, trevo::node const& root)> between = {}) {
        relative_pieces = sizes;
        relative_pieces.between = [&, between] {
            ++pieces;
            if (between) host.with_document([&](trevo::node root) { between(pieces, root); });
        };
        start(host, "/show/r", 10);
        start(host, "/show/after", 10);
        host.run_until(10);
        relative_pieces.between = nullptr;
    }
    // What ran, in order, then what waits in the pre queue, in its order
    // ("name@second").
    std::string outcome() {
        return host.with_document([&](trevo::node root) {
            std::string out;
            trevo::node const probe = tu::get_entry(root, "/probe");
            for (trevo::node r = probe ? trevo::node(probe->first_child()) : trevo::node(); r;
                 r = trevo::node(r->next_sibling()))
                out += r->get_attribute("by") + " ";
            out += "|";
            std::vector<item> items;
            item_queue& q = host.engine().impl().pre_queue();
            while (!q.empty()) {
                items.push_back(q.front());
                items.back().remove_from_container();
            }
            for (item const& i : items) {
                i.move_to_pre_queue();
                char at[32];
                std::snprintf(at, sizeof at, "%g", kerrow::as_seconds(i.when().system() - host.origin()));
                out += " " + i.element()->get_entry_name() + "@" + at;
            }
            return out;
        });
    }
    // The same once everything due has run.
    std::string ran() {
        EXPECT_TRUE(host.run_until_idle());
        return outcome();
    }
};

std::string const planned_at_once = "after | c6@110 c1@111 c4@111 c7@111 x@112 c0@113 c2@113";
std::string const ran_at_once = "after c6 c1 c4 c7 x c0 c2 |";

TEST_F(relative_in_pieces, plans_what_a_plan_at_once_plans) {
    run(at_once);
    EXPECT_EQ(pieces, 0);
    EXPECT_EQ(outcome(), planned_at_once);
    EXPECT_EQ(ran(), ran_at_once);
    EXPECT_EQ(host.attribute("/show/r/c5", "timeline_error"), "Timecode error. Invalid timecode format (soon)");
}

TEST_F(relative_in_pieces, plans_the_same_a_child_a_piece) {
    run(a_child_a_piece);
    EXPECT_GT(pieces, 5);
    EXPECT_EQ(outcome(), planned_at_once);
    EXPECT_EQ(ran(), ran_at_once);
    EXPECT_EQ(host.attribute("/show/r/c5", "timeline_error"), "Timecode error. Invalid timecode format (soon)");
    EXPECT_EQ(host.std_err(), "");
}

// What another client changes between two pieces is what it changes
// after a plan made at once: a child planned later keeps the offset it had
// at the pre, one removed does not run, one inserted is not planned.
TEST_F(relative_in_pieces, changes_between_two_pieces_end_as_after_a_plan_at_once) {
    auto const change = [](trevo::node const& root) {
        trevo::node const r = tu::get_entry(root, "/show/r");
        tu::get_entry(r, "c2")->set_attribute("timecode", "0:0:9.0");
        tu::get_entry(r, "c1")->set_attribute("timecode", "0:0:9.0");
        r->remove_child(tu::get_entry(r, "c4"));
        r->remove_child(tu::get_entry(r, "c0"));
        trevo::node const late = root->get_document()->create_element("hookprobe");
        late->set_attribute("name", "late");
        late->set_attribute("timecode", "1");
        r->insert_before(late, trevo::node::null);
    };
    run(a_child_a_piece, [&](int piece, trevo::node const& root) {
        if (piece == 1) change(root);
    });
    std::string const in_pieces = ran();

    plugin_test_host once{document(), {"hookprobe"}};
    once.link_plugin(plugin::relative_plugin_definition());
    once.start();
    relative_pieces = at_once;
    start(once, "/show/r", 10);
    start(once, "/show/after", 10);
    once.run_until(10);
    once.with_document(change);
    EXPECT_TRUE(once.run_until_idle());
    EXPECT_EQ(once.text("/probe"), host.text("/probe"));
    EXPECT_EQ(in_pieces, "after c6 c1 c7 x c2 |");
    EXPECT_EQ(host.std_err(), "");
}

// An item deactivated between two pieces stops at that instant: none of
// its children runs after it, planned or not; what was due after it runs.
TEST_F(relative_in_pieces, a_deactivation_between_two_pieces_stops_every_child) {
    run(a_child_a_piece, [&](int piece, trevo::node const&) {
        if (piece == 3) host.engine().deactivate(tu::get_entry(host.engine().element(), "/show/r"));
    });
    EXPECT_EQ(pieces, 3);
    EXPECT_EQ(ran(), "after |");
    EXPECT_EQ(host.std_err(), "");
}

} // namespace
} // namespace tollary::schedule::testing
