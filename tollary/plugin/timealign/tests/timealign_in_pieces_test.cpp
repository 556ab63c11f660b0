// A time-align pre in pieces, a child a piece: the same items as the
// pre done at once, the item keeping its place in the pre queue, the tree
// changed by another client between two pieces, the item deactivated
// meanwhile, a piece that fails. The handler is the test's own
// (timealign_core); the records of `hookprobe` below /probe give the order
// in which the items ran. The clock starts at 2024-01-01 00:00 (UTC).

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <stdexcept>
#include <string>

#include "kerrow/testing/time_zone.hpp"
#include "sequencer/item.hpp"
#include "sequencer/testing/plugin_test_host.hpp"
#include "sequencer/timealign.hpp"
#include "timealign/timealign.hpp"
#include "timealign_testing.hpp"
#include "trevo/treeutil/paths.hpp"

namespace tollary::schedule::testing {
namespace {

namespace tu = trevo::treeutil;
using plugin::timealign_pieces;

std::string const from_ten = R"(begin="0 0 10 * * *" end="0 0 11 * * *")";
std::string const till_two = R"(begin="0 0 0 * * *" end="0 0 2 * * *")";

std::string probe(std::string const& name, std::string const& window = "") {
    return "<hookprobe name=\"" + name + "\" " + window + "/>";
}

// /show/e: a time-align element, then `after` at the same moment. Of its
// children, those without a window and those open now run at once.
std::string document() {
    return "<entry><show><entry name=\"e\"><timealign name=\"ta\">" + probe("now0") + probe("shut1", from_ten) +
           "some text" + probe("open2", till_two) + probe("now3") + probe("shut4", from_ten) +
           "<entry name=\"entry5\" " + till_two + "/></timealign>" + probe("after") + "</entry></show></entry>";
}

kerrow::piece_sizes const at_once{.steps_per_look = 1000000, .piece_time = std::chrono::seconds(60)};
kerrow::piece_sizes const a_child_a_piece{.steps_per_look = 1, .piece_time = std::chrono::microseconds(0)};

struct timealign_in_pieces : ::testing::Test {
    // Time patterns are local times: the tests run in UTC.
    kerrow::testing::scoped_time_zone zone{"UTC0"};
    plugin_test_host host{document(), {"hookprobe"}};
    int pieces = 0;
    kerrow::piece_sizes const saved = timealign_pieces;

    timealign_in_pieces() {
        host.link_plugin(plugin::timealign_plugin());
        host.start();
    }
    ~timealign_in_pieces() override { timealign_pieces = saved; }

