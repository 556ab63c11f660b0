// The play's walk to the next element in pieces, in a real engine: the
// element played is the one of a walk in one piece, a change between the
// pieces is seen as a play starting then would see it, a stop between the
// pieces plays nothing, a piece that throws ends the walk and the next
// play walks again. The actor is the test's own, so that its piece sizes
// are the ones the test shrinks.

#include <algorithm>
#include <chrono>
#include <functional>
#include <stdexcept>

#include "itemdriver/itemdriver.hpp"
#include "itemdriver/itemdriver_state.hpp"
#include "itemdriver_fixture.hpp"
#include "kerrow/testing/time_zone.hpp"

namespace tollary::plugin::testing {
namespace {

// Six elements the filter refuses, then two it takes.
std::string const refusing = R"(<itemdriver name="rot"><sequence name="top" on="1">
      <varprobe name="r1"/><varprobe name="r2"/><varprobe name="r3"/><varprobe name="r4"/><varprobe name="r5"/>
      <varprobe name="r6"/><varprobe name="a" on="1" duration="00:00:01:00"/>
      <varprobe name="b" on="1" duration="00:00:01:00"/></sequence></itemdriver>)";

std::string const top = "/work/rot/top";

// The same children under an endless iterator (timealign's, round and
// round); `taken` the attributes of a and b.
std::string endless(std::string const& taken) {
    return R"(<itemdriver name="rot"><timealign name="top" on="1">
      <varprobe name="r1"/><varprobe name="r2"/><varprobe name="r3"/><varprobe name="r4"/><varprobe name="r5"/>
      <varprobe name="r6"/><varprobe name="a" )" +
           taken + R"( duration="00:00:01:00"/><varprobe name="b" )" + taken +
           R"( duration="00:00:01:00"/></timealign></itemdriver>)";
}

class play_in_pieces : public itemdriver_test {
protected:
    ~play_in_pieces() override { itemdriver_play_pieces = {}; }

    // `settings` after the schedule player.
    void start_own(std::string const& children = refusing,
                   std::string const& settings = "<use_child_if><has_attribute><name>on</name></has_attribute>"
                                                 "</use_child_if>") {
        std::vector<std::string> plugins = itemdriver_plugins;
        std::erase(plugins, "itemdriver");
        start(itemdriver_document(schedule_player + settings, ""), plugins);
        host->engine().add_actor_factory("itemdriver", [](schedule::sequencer engine, trevo::node settings) {
            return schedule::actor(new itemdriver(engine, settings), settings);
        });
        // Its state made by the test's actor.
        run_at(children, 1.5);
    }
    // A child a piece; `first` after the first piece that leaves work.
    void small_pieces() {
        itemdriver_play_pieces.steps_per_look = 1;
        itemdriver_play_pieces.piece_time = std::chrono::microseconds(0);
        itemdriver_play_pieces.between = [this] {
            if (made++ == 0 && first) first();
        };
    }

    std::function<void()> first;
    int made = 0;
};

TEST_F(play_in_pieces, plays_what_one_piece_plays) {
    for (bool const small : {false, true}) {
        SCOPED_TRACE(small ? "a child a piece" : "one piece");
        made = 0;
        // One host at a time: each takes the standard streams over.
        host.reset();
        start_own();
        if (small) small_pieces();
        command("<start/>", 2);
        host->run_until(10);
        EXPECT_RUNS(runs_of(top + "/a"), {2});
        EXPECT_RUNS(runs_of(top + "/b"), {3});
        EXPECT_EQ(runs(top + "/r1"), "");
        EXPECT_EQ(host->log_count("Play /work/rot/top/"), 2u) << host->log();
        if (small)
            EXPECT_GE(made, 6) << "in pieces";
        else
            EXPECT_EQ(made, 0);
        itemdriver_play_pieces = {};
    }
}

TEST_F(play_in_pieces, an_element_taken_between_the_pieces_is_played_where_it_stands) {
    start_own();
    small_pieces();
    // r1 refused: r5, not yet looked at, is now taken.
    first = [&] {
        host->with_document([&](trevo::node root) {
            trevo::treeutil::get_entry(root, top + "/r5")->set_attribute("on", "1");
            return 0;
        });
    };
    command("<start/>", 2);
    host->run_until(10);
    ASSERT_GT(made, 0);
    EXPECT_EQ(runs(top + "/r5"), "1") << host->log();
    EXPECT_RUNS(runs_of(top + "/a"), {2});
}

