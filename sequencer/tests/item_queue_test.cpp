#include <gtest/gtest.h>

#include <sstream>

#include <boost/asio/io_context.hpp>

#include <chrono>

#include "engine_fixture.hpp"
#include "sequencer/ending_in_pieces.hpp"
#include "sequencer/testing/failure_probe.hpp"

namespace tollary::schedule::testing {
namespace {

class item_queues : public engine_fixture {
protected:
    void SetUp() override { e = add(root, "clip", {{"description", "queued"}}); }
    item top(double at_seconds) { return item(seq, e, at(at_seconds)); }

    trevo::node e;
    item_queue queue;
};

TEST_F(item_queues, empty_queue) {
    EXPECT_TRUE(queue.empty());
    EXPECT_FALSE(queue.front());
    EXPECT_FALSE(queue.changed());
    item i = top(1);
    move_to_container(i, &queue);
    EXPECT_TRUE(queue.changed());
    queue.clear_changed();
    EXPECT_FALSE(queue.changed());
    i.remove_from_container();
    EXPECT_TRUE(queue.changed());
    EXPECT_TRUE(queue.empty());
}

// Trees described by the index of each item's parent (-1: top-level),
// listed in creation order, all at one moment. A queue gives them back in
// depth-first order, parents first, siblings and roots by creation.
struct tree_case {
    char const* name;
    std::vector<int> parents;
    std::vector<int> expected_order; // indexes into the creation order
};

class same_moment_order : public item_queues, public ::testing::WithParamInterface<tree_case> {};

TEST_P(same_moment_order, comes_out_in_creation_order_with_parents_first) {
    auto const& c = GetParam();
    std::vector<item> items;
    for (int p : c.parents) items.push_back(p < 0 ? top(5) : item(items[p], e));
    // Enter in reverse so the hint is no help.
    for (auto it = items.rbegin(); it != items.rend(); ++it) move_to_container(*it, &queue);
    std::vector<std::int32_t> expected;
    for (int index : c.expected_order) expected.push_back(items[index]->serial());
    for (std::size_t i = 0; i < items.size(); ++i)
        for (std::size_t j = 0; j < items.size(); ++j) {
            auto pos = [&](std::size_t k) {
                return std::find(c.expected_order.begin(), c.expected_order.end(), int(k)) - c.expected_order.begin();
            };
            EXPECT_EQ(items[i] < items[j], pos(i) < pos(j)) << i << " < " << j;
        }
    EXPECT_EQ(serials_in(queue), expected);
}

INSTANTIATE_TEST_SUITE_P(
    trees, same_moment_order,
    ::testing::Values(tree_case{"roots", {-1, -1, -1}, {0, 1, 2}},
                      tree_case{"chain", {-1, 0, 1, 2}, {0, 1, 2, 3}},
                      tree_case{"siblings", {-1, 0, 0, 0}, {0, 1, 2, 3}},
                      // 0 { 1 { 3, 5 }, 2 { 4 } }, 6
                      tree_case{"interleaved", {-1, 0, 0, 1, 2, 1, -1}, {0, 1, 3, 5, 2, 4, 6}},
                      // a later root's children after an earlier root's grandchildren
                      tree_case{"two_trees", {-1, -1, 1, 0, 3}, {0, 3, 4, 1, 2}}),
    [](auto const& info) { return info.param.name; });

TEST_F(item_queues, earlier_moments_come_first_whatever_the_ancestry) {
    item parent = top(5);
    item child(parent, e);
    child.when(at(2));
    move_to_container(parent, &queue);
    move_to_container(child, &queue);
    EXPECT_EQ(queue.front(), child);
    EXPECT_TRUE(child < parent);
}

TEST_F(item_queues, new_moment_moves_a_queued_item) {
    item a = top(1), b = top(2), c = top(3);
    for (item const& i : {a, b, c}) move_to_container(i, &queue);
    queue.clear_changed();
    a.when(at(2.5));
    EXPECT_TRUE(queue.changed());
    EXPECT_TRUE(a.in_queue());
    EXPECT_EQ(serials_in(queue), (std::vector<std::int32_t>{b->serial(), a->serial(), c->serial()}));
}

TEST_F(item_queues, re_sorting_keeps_ascending_insertion_cheap_and_correct) {
    std::vector<item> items;
    for (int i = 0; i < 50; ++i) {
        items.push_back(top(i));
        move_to_container(items.back(), &queue);
    }
    // Move the first to the middle, the last to the front.
    items[0].when(at(24.5));
    items[49].when(at(-1));
    std::vector<std::int32_t> expected{items[49]->serial()};
    for (int i = 1; i < 25; ++i) expected.push_back(items[i]->serial());
    expected.push_back(items[0]->serial());
    for (int i = 25; i < 49; ++i) expected.push_back(items[i]->serial());
    EXPECT_EQ(serials_in(queue), expected);
}

TEST_F(item_queues, re_linking_a_queued_subtree_keeps_the_queue_sound) {
    // a { b { c } } and d, all at one moment; b moves below d while b and c
    // are queued. The queue must follow the new ancestry and stay usable.
    item a = top(5), d = top(5);
    item b(a, e);
    item c(b, e);
    for (item const& i : {a, b, c, d}) move_to_container(i, &queue);
    b.parent(d);
    EXPECT_EQ(queue.size(), 4u);
    EXPECT_TRUE(b.in_queue() && c.in_queue());
    item later = top(5);
    move_to_container(later, &queue);
    c.remove_from_container(); // found although its ancestry changed
    EXPECT_FALSE(c.in_queue());
    move_to_container(c, &queue);
    EXPECT_EQ(serials_in(queue),
              (std::vector<std::int32_t>{a->serial(), d->serial(), b->serial(), c->serial(), later->serial()}));
}

TEST_F(item_queues, emancipated_item_keeps_its_queue_and_takes_its_new_place) {
    item a = top(5), x = top(5);
    item b(a, e);
    for (item const& i : {a, b, x}) move_to_container(i, &queue);
    b.emancipate();
    EXPECT_TRUE(b.in_queue());
    EXPECT_FALSE(b.parent());
    // b is a top-level item now: after the older root x.
    EXPECT_EQ(serials_in(queue), (std::vector<std::int32_t>{a->serial(), x->serial(), b->serial()}));
}

// Once for the run, however many of its items are as deep (a stack of
// each was hundreds of lines); whoever follows the run hears why it was
// cut short.
TEST_F(item_queues, generation_100_is_refused_with_the_exact_text_once_a_run) {
    std::vector<item> chain{top(1)};
    auto const probe = std::make_shared<failure_probe>();
    chain.front().set_actor_data(probe);
    captured_output out;
    while (chain.back()->generation() < 100) chain.push_back(item(chain.back(), e));
    out.clear();
    item deep = chain.back();
    deep.move_to_run_queue();
    EXPECT_FALSE(deep.in_queue());
    EXPECT_TRUE(engine->run_queue.empty());
    EXPECT_EQ(out.err(),
              "Error: Won't enqueue 100 generation items.  Possible inifinite recursion\n"
              "Generation=100\n");
    EXPECT_EQ(out.log(), "");
    EXPECT_TRUE(probe->failed);
    EXPECT_EQ(e->get_attribute("status"), "runqueue");

    out.clear();
    item const sibling(chain[99], e);
    sibling.move_to_run_queue();
    EXPECT_FALSE(sibling.in_queue());
    EXPECT_EQ(out.err(), "");

    out.clear();
    chain[99].move_to_run_queue();
    EXPECT_TRUE(chain[99].in_queue());
    EXPECT_EQ(out.err(), "");
}

TEST_F(item_queues, item_without_element_is_not_queued) {
    item i(seq, trevo::node(), at(1));
    captured_output out;
    i.move_to_run_queue();
    EXPECT_FALSE(i.in_queue());
    EXPECT_EQ(out.err(), "Item not enqueued due to missing element:\n");
}

TEST_F(item_queues, moving_leaves_the_previous_queue) {
    item i = top(1);
    i.move_to_pre_queue();
    i.move_to_run_queue();
    EXPECT_TRUE(engine->pre_queue().empty());
    EXPECT_EQ(engine->run_queue.front(), i);
    i.move_to_post_queue();
    EXPECT_TRUE(engine->run_queue.empty());
    EXPECT_EQ(engine->post_queue.front(), i);
    move_to_container(i, nullptr);
    EXPECT_FALSE(i.in_queue());
    EXPECT_TRUE(engine->post_queue.empty());
}

TEST_F(item_queues, detach_and_destruction_clear_every_member) {
    std::vector<item> items{top(1), top(2), top(3)};
    {
        item_queue local;
        for (item const& i : items) move_to_container(i, &local);
        local.detach_all_items();
        for (item const& i : items) EXPECT_FALSE(i.in_queue());
        for (item const& i : items) move_to_container(i, &local);
    }
    for (item const& i : items) EXPECT_FALSE(i.in_queue());
}

TEST_F(item_queues, queue_holds_its_items_alive_and_prints_their_stacks) {
    weak_item w;
    {
        item i = top(1);
        i.set_variable("v", "1");
        move_to_container(i, &queue);
        w = i;
    }
    EXPECT_FALSE(w.expired());
    std::ostringstream text;
    text << queue;
    EXPECT_EQ(text.str(), "/clip 2024-01-01T00:00:01.000000000Z\n    v=\"1\"\n\n");
    queue.detach_all_items();
    EXPECT_TRUE(w.expired());
    std::ostringstream none;
    none << queue;
    EXPECT_EQ(none.str(), "");
}

TEST_F(item_queues, entering_a_queue_wakes_the_event_loop) {
    run_ready();
    top(1).move_to_pre_queue();
    // notify() leaves one handler ready in the loop.
    EXPECT_TRUE(core->process(kerrow::timedelta::zero()));
}

} // namespace
} // namespace tollary::schedule::testing

