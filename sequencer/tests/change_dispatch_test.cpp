// The engine as its document's listener: changes reach the active items
// of the element concerned, handler entries follow their mode, and a new
// settings element resets the engine.

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

#include "sequencer/active_item.hpp"
#include "sequencer/feedback.hpp"
#include "sequencer/text_access.hpp"
#include "sequencer_fixture.hpp"

namespace tollary::schedule::testing {
namespace {

// Every callback as one line: what, the item's element, the node.
struct listening_data : kerrow::body, active_item {
    // Not owned: it points at the fixture's `calls`, which has to outlive the use of this data.
    std::vector<std::string>* calls;
    explicit listening_data(std::vector<std::string>* c) : calls(c) {}
    // The line starts with the name of the item's own element, so one shared list shows which of
    // several listeners heard a change, and in which order.
    void note(item const& i, std::string const& what) { calls->push_back(trevo::treeutil::name(i.element()) + " " + what); }

    void attribute_changed(item i, trevo::node, std::string const& name, std::string const& old_value,
                           std::string const& new_value) override {
        note(i, "attribute " + name + " " + old_value + ">" + new_value);
    }
    void child_attribute_changed(item i, trevo::node child, std::string const& name, std::string const&,
                                 std::string const& new_value) override {
        note(i, "child attribute " + trevo::treeutil::name(child) + "." + name + "=" + new_value);
    }
    void child_inserted(item i, trevo::node child) override { note(i, "inserted " + trevo::treeutil::name(child)); }
    void child_removed(item i, trevo::node child) override { note(i, "removed " + trevo::treeutil::name(child)); }
    void child_moved(item i, trevo::node, trevo::node child, trevo::node old_parent,
                     std::string const& old_name) override {
        note(i, "moved in " + trevo::treeutil::name(child) + " from " + trevo::treeutil::name(old_parent) + "/" +
                    old_name);
    }
    void child_moved_away(item i, trevo::node new_parent, trevo::node child, trevo::node,
                          std::string const&) override {
        note(i, "moved away " + trevo::treeutil::name(child) + " to " + trevo::treeutil::name(new_parent));
    }
    void child_text_changed(item i, trevo::node, std::string const&, std::string const& new_text) override {
        note(i, "text " + new_text);
    }
};

class change_dispatch : public sequencer_fixture {
protected:
    void SetUp() override {
        start();
        settle();
        show = element(root, "show");
        a = element(show, "clip", {{"name", "a"}});
        b = element(show, "clip", {{"name", "b"}});
        text(a, "one");
        // Delivers the changes made by building the tree while nothing listens, so `calls` starts
        // empty. The text given to a is needed by the cases that change its first child.
        settle();
    }
    // Lets the items go while `calls` still exists; left to the destructor, `calls`, declared
    // later, would be destroyed first.
    void TearDown() override { items.clear(); }

    // An item active on the element (planned far ahead) that records.
    item listen(trevo::node const& e) {
        item i(seq, e, at(3600));
        i.set_actor_data(std::make_shared<listening_data>(&calls));
        i.move_to_pre_queue();
        items.push_back(i);
        return i;
    }

