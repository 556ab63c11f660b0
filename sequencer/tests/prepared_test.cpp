/*
 * Checks how a prepared item and its sub-items are moved in time and handed to the engine's
 * queues. Sub-items made after make_prepare_context() queue up in the item's private context;
 * execute() shifts them by one common offset and passes them to the engine's run and post queues.
 * The order of calls matters: prepare first, then make and queue the sub-items, then execute. The
 * last test covers transpose_tree_to_moment(), which shifts a whole tree without any preparing.
 */
#include <gtest/gtest.h>

#include "engine_fixture.hpp"
#include "sequencer/moment_timer.hpp"

namespace tollary::schedule::testing {
namespace {

class prepared_items : public engine_fixture {
protected:
    void SetUp() override { e = add(root, "clip"); }
    trevo::node e;
};

struct execute_case {
    char const* name;
    std::vector<double> run_offsets;  // sub-items in the private run queue, seconds after the item
    std::vector<double> post_offsets; // sub-items in the private post queue
    // May lie before the item's own moment of 100, which makes the offset negative.
    double execute_at;
    std::vector<double> expected_run;  // their moments in the engine's run queue
    std::vector<double> expected_post; // and post queue
};

class execution_times : public prepared_items, public ::testing::WithParamInterface<execute_case> {};

TEST_P(execution_times, earliest_planned_item_falls_on_the_moment) {
    auto const& c = GetParam();
    item prepared(seq, e, at(100));
    prepared.make_prepare_context();
    // Kept so that each sub-item can be asked for its queue after the hand-over.
    std::vector<item> subs;
    for (double offset : c.run_offsets) {
        item sub(prepared, e);
        sub.when(at(100 + offset));
        sub.move_to_run_queue();
        subs.push_back(sub);
    }
    for (double offset : c.post_offsets) {
        item sub(prepared, e);
        sub.when(at(100 + offset));
        sub.move_to_post_queue();
        subs.push_back(sub);
    }
    // What is queued after preparing stays out of the engine until execute().
    EXPECT_TRUE(engine->run_queue.empty());
    // The offset is this moment less the earliest one in the two private queues, not less the
    // item's own 100.
    prepared.execute(at(c.execute_at));

    // Empties the queue as it reads, because it looks at the front alone; a second call on the
    // same queue would give nothing.
    auto moments_of = [](item_queue& q) {
        std::vector<moment> out;
        while (!q.empty()) {
            out.push_back(q.front().when());
            q.front().remove_from_container();
        }
        return out;
    };
    auto expected = [&](std::vector<double> const& seconds) {
        std::vector<moment> out;
        for (double s : seconds) out.push_back(at(s));
        return out;
    };
    EXPECT_TRUE(prepared->prepare_context()->run_queue.empty());
    EXPECT_TRUE(prepared->prepare_context()->post_queue.empty());
    for (item const& sub : subs) EXPECT_EQ(sub->run_queue(), &engine->run_queue);
    EXPECT_EQ(moments_of(engine->run_queue), expected(c.expected_run));
    EXPECT_EQ(moments_of(engine->post_queue), expected(c.expected_post));
}

// In earlier_post_item_sets_the_start the earliest is the post item at 104, so all move by 500 -
// 104 = 396: 110 becomes 506, 112 becomes 508 and 104 becomes 500. In back_in_time the shift is 50
// - 110 = -60.
INSTANTIATE_TEST_SUITE_P(
    cases, execution_times,
    ::testing::Values(execute_case{"run_queue_sets_the_start", {10, 12}, {}, 500, {500, 502}, {}},
                      execute_case{"earlier_post_item_sets_the_start", {10, 12}, {4}, 500, {506, 508}, {500}},
                      execute_case{"later_post_item_does_not", {10}, {15}, 500, {500}, {505}},
                      execute_case{"back_in_time", {10}, {}, 50, {50}, {}},
                      execute_case{"nothing_planned", {}, {}, 500, {}, {}}),
    [](auto const& info) { return info.param.name; });

// With both private queues empty the item's own moment is the start, so the offset is 200 - 100 =
// 100 and the sub-item in the pre queue goes from 103 to 203.
TEST_F(prepared_items, empty_context_starts_at_the_item_and_keeps_other_queues) {
    item prepared(seq, e, at(100));
    prepared.make_prepare_context();
    item sub(prepared, e);
    sub.when(at(103));
    sub.move_to_pre_queue();
    item idle(prepared, e); // in no queue: keeps its moment
    idle.when(at(104));
    prepared.execute(at(200));
    EXPECT_EQ(engine->pre_queue().front(), sub);
    EXPECT_EQ(sub.when(), at(203));
    EXPECT_EQ(idle.when(), at(104));
    // Later moves go to the engine directly.
    idle.move_to_run_queue();
    EXPECT_EQ(engine->run_queue.front(), idle);
}

// Which queues a sub-item uses is settled when it is made: one made before the context exists goes
// on using the engine's, even though its parent is prepared later.
TEST_F(prepared_items, sub_items_made_before_preparing_keep_the_engine_queues) {
    item prepared(seq, e, at(100));
    item before(prepared, e);
    prepared.make_prepare_context();
    item after(prepared, e);
    EXPECT_EQ(before->run_queue(), &engine->run_queue);
    EXPECT_EQ(after->run_queue(), &prepared->prepare_context()->run_queue);
    after.move_to_run_queue();
    prepared.make_prepare_context(); // the old context lets its items go
    EXPECT_FALSE(after.in_queue());
}

// The call does nothing but warn: the item stays at 1 instead of moving to 5.
TEST_F(prepared_items, executing_an_unprepared_item_warns) {
    item plain(seq, e, at(1));
    captured_output out;
    plain.execute(at(5));
    EXPECT_EQ(out.err(), "Warning: Execute attempted on an unprepared item:\n");
    EXPECT_NE(out.log().find("/clip"), std::string::npos);
    EXPECT_EQ(plain.when(), at(1));
}

TEST_F(prepared_items, shifted_moments_keep_their_clocks) {
    moment start = engine->time(); // with the internal clock at 24:00:00:00
    item prepared(seq, e, start);
    prepared.make_prepare_context();
    item sub(prepared, e);
    sub.move_to_run_queue();
    // The sub-item is the only one planned, so it has to land on the target itself.
    moment target = start;
    target += kerrow::timedelta::from_string("1.5");
    prepared.execute(target);
    moment moved = sub.when();
    EXPECT_EQ(moved.system(), target.system());
    // Stops the test here if the shift lost the clock, since begin() of an empty map must not be
    // read.
    ASSERT_EQ(moved.all_timecodes().map()->size(), 1u);
    // 24 hours at 25 frames a second are 2160000 frames; 1.5 s more are 37.5 frames, which come
    // out as 38.
    EXPECT_EQ(moved.all_timecodes().map()->begin()->second.get_position(), 2160000u + 38u);
}

// Everything below the top item moves by 15 - 10 = 5, on both levels and whether queued or not.
// execute() differs here: it leaves a sub-item that is in no queue at its moment.
TEST_F(prepared_items, transposing_moves_the_whole_tree) {
    item top_item(seq, e, at(10));
    item queued(top_item, e), idle(top_item, e), grandchild(queued, e);
    queued.when(at(12));
    grandchild.when(at(13));
    queued.move_to_run_queue();
    grandchild.move_to_post_queue();
    item other(seq, e, at(14));
    other.move_to_run_queue();
    top_item.move_to_pre_queue();

    top_item.transpose_tree_to_moment(at(15));
    EXPECT_EQ(top_item.when(), at(15));
    EXPECT_EQ(queued.when(), at(17));
    EXPECT_EQ(grandchild.when(), at(18));
    EXPECT_EQ(idle.when(), at(15));
    EXPECT_EQ(engine->pre_queue().front(), top_item);
    // At 12 the queued item stood ahead of this one at 14; moved to 17 it has to stand behind it,
    // so a shift must also put the item in its new place in the queue.
    EXPECT_EQ(engine->run_queue.front(), other);
    EXPECT_EQ(engine->post_queue.front(), grandchild);
    EXPECT_FALSE(idle.in_queue());
}

} // namespace
} // namespace tollary::schedule::testing