TEST_F(play_in_pieces, a_stop_between_the_pieces_plays_nothing) {
    start_own();
    small_pieces();
    first = [&] { command("<stop/>", host->now()); };
    command("<start/>", 2);
    host->run_until(10);
    ASSERT_GT(made, 0);
    EXPECT_TRUE(host->log_contains("Stopping.\n")) << host->log();
    EXPECT_EQ(runs(top + "/a"), "");
    EXPECT_EQ(host->log_count("Play /work/rot/top/"), 0u);
    // A new start walks again.
    itemdriver_play_pieces = {};
    command("<start/>", 11);
    host->run_until(12.5);
    EXPECT_RUNS(runs_of(top + "/a"), {11});
}

TEST_F(play_in_pieces, a_piece_that_throws_ends_the_walk_and_the_next_play_walks_again) {
    start_own();
    small_pieces();
    first = [] { throw std::runtime_error("a piece failed"); };
    command("<start/>", 2);
    host->run_until(5);
    EXPECT_EQ(host->log_count("Exception in "), 1u) << host->log();
    EXPECT_TRUE(host->log_contains("the itemdriver's walk to its next element"));
    EXPECT_EQ(runs(top + "/a"), "");
    command("<stop/><start/>", 6);
    host->run_until(7.5);
    EXPECT_RUNS(runs_of(top + "/a"), {6});
}

// The itemdriver's state let go of between the pieces (taken off its
// handler entry after the first piece posted: the first runs within the
// play's call): the walk ends, nothing is played, and its end, called once
// the state is gone, touches nothing of it.
TEST_F(play_in_pieces, a_state_let_go_of_between_the_pieces_ends_the_walk) {
    start_own();
    small_pieces();
    itemdriver_play_pieces.between = [this] {
        if (++made != 2) return;
        host->with_document([&](trevo::node root) {
            trevo::treeutil::get_entry(root, "/scheduler/itemdriver")
                ->remove_component(itemdriver_state::component_key);
            return 0;
        });
    };
    command("<start/>", 2);
    host->run_until(10);
    EXPECT_EQ(made, 2);
    EXPECT_EQ(runs(top + "/a"), "");
    EXPECT_EQ(host->log_count("Play /work/rot/top/"), 0u);
}

struct endless_case {
    char const* name;
    std::string children;
    // After the piece so numbered (0: none), r2 is taken (8 pieces a
    // round).
    int r2_taken_after;
    std::vector<double> a_runs, r2_runs;
    char const* logged;
    int least_pieces;
};

class endless_in_pieces : public play_in_pieces, public ::testing::WithParamInterface<endless_case> {};

// An endless iterator walks in pieces too, both rounds of one that finds
// nothing; a change between two pieces is seen as a walk at that instant
// would see it, in the second round as well.
TEST_P(endless_in_pieces, walks_both_rounds_in_pieces) {
    endless_case const& c = GetParam();
    start_own(c.children);
    small_pieces();
    itemdriver_play_pieces.between = [&] {
        if (++made == c.r2_taken_after)
            host->with_document([&](trevo::node root) {
                trevo::node const r2 = trevo::treeutil::get_entry(root, top + "/r2");
                r2->set_attribute("on", "1");
                r2->set_attribute("duration", "00:00:01:00");
                return 0;
            });
    };
    command("<start/>", 2);
    host->run_until(2.5);
    itemdriver_play_pieces = {};
    EXPECT_GE(made, c.least_pieces);
    EXPECT_RUNS(runs_of(top + "/a"), c.a_runs);
    EXPECT_RUNS(runs_of(top + "/r2"), c.r2_runs);
    EXPECT_TRUE(host->log_contains(c.logged)) << host->log();
}