    trevo::node show, a, b;
    std::vector<item> items;
    std::vector<std::string> calls;
};

// The nodes a change case works on.
struct scene {
    trevo::document doc;
    trevo::node show, a, b;
    trevo::node clip(std::string const& name) const {
        trevo::node n = doc->create_element("clip");
        n->set_attribute("name", name);
        return n;
    }
};

struct change_case {
    char const* name;
    std::function<void(scene const&)> change;
    std::vector<std::string> calls;
};

class change_cases : public change_dispatch, public ::testing::WithParamInterface<change_case> {};

TEST_P(change_cases, reach_the_items_of_the_element_concerned) {
    // Items listen on show and on its child a, but not on b. A change of a's attribute is thus
    // heard twice, first by a and then by show as a child's change, while an insertion into a is
    // heard by a alone, since show is not the new node's parent.
    listen(show);
    listen(a);
    GetParam().change(scene{doc(), show, a, b});
    settle();
    EXPECT_EQ(calls, GetParam().calls);
}

// A replacement arrives as a removal followed by an insertion. A move does not: the old parent
// hears that the child moved away, then the new one hears that it moved in.
INSTANTIATE_TEST_SUITE_P(
    cases, change_cases,
    ::testing::Values(
        change_case{"attribute",
                    [](scene const& s) { s.a->set_attribute("layer", "2"); },
                    {"a attribute layer >2", "show child attribute a.layer=2"}},
        change_case{"insertion", [](scene const& s) { s.a->insert_before(s.clip("c"), trevo::node::null); },
                    {"a inserted c"}},
        change_case{"removal", [](scene const& s) { s.show->remove_child(s.b); }, {"show removed b"}},
        change_case{"replacement", [](scene const& s) { s.show->replace_child(s.b, s.clip("n")); },
                    {"show removed b", "show inserted n"}},
        change_case{"move in and away", [](scene const& s) { s.a->insert_before(s.b, trevo::node::null); },
                    {"show moved away b to a", "a moved in b from show/b"}},
        change_case{"text", [](scene const& s) { s.a->first_child()->value("two"); }, {"a text two"}}),
    [](::testing::TestParamInfo<change_case> const& info) {
        std::string name = info.param.name;
        for (char& c : name)
            if (c == ' ') c = '_';
        return name;
    });

TEST_F(change_dispatch, text_changes_arrive_at_once_the_others_with_the_next_pass) {
    listen(a);
    a->first_child()->value("two");
    // There is no settle before this check: the text change is reported inside the call of value.
    // The attribute change below is queued, so the count stays at 1 until the pass runs.
    EXPECT_EQ(calls, std::vector<std::string>{"a text two"});
    a->set_attribute("layer", "1");
    EXPECT_EQ(calls.size(), 1u);
    settle();
    EXPECT_EQ(calls.size(), 2u);
}

// An item's data that, hearing one attribute value, changes the tree or
// throws.
struct reacting_data : listening_data {
    // The change to react to, as "name=value". Left empty it matches nothing, because the text it
    // is compared with contains at least the equals sign.
    std::string when;
    std::function<void()> react;
    using listening_data::listening_data;
    void attribute_changed(item i, trevo::node n, std::string const& name, std::string const& old_value,
                           std::string const& new_value) override {
        // Recorded before react runs, so a change whose reaction throws is still in the list.
        listening_data::attribute_changed(i, n, name, old_value, new_value);
        if (name + "=" + new_value == when) react();
    }
};

// Changes of attributes in a row (a handler's write-back of thousands)
// share tasks; the items hear each in the order of a task each: the ones
// after an insertion after it, a change made while they are heard after
// all of them, and those after a change whose item throws still.
TEST_F(change_dispatch, attribute_changes_in_a_row_are_heard_in_order) {
    item const on_a(seq, a, at(3600));
    auto data = std::make_shared<reacting_data>(&calls);
    on_a.set_actor_data(data);
    on_a.move_to_pre_queue();
    items.push_back(on_a);
    std::vector<std::string> expected;
    std::size_t const tasks_before = engine().pending_document_tasks();
    for (int k = 0; k < 300; ++k) {
        a->set_attribute("layer", std::to_string(k));
        expected.push_back("a attribute layer " + (k ? std::to_string(k - 1) : std::string()) + ">" +
                           std::to_string(k));
        if (k == 150) {
            // Interrupts the row after 150. If the attribute changes from 151 on joined the task
            // queued before this insertion, they would be heard ahead of it.
            a->insert_before(doc()->create_element("cue"), trevo::node::null);
            expected.push_back("a inserted cue");
        }
    }
    // Fewer tasks than changes.
    EXPECT_LT(engine().pending_document_tasks() - tasks_before, 50u);
    data->when = "layer=100";
    // Runs while the change to 100 is delivered, with 199 attribute changes and the insertion
    // still to be heard. The change made here queues behind those, so its line comes last.
    data->react = [this] { a->set_attribute("mark", "x"); };
    settle();
    expected.push_back("a attribute mark >x");
    EXPECT_EQ(calls, expected);

    calls.clear();
    data->when = "layer=b10";
    data->react = [] { throw std::runtime_error("refused"); };
    // The reaction throws at b10, the eleventh of twenty. The nine after it must still be heard,
    // and none may be repeated, which makes 20 calls in total.
    for (int k = 0; k < 20; ++k) a->set_attribute("layer", "b" + std::to_string(k));
    // The exception may leave changes for a later pass, so up to three are run while tasks remain.
    for (int k = 0; k < 3 && engine().pending_document_tasks(); ++k) settle();
    ASSERT_EQ(calls.size(), 20u);
    EXPECT_EQ(calls.back(), "a attribute layer b18>b19");
    EXPECT_EQ(count_in_log("refused"), 1u) << log_target->text();
}

// A change that no active item hears, as its element's or as a child's,
// is not queued, and an item active after it does not hear it; a parent's
// item that turned active after a sibling's unheard change hears the next.
TEST_F(change_dispatch, only_changes_that_active_items_hear_are_queued) {
    listen(b);
    std::size_t const before = engine().pending_document_tasks();
    // Neither a nor its parent show has an active item, and the one on the sibling b does not
    // count, so the number of tasks stays the same.
    a->set_attribute("layer", "1");
    EXPECT_EQ(engine().pending_document_tasks(), before);
    listen(a);
    settle();
    EXPECT_TRUE(calls.empty());

    trevo::node const c = element(show, "clip", {{"name", "c"}});
    settle();
    c->set_attribute("layer", "1");
    listen(show);
    c->set_attribute("layer", "2");
    a->set_attribute("layer", "2");
    settle();
    // The first change of c came before show had an item and is not delivered later. The old value
    // of a is 1, which was set while nobody listened: the change was left out of the queue, not
    // out of the tree.
    EXPECT_EQ(calls, (std::vector<std::string>{"show child attribute c.layer=2", "a attribute layer 1>2",
                                               "show child attribute a.layer=2"}));
}

TEST_F(change_dispatch, removing_an_element_deactivates_all_its_items_in_one_task) {
    std::vector<item> three{listen(b), listen(b), listen(b)};
    std::size_t const tasks_before = engine().pending_document_tasks();
    // The three items share one deactivation task. They are ended rather than told of the removal,
    // and show has no listener, so `calls` stays empty below.
    show->remove_child(b);
    // The deactivation and the removal event.
    EXPECT_EQ(engine().pending_document_tasks(), tasks_before + 2);
    settle();
    for (item const& i : three) EXPECT_FALSE(i.is_active());
    EXPECT_FALSE(engine().has_items(b));
    EXPECT_TRUE(calls.empty());
}

TEST_F(change_dispatch, every_change_is_traced_and_the_engine_status_only_at_100) {
    set_string(settings, "log_level", "80");
    settle();
    log_target->clear();
    std::uint64_t const before = engine().event_count();
    settings->set_attribute("status", "busy");
    a->set_attribute("layer", "3");
    trevo::node n = doc()->create_element("clip");
    // Not counted, because n is not in the tree yet. The three events are status, layer and the
    // replacement; status takes the first number although its line is not logged at 80, so layer
    // carries before + 2 and the replacement before + 3.
    n->set_attribute("name", "n");
    show->replace_child(b, n);
    EXPECT_EQ(engine().event_count(), before + 3);
    EXPECT_EQ(count_in_log("evnt /scheduler status="), 0u);
    EXPECT_EQ(count_in_log("evnt /show/a layer=\"3\" [" + std::to_string(before + 2) + "]\n"), 1u);
    EXPECT_EQ(count_in_log("evnt /show/b replaced by n[" + std::to_string(before + 3) + "]\n"), 1u);
}

// Writing a feedback line is itself a tree change, which the engine traces at
// 80: that trace reaches the engine's log, never the feedback log again.
TEST_F(change_dispatch, tracing_at_80_never_feeds_a_feedback_log_its_own_changes) {
    set_string(settings, "log_level", "80");
    settle();
    trevo::node feedback = element(element(root, "state"), "feedback");
    item i(seq, element(show, "work"), at(3600));
    auto writer = std::make_shared<trevo_feedback>(seq, feedback, 50);
    i.set_actor_data(writer);
    log_target->clear();
    {
        // Sends the logger's lines to the item's feedback until the end of this scope. Writing
        // "one" adds an entry below log, and that insertion is itself traced; if the trace came
        // here too, it would add another entry, and so on without end.
        scoped_item_logger const to_feedback(*logger, i);
        logger->write(50, "one\n");
        logger->write(50, "two\n");
    }
    trevo::node log = trevo::treeutil::get_entry(feedback, "log");
    ASSERT_EQ(log->number_of_children(), 2u);
    EXPECT_EQ(trevo::treeutil::simple_flatten(log->first_child()), "one\n");
    EXPECT_EQ(trevo::treeutil::simple_flatten(log->last_child()), "two\n");
    EXPECT_EQ(count_in_log("evnt /state/feedback/log/entry"), 2u) << log_target->text();
    i.set_actor_data(nullptr);
}

TEST_F(change_dispatch, handlers_follow_the_mode_of_their_entry) {
    seq.ensure_handler("recorder", "rec");
    ASSERT_TRUE(seq.find_actor("recorder", "rec"));
    item cue = schedule_cue("cue", 3600);
    ASSERT_TRUE(cue.action_handler());
    log_target->clear();

    seq.get_handler_settings("rec")->set_attribute("mode", "disabled");
    // Logged at once; the actor goes when the task runs.
    EXPECT_EQ(count_in_log("Handler rec at /scheduler was deactivated.\n"), 1u);
    EXPECT_EQ(engine().actor_cache().count("rec"), 1u);
    settle();
    EXPECT_EQ(engine().actor_cache().count("rec"), 0u);
    // Disabling the handler also deactivates the item scheduled with it, though that was an hour
    // from starting.
    EXPECT_FALSE(cue.is_active());

    // Enabling the entry builds a new actor instead of bringing the old one back, hence the count
    // of recorders made.
    int const made = recorders_made;
    seq.get_handler_settings("rec")->set_attribute("mode", "good");
    settle();
    EXPECT_EQ(recorders_made, made + 1);
    EXPECT_EQ(engine().actor_cache().count("rec"), 1u);
    EXPECT_EQ(count_in_log("Handler rec at /scheduler/rec was enabled.\n"), 1u);
}

TEST_F(change_dispatch, a_removed_handler_entry_loses_its_actor) {
    seq.ensure_handler("recorder", "rec");
    ASSERT_TRUE(seq.find_actor("recorder", "rec"));
    // Removing the entry acts like setting its mode to disabled: the line is logged inside this
    // call, and the actor has left the cache after the next pass.
    settings->remove_child(seq.get_handler_settings("rec"));
    EXPECT_EQ(count_in_log("Handler rec at /scheduler was deactivated.\n"), 1u);
    settle();
    EXPECT_EQ(engine().actor_cache().count("rec"), 0u);
}

TEST_F(change_dispatch, a_handler_element_elsewhere_is_not_a_handler_entry) {
    seq.ensure_handler("recorder", "rec");
    ASSERT_TRUE(seq.find_actor("recorder", "rec"));
    // Same tag, name and type as the real entry, but below show instead of the settings element.
    // Both ways to lose an actor are tried on it, the mode and the removal, and neither may touch
    // "rec".
    trevo::node stray = element(show, "handler", {{"name", "rec"}, {"type", "recorder"}});
    stray->set_attribute("mode", "disabled");
    show->remove_child(stray);
    settle();
    EXPECT_EQ(count_in_log("was deactivated"), 0u);
    EXPECT_EQ(engine().actor_cache().count("rec"), 1u);
}

TEST_F(change_dispatch, a_new_settings_element_resets_the_engine_on_it) {
    item cue = schedule_cue("cue", 3600);
    // After the removal alone the engine stays on the detached element; it moves when another
    // scheduler element arrives.
    root->remove_child(settings);
    settle();
    EXPECT_EQ(seq.element(), settings);
    trevo::node fresh = element(root, "scheduler");
    settle();
    EXPECT_EQ(count_in_log("Reinitializing, new scheduler settings detected.\n"), 1u);
    EXPECT_EQ(seq.element(), fresh);
    EXPECT_FALSE(cue.in_queue());
    // Bound to the new element: its errors entry and status are written.
    EXPECT_TRUE(trevo::treeutil::get_entry(fresh, "statistics"));
}

} // namespace
} // namespace tollary::schedule::testing