namespace tollary::schedule::testing {
namespace {

// A queue let go of in pieces of one item, on a loop of the test's own:
// empty at once, each item's link cleared at its turn; between two pieces
// one of them enters the queue again (and stays), another is moved in
// time (and stays out), and a detach at once ends what is left.
TEST_F(item_queues, let_go_of_in_pieces_is_empty_at_once_and_keeps_what_came_back) {
    for (bool const ended_at_once : {false, true}) {
        SCOPED_TRACE(ended_at_once ? "the rest detached at once" : "every piece on the loop");
        boost::asio::io_context io;
        std::vector<item> items;
        for (int k = 0; k < 20; ++k) {
            items.push_back(top(k));
            move_to_container(items.back(), &queue);
        }
        int pieces = 0;
        ending_pieces.piece_time = std::chrono::microseconds(0);
        ending_pieces.steps_per_look = 1;
        ending_pieces.between = [&] {
            if (++pieces != 2) return;
            move_to_container(items[15], &queue);
            items[17].when(at(99));
        };
        queue.detach_all_items_in_pieces(io, {});
        EXPECT_TRUE(queue.empty());
        EXPECT_FALSE(items[0].in_queue());
        if (ended_at_once) {
            while (pieces < 2) io.run_one();
            queue.detach_all_items();
            EXPECT_TRUE(queue.empty());
            move_to_container(items[15], &queue);
        }
        io.run();
        ending_pieces = {};
        EXPECT_EQ(pieces, ended_at_once ? 2 : 19);
        for (int k = 0; k < 20; ++k) {
            bool const back = k == 15;
            EXPECT_EQ(items[k]->current_container() != nullptr, back) << k;
            EXPECT_EQ(items[k].in_queue(), back) << k;
        }
        EXPECT_EQ(queue.size(), 1u);
        EXPECT_EQ(queue.front(), items[15]);
        queue.detach_all_items();
    }
}

} // namespace
} // namespace tollary::schedule::testing