INSTANTIATE_TEST_SUITE_P(
    cases, endless_in_pieces,
    ::testing::Values(endless_case{"one_round", endless(R"(on="1")"), 0, {2}, {}, "Play /work/rot/top/a\n", 6},
                      endless_case{"all_refused", endless(""), 0, {}, {}, "No node available.", 14},
                      endless_case{"taken_in_the_second_round", endless(""), 9, {}, {2}, "Play /work/rot/top/r2\n",
                                   9}),
    [](auto const& info) { return std::string(info.param.name); });

// The stop with "continue" after the playing element was deleted: the
// iterator walks on to the first element it takes back, past the six it
// refuses, in pieces; what comes between two pieces is seen as it would be
// at that instant, and the element the next start plays is the one of the
// walk in one piece.
struct continue_case {
    char const* name;
    bool small;
    // What happens after the first piece of the walk (null: nothing).
    std::function<void(play_in_pieces&)> between;
    char const* played; // the element the start at 4 plays first
    std::vector<double> played_at;
    int least_pieces;
    friend void PrintTo(continue_case const& c, std::ostream* os) { *os << c.name; }
};

class continue_in_pieces : public play_in_pieces, public ::testing::WithParamInterface<continue_case> {
public:
    void take(std::string const& name) {
        host->with_document([&](trevo::node root) {
            trevo::node const n = trevo::treeutil::get_entry(root, top + "/" + name);
            n->set_attribute("on", "1");
            n->set_attribute("duration", "00:00:01:00");
            return 0;
        });
    }
    void command_now(std::string const& children) { command(children, host->now()); }
};

TEST_P(continue_in_pieces, walks_to_the_continue_position_in_pieces) {
    continue_case const& c = GetParam();
    start_own(R"(<itemdriver name="rot"><sequence name="top" on="1">
      <varprobe name="p" on="1" duration="00:00:01:00"/>
      <varprobe name="r1"/><varprobe name="r2"/><varprobe name="r3"/><varprobe name="r4"/><varprobe name="r5"/>
      <varprobe name="r6"/><varprobe name="a" on="1" duration="00:00:01:00"/>
      <varprobe name="b" on="1" duration="00:00:01:00"/></sequence></itemdriver>)",
              "<resume_behavior>continue</resume_behavior><use_child_if><has_attribute><name>on</name>"
              "</has_attribute></use_child_if>");
    command("<start/>", 2);
    host->run_until(2.3);
    EXPECT_RUNS(runs_of(top + "/p"), {2});
    // The playing element deleted, then the stop.
    host->with_document([&](trevo::node root) {
        trevo::node const p = trevo::treeutil::get_entry(root, top + "/p");
        p->parent()->remove_child(p);
        return 0;
    });
    if (c.small) {
        small_pieces();
        if (c.between) first = [&] { c.between(*this); };
    }
    command("<stop/>", 2.5);
    host->run_until(3.5);
    itemdriver_play_pieces = {};
    EXPECT_GE(made, c.least_pieces);
    command("<start/>", 4);
    host->run_until(4.5);
    EXPECT_RUNS(runs_of(top + "/" + c.played), c.played_at);
    EXPECT_EQ(host->log_count("Exception in "), 0u) << host->log();
}

INSTANTIATE_TEST_SUITE_P(
    cases, continue_in_pieces,
    ::testing::Values(
        continue_case{"one_piece", false, nullptr, "a", {4}, 0},
        continue_case{"a_child_a_piece", true, nullptr, "a", {4}, 6},
        // r1 looked at: r4, not yet, is taken and is the position.
        continue_case{"an_element_taken_between_the_pieces", true,
                      [](play_in_pieces& t) { static_cast<continue_in_pieces&>(t).take("r4"); }, "r4", {4}, 3},
        // r1 looked at, then taken: the walk is past it.
        continue_case{"an_element_taken_behind_the_walk", true,
                      [](play_in_pieces& t) { static_cast<continue_in_pieces&>(t).take("r1"); }, "a", {4}, 6},
        // A second stop walks again to the same position.
        continue_case{"a_second_stop_between_the_pieces", true,
                      [](play_in_pieces& t) { static_cast<continue_in_pieces&>(t).command_now("<stop/>"); }, "a",
                      {4}, 6},
        // A start meanwhile plays the position once it is found.
        continue_case{"a_start_between_the_pieces", true,
                      [](play_in_pieces& t) { static_cast<continue_in_pieces&>(t).command_now("<start/>"); }, "a",
                      {2.5}, 6},
        // Set as next meanwhile is where the next start begins.
        continue_case{"set_as_next_between_the_pieces", true,
                      [](play_in_pieces& t) {
                          static_cast<continue_in_pieces&>(t).command_now("<set_as_next>b</set_as_next>");
                      },
                      "b", {4}, 1}),
    [](auto const& info) { return std::string(info.param.name); });


