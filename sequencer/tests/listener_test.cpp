/*
 * Calls item listeners directly and checks which notices reach the item's data and its actor. The
 * fixture joins one element, one item, a recording data object and a recording actor, then takes a
 * listener from get_item_listener; the tests call its methods as a change in the tree would. The
 * recorders append short strings to a list, so a test can compare whole sequences, order included.
 * The removal test builds its own parent and child items, because there the child's listener has
 * to tell the parent's actor.
 */
#include <gtest/gtest.h>

#include "engine_fixture.hpp"
#include "sequencer/active_item.hpp"
#include "sequencer/item_listener.hpp"

namespace tollary::schedule::testing {
namespace {

// Records every callback as one line.
struct recording_data : kerrow::body, active_item {
    std::vector<std::string> calls;
    // Filled by the attribute, insertion and removal callbacks, so a test can tell which item a
    // notice was reported on.
    std::vector<item> items;
    void attribute_changed(item i, trevo::node, std::string const& name, std::string const&,
                           std::string const& new_value) override {
        calls.push_back("attribute " + name + "=" + new_value);
        items.push_back(i);
    }
    void child_attribute_changed(item, trevo::node child, std::string const& name, std::string const&,
                                 std::string const&) override {
        calls.push_back("child attribute " + child->name() + "." + name);
    }
    void child_inserted(item i, trevo::node child) override {
        calls.push_back("inserted " + child->name());
        items.push_back(i);
    }
    void child_removed(item i, trevo::node child) override {
        calls.push_back("removed " + child->name());
        items.push_back(i);
    }
    void child_text_changed(item, trevo::node, std::string const&, std::string const& new_text) override {
        calls.push_back("text " + new_text);
    }
};

struct recording_actor : actor_impl, active_actor {
    std::vector<std::string> calls;
    void element_child_inserted(item, trevo::node child) override { calls.push_back("inserted " + child->name()); }
    void child_element_removed(item parent, item child, trevo::node) override {
        calls.push_back("child removed");
        // Runs inside the callback: the removed child must still know its parent while the actor
        // is being told.
        EXPECT_EQ(child.parent(), parent);
    }
    void element_attribute_changed(item, std::string const& name, std::string const&, std::string const&) override {
        calls.push_back("attribute " + name);
    }
};

class item_listeners : public engine_fixture {
protected:
    void SetUp() override {
        e = add(root, "playlist");
        i = item(seq, e, at(1));
        data = std::make_shared<recording_data>();
        i.set_actor_data(data);
        actor_ptr = new recording_actor();
        i.action_handler(actor(actor_ptr, settings));
        listener = get_item_listener(i);
    }
    // The recorded items hold the item that holds the data.
    void TearDown() override { data->items.clear(); }
    trevo::node e;
    item i;
    std::shared_ptr<recording_data> data;
    // A plain pointer to the actor handed over in SetUp, kept to read its calls; it relies on the
    // handle stored in the item keeping the object alive.
    recording_actor* actor_ptr = nullptr;
    std::shared_ptr<item_listener_interface> listener;
};

TEST_F(item_listeners, notices_reach_the_data_and_the_actor) {
    trevo::node child = add(e, "clip");
    listener->child_inserted(child);
    listener->attribute_changed("speed", "1", "2");
    listener->child_attribute_changed(child, "name", "a", "b");
    listener->child_text_changed(child, "old", "new");
    listener->child_removed(child);
    EXPECT_EQ(data->calls, (std::vector<std::string>{"inserted clip", "attribute speed=2", "child attribute clip.name",
                                                     "text new", "removed clip"}));
    // The actor's list is shorter than the data's: changes to a child's attribute or text leave no
    // entry, and neither does child_removed. An actor hears of a removal through the child's own
    // listener.
    EXPECT_EQ(actor_ptr->calls, (std::vector<std::string>{"inserted clip", "attribute speed"}));
    for (item const& seen : data->items) EXPECT_EQ(seen, i);
}

TEST_F(item_listeners, default_moves_are_reported_as_insertion_and_removal) {
    trevo::node other = add(root, "other");
    trevo::node child = add(e, "clip");
    listener->child_moved(e, child, other, "clip");
    ASSERT_EQ(data->calls, std::vector<std::string>{"inserted clip"});
    EXPECT_EQ(data->items.back(), i);
    // A move away is reported as a removal, but on another item than i: one whose parent is i and
    // whose element is e, the element the child left.
    listener->child_moved_away(other, child, e, "clip");
    ASSERT_EQ(data->calls.back(), "removed clip");
    item reported = data->items.back();
    EXPECT_NE(reported, i);
    EXPECT_EQ(reported.parent(), i);
    EXPECT_EQ(reported.element(), e);
}

TEST_F(item_listeners, data_that_is_not_an_active_item_hears_nothing) {
    struct plain : kerrow::body {};
    // The listener was taken in SetUp, before this swap, so it has to look up the item's data when
    // a notice comes. The actor still gets both notices.
    i.set_actor_data(std::make_shared<plain>());
    listener->child_inserted(add(e, "clip"));
    listener->attribute_changed("x", "", "1");
    EXPECT_TRUE(data->calls.empty());
    EXPECT_EQ(actor_ptr->calls.size(), 2u);
}

TEST_F(item_listeners, removed_element_deactivates_the_item_unless_atomic) {
    trevo::node parent_element = add(root, "sequence");
    item parent(seq, parent_element, at(1));
    auto* parent_actor = new recording_actor();
    parent.action_handler(actor(parent_actor, settings));

    // An atomic element outlives its removal: the item stays active and the parent's actor is not
    // told.
    trevo::node atomic_element = add(parent_element, "clip", {{"atomic", "yes"}});
    item atomic_child(parent, atomic_element);
    get_item_listener(atomic_child)->element_removed();
    EXPECT_TRUE(atomic_child.is_active());
    EXPECT_TRUE(parent_actor->calls.empty());

    trevo::node plain_element = add(parent_element, "clip");
    item plain_child(parent, plain_element);
    // Queued first, so that the in_queue check below shows the removal taking it out.
    plain_child.move_to_run_queue();
    get_item_listener(plain_child)->element_removed();
    EXPECT_FALSE(plain_child.is_active());
    EXPECT_FALSE(plain_child.in_queue());
    EXPECT_EQ(parent_actor->calls, std::vector<std::string>{"child removed"});
}

TEST_F(item_listeners, each_call_makes_a_new_listener) {
    auto a = get_item_listener(i), b = get_item_listener(i);
    EXPECT_NE(a, b);
    // The item behind a listener is reached by a cast to item_state_manipulator, as two listeners
    // of one item do not compare equal.
    EXPECT_EQ(std::dynamic_pointer_cast<item_state_manipulator>(a)->get_item(), i);
}

} // namespace
} // namespace tollary::schedule::testing