    // /show/e planned for second 1 and run to second 2; `between` gets the
    // count of pieces so far after each piece that leaves work.
    void run(kerrow::piece_sizes const& sizes, std::function<void(int, trevo::node const& root)> between = {}) {
        timealign_pieces = sizes;
        timealign_pieces.between = [&, between] {
            ++pieces;
            if (between) host.with_document([&](trevo::node root) { between(pieces, root); });
        };
        host.with_document(
            [&](trevo::node root) { item(host.engine(), tu::get_entry(root, "/show/e"), host.at(1)).schedule(); });
        host.run_until(2);
        timealign_pieces.between = nullptr;
    }
    // What ran, in order, then what waits in the pre queue, in its order:
    // "name@hour" ("r" for a re-evaluation item).
    std::string outcome() {
        return host.with_document([&](trevo::node root) {
            std::string out;
            trevo::node const probe = tu::get_entry(root, "/probe");
            for (trevo::node r = probe ? trevo::node(probe->first_child()) : trevo::node(); r;
                 r = trevo::node(r->next_sibling()))
                out += r->get_attribute("by") + " ";
            out += "|";
            for (item const& i : pre_queue_of(host)) {
                double const hours = static_cast<double>((i.when().system() - host.origin()).count()) / 1e9 / 3600;
                char at[32];
                std::snprintf(at, sizeof at, "%.2f", hours);
                out += " " + i.element()->get_entry_name() + "@" + at +
                       (i.get_actor_data<timealign_child_tag>() ? "r" : "");
            }
            return out;
        });
    }
};

std::string const planned_at_once = "now0 open2 now3 after | open2@2.00r entry5@2.00r shut1@10.00r shut4@10.00r";

// The items and their order are those of the pre done at once, and what
// comes after the element at its moment runs after its children.
TEST_F(timealign_in_pieces, plans_what_a_pre_at_once_plans) {
    run(at_once);
    EXPECT_EQ(pieces, 0);
    std::string const once = outcome();
    EXPECT_EQ(once, planned_at_once);
    EXPECT_EQ(host.std_err(), "");
}

TEST_F(timealign_in_pieces, plans_the_same_a_child_a_piece) {
    run(a_child_a_piece);
    EXPECT_GT(pieces, 5);
    EXPECT_EQ(outcome(), planned_at_once);
    EXPECT_EQ(host.std_err(), "");
}

// Changes between two pieces are added after the children there at the
// pre, as after a pre done at once: a child whose window changed before
// its turn is planned once, by its new window; one changed after its turn
// is planned again; one removed is left out; one inserted comes last.
// After the pre, a change is added at once.
TEST_F(timealign_in_pieces, changes_between_two_pieces_come_after_the_children_there) {
    run(a_child_a_piece, [](int piece, trevo::node const& root) {
        if (piece != 1) return;
        trevo::node const ta = tu::get_entry(root, "/show/e/ta");
        tu::get_entry(ta, "now0")->set_attribute("begin", "0 0 10 * * *");
        tu::get_entry(ta, "now0")->set_attribute("end", "0 0 11 * * *");
        tu::get_entry(ta, "shut4")->set_attribute("begin", "0 0 0 * * *");
        ta->remove_child(tu::get_entry(ta, "now3"));
        trevo::node const late = root->get_document()->create_element("hookprobe");
        late->set_attribute("name", "late");
        ta->insert_before(late, trevo::node::null);
    });
    EXPECT_EQ(outcome(), "open2 shut4 late after | open2@2.00r entry5@2.00r shut1@10.00r now0@10.00r shut4@11.00r");

    host.with_document(
        [](trevo::node root) { tu::get_entry(root, "/show/e/ta/shut1")->set_attribute("begin", "0 0 0 * * *"); });
    host.run_until(3);
    EXPECT_EQ(outcome(), "open2 shut4 late after shut1 | open2@2.00r entry5@2.00r now0@10.00r shut4@11.00r "
                         "shut1@11.00r");
    EXPECT_EQ(host.std_err(), "");
}

// The item deactivated between two pieces: nothing more is added and what
// was made never runs; a change heard meanwhile adds nothing either.
TEST_F(timealign_in_pieces, an_item_gone_meanwhile_adds_nothing_more) {
    run(a_child_a_piece, [this](int piece, trevo::node const& root) {
        if (piece != 3) return;
        host.engine().deactivate(tu::get_entry(root, "/show/e/ta"));
        tu::get_entry(root, "/show/e/ta/shut4")->set_attribute("begin", "0 0 0 * * *");
    });
    EXPECT_EQ(outcome(), "after |");
}

// A piece that fails ends the pre as one that threw.
TEST_F(timealign_in_pieces, a_failing_piece_fails_the_pre) {
    run(a_child_a_piece, [](int piece, trevo::node const&) {
        if (piece == 3) throw std::runtime_error("made to fail");
    });
    EXPECT_EQ(outcome(), "after |");
    EXPECT_EQ(host.attribute("/scheduler/timealign", "status"), "fail: made to fail");
    EXPECT_EQ(host.log_count("Exception in a piece of a time-align element's children in pieces: made to fail\n"), 1u);
}

} // namespace
} // namespace tollary::schedule::testing