// The look at the next moment to try of an endless iterator whose nodes
// all refuse, in pieces (the monitor's walk, a node a step): it answers
// what the look at once answers; a node it comes to later that changes
// meanwhile is seen as it is then, and one that opens at once, changed
// before or after the monitor came to it, plays at once, as a change just
// after a look at once calls back.
struct monitor_case {
    char const* name;
    bool small;
    char const* opened; // the child opened at once during the monitor's walk (null: none)
    std::vector<double> late_runs; // when none is opened
    int least_pieces;
    friend void PrintTo(monitor_case const& c, std::ostream* os) { *os << c.name; }
};

class monitor_in_pieces : public play_in_pieces, public ::testing::WithParamInterface<monitor_case> {
protected:
    kerrow::testing::scoped_time_zone zone{"UTC0"};
};

TEST_P(monitor_in_pieces, finds_the_next_moment_to_try_in_pieces) {
    monitor_case const& c = GetParam();
    std::string children;
    for (char const* r : {"r1", "r2", "r3", "r4", "r5", "r6"})
        children += std::string("<varprobe name=\"") + r +
                    R"(" begin="0 0 3 * * *" end="0 0 4 * * *" duration="00:00:01:00"/>)";
    start_own(R"(<itemdriver name="rot"><timealign name="top">)" + children +
                  R"(<varprobe name="late" begin="10 0 0 * * *" end="20 0 0 * * *" duration="00:00:01:00"/>)"
                  "</timealign></itemdriver>",
              "<use_child_if><timealign/></use_child_if>");
    bool opened = false;
    int monitoring = 0;
    if (c.small) {
        small_pieces();
        itemdriver_play_pieces.between = [&] {
            ++made;
            // The first monitor's walk under way.
            if (!host->log_contains("No node available.") || host->log_contains("Next moment to try")) return;
            ++monitoring;
            if (!c.opened || opened) return;
            opened = true;
            host->with_document([&](trevo::node root) {
                trevo::node const n = trevo::treeutil::get_entry(root, top + "/" + c.opened);
                n->set_attribute("begin", "0 0 0 * * *");
                n->set_attribute("end", "0 0 1 * * *");
                return 0;
            });
        };
    }
    command("<start/>", 2);
    host->run_until(10.5);
    itemdriver_play_pieces = {};
    EXPECT_GE(monitoring, c.least_pieces) << "the monitor's walk in pieces";
    if (c.opened) {
        // It plays at once (and again after each second, its window open).
        std::vector<double> const runs = runs_of(top + "/" + c.opened);
        ASSERT_FALSE(runs.empty()) << host->log();
        EXPECT_LT(runs[0], 2.5);
    } else {
        EXPECT_RUNS(runs_of(top + "/late"), c.late_runs);
        EXPECT_TRUE(host->log_contains("Next moment to try: 2024-01-01")) << host->log();
    }
    EXPECT_EQ(host->log_count("Exception in "), 0u) << host->log();
}

INSTANTIATE_TEST_SUITE_P(
    cases, monitor_in_pieces,
    ::testing::Values(monitor_case{"one_piece", false, nullptr, {10}, 0},
                      monitor_case{"a_node_a_piece", true, nullptr, {10}, 5},
                      // Opened before the monitor came to it: heard below the top node.
                      monitor_case{"a_node_ahead_opened_between_the_pieces", true, "r5", {}, 1},
                      // Opened behind it: the node's watcher calls back.
                      monitor_case{"a_node_behind_opened_between_the_pieces", true, "r1", {}, 1}),
    [](auto const& info) { return std::string(info.param.name); });

} // namespace
} // namespace tollary::plugin::testing
