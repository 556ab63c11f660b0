/*
 * Checks how node iterators hand out elements through filters, and how an iterator monitor works
 * out when that offer next changes. The fixture starts the engine and registers children_iterator
 * for group elements; other elements without a factory fall back to an iterator that offers the
 * element itself. A typical test puts XML under the root, stores an item for it in the shared
 * context, asks the engine for the element's iterator, then either drains it or passes it to a
 * monitor. The context has to be set before the iterator is looked up, because lookup and walking
 * both take it. Monitor tests compare times in hours from the fixture's zero, or count callbacks
 * and log lines.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sequencer/iterator_monitor.hpp"
#include "sequencer/node_filters.hpp"
#include "sequencer/node_iterator.hpp"
#include "sequencer/testing/hang_guard.hpp"
#include "sequencer/text_access.hpp"
#include "sequencer/timealign.hpp"
#include "sequencer_fixture.hpp"
#include "kerrow/testing/time_zone.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/text.hpp"
#include "trevo/treeutil/xml.hpp"

namespace tollary::schedule::testing {
namespace {

using kerrow::testing::scoped_time_zone;

// Walks the element's children in document order, each through its own
// iterator, so nested iterating elements are expanded in place.
class children_iterator : public node_iterator_impl {
public:
    using node_iterator_impl::node_iterator_impl;

    // Clears all three fields, so the next get_next starts again at the first child with newly
    // looked-up sub-iterators. A child that was refused or already delivered is then offered
    // again.
    void reset() override {
        current = trevo::node();
        sub = node_iterator();
        started = false;
    }
    bool endless() override { return false; }
    // Returns the next node that some child's iterator gives through the filter, or null when the
    // children are used up. The first call only positions the walk, so creating the iterator looks
    // up nothing. After the end, started stays true and sub stays null, so further calls keep
    // returning null until reset.
    trevo::node get_next(item i, node_filter& f) override {
        if (!started) {
            started = true;
            step(iterated_element->first_child());
        }
        // A null sub means past the last child. The same sub is asked again on each call, so a
        // nested group can deliver several nodes before the walk moves on; only its null answer
        // leads to the next sibling.
        while (!sub.is_null()) {
            if (trevo::node n = sub.get_next(i, f)) return n;
            step(current->next_sibling());
        }
        return trevo::node();
    }
    san_result set_as_next(std::string const&) override { return san_ignored; }
    // Names direct children only, whatever the walk has reached. Nodes inside a nested group come
    // from that group's own iterator.
    void get_monitor_nodes(std::vector<trevo::node>& nodes) override {
        for (trevo::node c = iterated_element->first_child(); c; c = c->next_sibling()) nodes.push_back(c);
    }

private:
    // Moves current and sub together, so that sub always belongs to current. With a null node it
    // clears both, which ends the loop in get_next.
    void step(trevo::node n) {
        current = n;
        sub = n ? iter_engine.find_iterator_for(n, context_item, iter_logger) : node_iterator();
    }

    trevo::node current;
    node_iterator sub;
    // Tells a walk not yet begun from one that has ended, since current and sub are null in both.
    bool started = false;
};

class node_iterators : public sequencer_fixture {
protected:
    // The begin and end windows in the tests are times of day, so the zone is fixed before the
    // engine is started. With it hours(8) is the moment a window beginning at 8 opens, whatever
    // the machine's own zone.
    node_iterators() : zone("UTC0") {
        start();
        seq.add_iterator_factory("group", [](sequencer engine, trevo::node settings, trevo::node element, item i,
                                             kerrow::logger_ptr logger) {
            return node_iterator(new children_iterator(engine, settings, element, i, logger));
        });
    }
    // Parses the text and inserts the element under root before returning it, which is why logged
    // paths such as /group/x start at it.
    trevo::node xml(std::string const& text) {
        trevo::node e = trevo::treeutil::xml_to_element(doc(), text);
        root->insert_before(e, trevo::node::null);
        return e;
    }
    // Drains the iterator from wherever it stands, without a reset, and stops at the first null.
    // It needs an iterator that ends, and context must already be set.
    std::vector<std::string> walk(node_iterator const& t, node_filter f) {
        std::vector<std::string> names;
        while (trevo::node n = t.get_next(context, f)) names.push_back(trevo::treeutil::name(n));
        return names;
    }
    moment hours(double h) const { return at(h * 3600); }

    scoped_time_zone zone;
    item context;
};

TEST_F(node_iterators, the_default_iterator_offers_its_element_once_until_reset) {
    trevo::node cue = element(root, "cue", {{"name", "one"}});
    context = seq.create_context(cue);
    node_iterator t = seq.find_iterator_for(cue, context);
    ASSERT_TRUE(dynamic_cast<default_node_iterator*>(t.impl()));
    EXPECT_EQ(walk(t, node_filter()), std::vector<std::string>{"one"});
    // Already delivered by walk, so the element is not offered a second time.
    EXPECT_FALSE(t.get_next(context));
    t.reset();
    EXPECT_EQ(t.get_next(context), cue);
    EXPECT_FALSE(t.endless());

    // set_as_next re-arms it for any name without a slash.
    EXPECT_EQ(t.set_as_next("anything"), san_set);
    EXPECT_EQ(t.get_next(context), cue);
    EXPECT_EQ(t.set_as_next("a/b"), san_failed);
    // The refused path leaves the iterator as it was: spent by the delivery just before.
    EXPECT_FALSE(t.get_next(context));
    EXPECT_EQ(count_in_log("Invalid path: 'a/b', should not contain '/'.\n"), 1u);
}

TEST_F(node_iterators, a_rejected_element_stays_undelivered_and_each_refusal_is_logged) {
    logger->set_accepted_level(95);
    trevo::node cue = element(root, "cue", {{"name", "one"}});
    context = seq.create_context(cue);
    node_iterator t = seq.find_iterator_for(cue, context);
    node_filter never_used(new never());
    EXPECT_FALSE(t.get_next(context, never_used));
    EXPECT_FALSE(t.get_next(context, never_used));
    EXPECT_EQ(count_in_log("Ignoring invalid node '' node: 'one', path: '/one' , based on filter: 'never'.\n"), 2u);
    // Two refusals have not used the element up, so a call without the filter still delivers it.
    EXPECT_EQ(t.get_next(context), cue);
}

TEST_F(node_iterators, the_null_iterator_offers_nothing_and_says_so) {
    logger->set_accepted_level(95);
    // The iterator below is built without a logger, so its messages are counted only because this
    // context supplies one.
    kerrow::scoped_logger_context logging(logger);
    node_iterator t;
    EXPECT_TRUE(t.is_null());
    EXPECT_FALSE(t.endless());
    EXPECT_FALSE(t.get_next(context));
    EXPECT_EQ(t.set_as_next("x"), san_failed);
    t.reset();
    std::vector<trevo::node> nodes;
    t.get_monitor_nodes(nodes);
    EXPECT_TRUE(nodes.empty());
    EXPECT_FALSE(t.get_iterator_node());
    EXPECT_EQ(count_in_log("Not endless iterator.\n"), 1u);
    EXPECT_EQ(count_in_log("Get next failed, pimpl == NULL.\n"), 1u);
    EXPECT_EQ(count_in_log("Set as next failed, pimpl == NULL.\n"), 1u);
}

TEST_F(node_iterators, nested_iterators_give_their_nodes_in_document_order_through_the_filter) {
    trevo::node group =
        xml("<group><a/><group name='inner'><b/><c skip='yes'/><group name='deep'><d/></group></group><e/></group>");
    context = seq.create_context(group);
    node_iterator t = seq.find_iterator_for(group, context);
    node_filter not_skipped(
        trevo::treeutil::xml_to_element(doc(), "<use_child_if><not><has_attribute><name>skip</name></has_attribute>"
                                               "</not></use_child_if>"));
    // The groups inner and deep are expanded and never appear themselves. c is refused by its skip
    // attribute, its iterator answers null, and the walk goes on to deep and d.
    EXPECT_EQ(walk(t, not_skipped), (std::vector<std::string>{"a", "b", "d", "e"}));
    EXPECT_TRUE(walk(t, not_skipped).empty());
    t.reset();
    EXPECT_EQ(walk(t, node_filter()), (std::vector<std::string>{"a", "b", "c", "d", "e"}));
}

// -- monitors ----------------------------------------------------------------

TEST_F(node_iterators, a_monitor_answers_when_the_window_of_the_element_next_opens) {
    trevo::node cue = xml("<cue begin='0 0 8 * * *' end='0 0 20 * * *'/>");
    context = seq.create_context(cue);
    node_filter windows(new timealign_filter());
    struct {
        double at_hour;
        double answer_hour;
    } const cases[] = {{12, 32}, {21, 32}, {7, 8}};
    // Only openings count, not closings: at 12 the window is open until 20, yet the answer is 8
    // the next day, 24 + 8 = 32. At 21 it is the same 32, and at 7 it is 8 the same day.
    for (auto const& c : cases) {
        iterator_monitor m = iterator_monitor::create(context, windows, nullptr, hours(c.at_hour), logger);
        use_time const answer = m.monitor(seq.find_iterator_for(cue, context));
        ASSERT_FALSE(answer.infinite) << c.at_hour;
        EXPECT_EQ(answer.when, hours(c.answer_hour)) << c.at_hour;
    }
    // A filter that refuses everything leaves no time to wait for, and neither does a monitor that
    // was never created; both answer infinite.
    iterator_monitor none = iterator_monitor::create(context, node_filter(new never()), nullptr, hours(1), logger);
    EXPECT_TRUE(none.monitor(seq.find_iterator_for(cue, context)).infinite);
    EXPECT_TRUE(iterator_monitor().monitor(seq.find_iterator_for(cue, context)).infinite);
}

TEST_F(node_iterators, a_monitor_answers_the_earliest_change_among_the_iterators_nodes) {
    trevo::node group = xml("<group><x begin='0 0 8 * * *' end='0 0 20 * * *'/>"
                            "<y begin='0 0 10 * * *' end='0 0 11 * * *'/></group>");
    context = seq.create_context(group);
    iterator_monitor m = iterator_monitor::create(context, node_filter(new timealign_filter()), nullptr, hours(9),
                                                  logger);
    use_time const answer = m.monitor(seq.find_iterator_for(group, context));
    ASSERT_FALSE(answer.infinite);
    // x is already open at 9 and next opens at 32, so y's opening at 10 is the earliest.
    EXPECT_EQ(answer.when, hours(10));
}

// The monitor's walk a node a step answers what the walk at once answers,
// nested iterators too; a node it has not come to yet that changes between
// two steps is seen as it is when the walk comes to it.
TEST_F(node_iterators, a_monitor_in_steps_answers_as_at_once) {
    trevo::node group = xml("<group><x begin='0 0 8 * * *' end='0 0 20 * * *'/><group name='inner'>"
                            "<y begin='0 0 12 * * *' end='0 0 13 * * *'/><z begin='0 0 10 * * *' end='0 0 11 * * *'/>"
                            "</group><w begin='0 0 16 * * *' end='0 0 17 * * *'/></group>");
    context = seq.create_context(group);
    node_filter windows(new timealign_filter());
    struct {
        double at_hour;
        char const* changed; // made to open at 9 after the first step (null: none)
    } const cases[] = {{7, nullptr}, {9, nullptr}, {10.5, nullptr}, {14, nullptr}, {21, nullptr}, {8.5, "w"}};
    for (auto const& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.at_hour << (c.changed ? c.changed : ""));
        iterator_monitor const once = iterator_monitor::create(context, windows, nullptr, hours(c.at_hour), logger);
        iterator_monitor const stepped = iterator_monitor::create(context, windows, nullptr, hours(c.at_hour), logger);
        node_iterator const t = seq.find_iterator_for(group, context);
        std::optional<use_time> answer;
        int calls = 0;
        while (!answer) {
            // Declared inside the loop, so every call starts with a budget of one step.
            std::size_t steps = 1;
            answer = stepped.monitor_within(t, steps);
            // w is the last child, so after one step the walk has not reached it. At 8.5 the
            // unchanged tree would give 10, from z; an answer of 9 shows that w was read with its
            // new window.
            if (++calls == 1 && c.changed) {
                trevo::node const n = trevo::treeutil::get_entry(group, c.changed);
                n->set_attribute("begin", "0 0 9 * * *");
                n->set_attribute("end", "0 0 10 * * *");
            }
        }
        // Guards the comparison: an answer given in a call or two would not have tested resuming.
        EXPECT_GT(calls, 3);
        // At once, the tree as the walk in steps found it at its end.
        use_time const at_once = once.monitor(seq.find_iterator_for(group, context));
        ASSERT_FALSE(answer->infinite);
        ASSERT_FALSE(at_once.infinite);
        EXPECT_EQ(answer->when, at_once.when);
        if (c.changed) EXPECT_EQ(answer->when, hours(9));
        // The cases share one tree, so w gets its first window back.
        if (c.changed) {
            trevo::node const n = trevo::treeutil::get_entry(group, c.changed);
            n->set_attribute("begin", "0 0 16 * * *");
            n->set_attribute("end", "0 0 17 * * *");
        }
    }
}

TEST_F(node_iterators, a_monitor_calls_back_once_in_a_task_after_a_change_of_a_watched_node) {
    set_string(settings, "log_level", "95"); // the loop reads it at every pass
    // The monitor logs before this test first runs settle, so the level is set on the logger
    // directly as well.
    logger->set_accepted_level(95);
    trevo::node group = xml("<group><x/></group>");
    context = seq.create_context(group);
    int calls = 0;
    iterator_monitor m =
        iterator_monitor::create(context, node_filter(), [&calls] { ++calls; }, hours(0), logger);
    m.monitor(seq.find_iterator_for(group, context));
    EXPECT_EQ(count_in_log("Monitor: /group\n"), 1u);
    EXPECT_EQ(count_in_log("Monitor: /group/x\n"), 1u);

    trevo::treeutil::get_entry(group, "x")->set_attribute("mode", "on");
    EXPECT_EQ(calls, 0); // posted, not called inside the change
    settle();
    EXPECT_EQ(calls, 1);
    element(group, "z");
    group->set_attribute("mode", "on");
    settle();
    // The callback is spent after one change, though the insertion of z is still logged.
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(count_in_log("Iterator monitor child inserted: /group/z\n"), 1u);
}

TEST_F(node_iterators, a_disposed_monitor_ends_its_sub_item_and_stops_watching) {
    trevo::node group = xml("<group><x/></group>");
    context = seq.create_context(group);
    int calls = 0;
    iterator_monitor m =
        iterator_monitor::create(context, node_filter(), [&calls] { ++calls; }, hours(0), logger);
    m.monitor(seq.find_iterator_for(group, context));
    // Monitoring creates a child item of the context for the group, and its life shows whether the
    // monitor still holds on.
    std::vector<item> subs = lock_child_items_still_alive(context);
    ASSERT_EQ(subs.size(), 1u);
    EXPECT_TRUE(subs[0].is_active());
    EXPECT_EQ(subs[0].element(), group);
    // Copies share the sub-item. Disposing m empties only m; the sub-item ends when the last
    // holder is disposed.
    iterator_monitor copy = m;
    m.dispose();
    EXPECT_TRUE(m.is_null());
    EXPECT_TRUE(subs[0].is_active()); // the copy still holds it
    copy.dispose();
    EXPECT_FALSE(subs[0].is_active());
    group->set_attribute("mode", "on");
    settle();
    EXPECT_EQ(calls, 0);
}

// Offers nothing, but depends on the element its text names, as a
// reference's iterator depends on its target.
class jump_iterator : public empty_iterator {
public:
    using empty_iterator::empty_iterator;
    // The text is a path looked up from the element itself, so /g yields the group that contains
    // the jump.
    void get_monitor_nodes(std::vector<trevo::node>& nodes) override {
        std::string const path = trevo::treeutil::simple_flatten(iterated_element);
        nodes.push_back(trevo::treeutil::get_entry(iterated_element, path));
    }
};

TEST_F(node_iterators, a_monitor_leaves_out_a_node_that_leads_back_into_its_evaluation) {
    seq.add_iterator_factory("jump", [](sequencer engine, trevo::node settings, trevo::node element, item i,
                                        kerrow::logger_ptr logger) {
        return node_iterator(new jump_iterator(engine, settings, element, i, logger));
    });
    trevo::node group = xml("<group name='g'><x begin='0 0 10 * * *' end='0 0 11 * * *'/><jump>/g</jump></group>");
    context = seq.create_context(group);
    iterator_monitor m = iterator_monitor::create(context, node_filter(new timealign_filter()), nullptr, hours(9),
                                                  logger);
    // Set up before the call, because following g to jump and back to g would never end.
    hang_guard const guard("the monitor of a node that leads back into itself");
    use_time const answer = m.monitor(seq.find_iterator_for(group, context));
    // x still counts.
    ASSERT_FALSE(answer.infinite);
    EXPECT_EQ(answer.when, hours(10));
    EXPECT_EQ(count_in_log("Reference cycle: the monitor of /g leads back into it.\n"), 1u);
}

} // namespace
} // namespace tollary::schedule::testing
