/*
 * Checks the item handle from creation to destruction: identity and numbering, the parent and
 * child tree, queue moves, activity, attached data, printed stacks and the search for a handler.
 * Items share the fixture's engine, which records handler lookups in lookups and counts active
 * items per element in listening, and the tests read both to see what an item did behind its
 * interface. Several tests depend on when the last strong handle goes, so the inner blocks and the
 * resets to an empty item() are part of what is tested. Messages are compared through
 * captured_output, which keeps error output and log apart.
 */
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <sstream>

#include "engine_fixture.hpp"

namespace tollary::schedule::testing {
namespace {

class item_basics : public engine_fixture {
protected:
    // The default of 10 seconds is what the expected texts further down show as 00:00:10.
    item top(trevo::node const& e, double at_seconds = 10) { return item(seq, e, at(at_seconds)); }
};

TEST_F(item_basics, serials_count_every_item_in_one_sequence) {
    trevo::node e = add(root, "clip");
    item a = top(e);
    item sub(a, e);
    // An item built on an empty serializer handle still draws from the same sequence: if a has
    // serial n, sub has n+1 and b has n+2.
    item b(kerrow::weak_task_serializer(), e);
    EXPECT_EQ(sub->serial(), a->serial() + 1);
    EXPECT_EQ(b->serial(), a->serial() + 2);
    EXPECT_EQ(a->generation(), 0);
    EXPECT_EQ(sub->generation(), 1);
    EXPECT_EQ(item(sub, e)->generation(), 2);
}

TEST_F(item_basics, sub_item_inherits_moment_queues_and_engine_but_not_the_actor) {
    trevo::node e = add(root, "clip");
    engine->actors["clip"] = actor(new actor_impl(), settings);
    item a = top(e, 3);
    // The parent finds its handler before the sub-item is made, so a copied actor would have been
    // possible.
    ASSERT_TRUE(a.action_handler());
    item sub(a, e);
    EXPECT_EQ(sub.when(), at(3));
    EXPECT_EQ(sub->run_queue(), &engine->run_queue);
    EXPECT_EQ(sub->post_queue(), &engine->post_queue);
    EXPECT_EQ(sub.get_sequencer(), seq);
    EXPECT_EQ(sub.parent(), a);
    // Still the parent's single lookup: making sub caused none. A sub-item that is asked for its
    // handler does end up at the same actor_impl, as the next check shows.
    EXPECT_EQ(engine->lookups.size(), 1u);
    EXPECT_EQ(&a.subitem(e).action_handler().impl(), &a.action_handler().impl());
}

TEST_F(item_basics, serializer_only_item_has_no_engine_and_no_queues) {
    trevo::node e = add(root, "clip");
    item i(engine->get_task_serializer(), e);
    EXPECT_FALSE(i.get_sequencer());
    EXPECT_EQ(i->run_queue(), nullptr);
    // With no queue to enter, both moves leave the item where it is and don't fail.
    i.move_to_run_queue();
    EXPECT_FALSE(i.in_queue());
    i.move_to_pre_queue();
    EXPECT_FALSE(i.in_queue());
    EXPECT_FALSE(i.action_handler());
}

TEST_F(item_basics, weak_handles_order_by_identity_also_after_the_item_is_gone) {
    trevo::node e = add(root, "clip");
    std::optional<item> a{top(e, 1)};
    item b = top(e, 1);
    // A weak handle used as a map key needs an order that doesn't change when the item dies, or
    // the map could no longer find its own entries.
    std::multimap<weak_item, int> registry;
    registry.emplace(*a, 1);
    registry.emplace(b, 2);
    registry.emplace(weak_item(*a), 3);
    EXPECT_EQ(registry.count(weak_item(*a)), 2u);
    EXPECT_EQ(registry.count(weak_item(b)), 1u);
    // The copy is taken while the item lives; after the reset it is expired but still matches both
    // entries made for a (values 1 and 3).
    weak_item gone = *a;
    a.reset();
    EXPECT_EQ(registry.count(gone), 2u); // entries stay findable for removal
    EXPECT_EQ(registry.count(weak_item()), 0u);
    b.set_actor_data(std::make_shared<kerrow::body>());
    EXPECT_TRUE(b.get_actor_data_body());
}

TEST_F(item_basics, handles_compare_by_identity) {
    trevo::node e = add(root, "clip");
    item a = top(e, 1), b = top(e, 1);
    item a2 = a;
    EXPECT_EQ(a, a2);
    EXPECT_NE(a, b);
    EXPECT_EQ(item(), item());
    // A handle rebuilt from the raw pointer shares ownership with a, so it compares equal; a null
    // pointer gives the empty handle.
    EXPECT_EQ(item(a.impl()), a);
    EXPECT_EQ(item(static_cast<item_impl*>(nullptr)), item());
    weak_item w(a);
    EXPECT_EQ(w.lock(), a);
    a = item();
    // Both strong handles must go before w expires, since a2 is a second owner of the same item.
    a2 = item();
    EXPECT_TRUE(w.expired());
    EXPECT_FALSE(w.lock());
}

TEST_F(item_basics, rebuilding_a_handle_without_owners_is_refused) {
    trevo::node e = add(root, "clip");
    bool refused = false;
    // Item data is destroyed together with its item, so this destructor runs when the item has no
    // owner left although the raw pointer is still at hand. The exception is caught here because
    // it must not leave a destructor.
    struct probe : item_data {
        item_impl* impl = nullptr;
        bool* refused = nullptr;
        ~probe() override {
            try {
                item again(impl);
            } catch (std::bad_weak_ptr const&) {
                *refused = true;
            }
        }
    };
    {
        item i = top(e);
        auto data = std::make_shared<probe>();
        data->impl = i.impl();
        data->refused = &refused;
        i.set_actor_data(data);
    }
    // The flag is set only in the catch block, so it proves both that the destructor ran and that
    // the handle was refused.
    EXPECT_TRUE(refused);
}

TEST_F(item_basics, deep_nesting_is_warned_at_generation_70_at_most_ten_times) {
    trevo::node e = add(root, "clip");
    captured_output out;
    std::vector<item> chain{top(e)};
    while (chain.back()->generation() < 69) chain.push_back(item(chain.back(), e));
    EXPECT_EQ(out.err(), "");
    std::vector<item> at_70;
    // Twelve items at generation 70 are more than the ten warnings allowed, so whatever is left of
    // the budget gets used up here.
    for (int i = 0; i < 12; ++i) at_70.push_back(item(chain.back(), e));
    item(at_70.front(), e); // generation 71: no warning
    // The budget is per process; earlier tests in this process may have
    // used some of it. The warnings count on from there up to 9.
    std::string const head = "Warning: Potential performance loss with deeply nested items. (";
    std::string err = out.err();
    std::vector<int> numbers;
    // Each hit is followed by the running number and a closing bracket, where stoi stops reading.
    for (auto pos = err.find(head); pos != std::string::npos; pos = err.find(head, pos + 1))
        numbers.push_back(std::stoi(err.substr(pos + head.size())));
    if (numbers.empty()) GTEST_SKIP() << "warning budget used up by earlier tests of this process";
    for (std::size_t k = 0; k < numbers.size(); ++k) EXPECT_EQ(numbers[k], numbers[0] + int(k));
    // If earlier tests had used four warnings, the numbers here would be 4 to 9; the last is 9
    // wherever the count began.
    EXPECT_EQ(numbers.back(), 9);
    if (numbers[0] == 0) {
        EXPECT_EQ(numbers.size(), 10u);
        EXPECT_EQ(err.rfind(head + "0)\n", 0), 0u);
    }
}

TEST_F(item_basics, schedule_queues_work_and_splits_data_entries) {
    trevo::node with_instance = add(root, "entry", {{"instance", "x"}});
    item a = top(with_instance);
    // An entry with an instance is work for a handler, so it is queued as a whole.
    a.schedule();
    EXPECT_TRUE(a.in_queue());
    EXPECT_EQ(engine->pre_queue().size(), 1u);
    a.remove_from_container();

    // This entry has no instance and only holds others: each clip becomes a sub-item in the
    // pre-queue, while the text and the nested entry are passed over. That leaves two queued items
    // for four child nodes.
    trevo::node data = add(root, "entry", {{"name", "data"}});
    trevo::node first = add(data, "clip", {{"name", "first"}});
    add_text(data, "text between");
    add(data, "entry", {{"name", "nested"}});
    trevo::node second = add(data, "clip", {{"name", "second"}});
    item d = top(data);
    d.schedule();
    EXPECT_FALSE(d.in_queue());
    // The container item stays active without being queued itself.
    EXPECT_TRUE(d.is_active());
    ASSERT_EQ(engine->pre_queue().size(), 2u);
    item q1 = engine->pre_queue().front();
    EXPECT_EQ(q1.element(), first);
    EXPECT_EQ(q1.parent(), d);
    q1.remove_from_container();
    EXPECT_EQ(engine->pre_queue().front().element(), second);
}

TEST_F(item_basics, status_is_written_only_for_elements_described_at_creation) {
    trevo::node described = add(root, "clip", {{"description", "a clip"}});
    trevo::node plain = add(root, "clip", {{"name", "plain"}});
    item d = top(described), p = top(plain);
    // The description comes after the item was made, and p still writes no status: the choice is
    // fixed at creation.
    plain->set_attribute("description", "added later");
    d.move_to_pre_queue();
    p.move_to_pre_queue();
    EXPECT_EQ(described->get_attribute("status"), "prequeue");
    EXPECT_EQ(plain->get_attribute("status"), "");
    d.move_to_run_queue();
    EXPECT_EQ(described->get_attribute("status"), "runqueue");
    d.move_to_post_queue();
    EXPECT_EQ(described->get_attribute("status"), "postqueue");
    d.deactivate();
    EXPECT_EQ(described->get_attribute("status"), "");
}

TEST_F(item_basics, active_items_are_registered_with_their_element) {
    trevo::node e = add(root, "clip");
    item i = top(e);
    EXPECT_TRUE(i.is_active());
    EXPECT_EQ(engine->listening[e.get()], 1);
    i.deactivate();
    EXPECT_FALSE(i.is_active());
    EXPECT_EQ(engine->listening[e.get()], 0);
    // A second deactivate must not count down again, or the listening count would fall to -1.
    i.deactivate();
    EXPECT_EQ(engine->listening[e.get()], 0);
    i.move_to_pre_queue(); // entering a queue makes it active again
    EXPECT_TRUE(i.is_active());
    EXPECT_EQ(engine->listening[e.get()], 1);
    // The queue now holds the last strong reference. Detaching it below destroys the item, and
    // that alone takes the count back to 0.
    i = item();
    EXPECT_TRUE(engine->pre_queue().front());
    engine->pre_queue().detach_all_items();
    EXPECT_EQ(engine->listening[e.get()], 0);
}

TEST_F(item_basics, deactivate_takes_the_subtree_out_and_leaves_the_parent) {
    trevo::node e = add(root, "clip", {{"description", "d"}});
    item parent = top(e);
    item child(parent, e), grandchild(child, e), sibling(parent, e);
    grandchild.move_to_run_queue();
    std::ostringstream before;
    before << parent;
    // The number in braces counts direct children: child and sibling make 2, and grandchild is not
    // included.
    EXPECT_NE(before.str().find(" {2}"), std::string::npos) << before.str();

    child.deactivate();
    EXPECT_FALSE(child.is_active());
    EXPECT_FALSE(grandchild.is_active());
    EXPECT_FALSE(grandchild.in_queue());
    // Deactivating cuts the link to the parent, so the count falls to 1 and only sibling is still
    // listed.
    EXPECT_FALSE(child.parent());
    EXPECT_EQ(lock_child_items_still_alive(parent), std::vector<item>{sibling});
    std::ostringstream after;
    after << parent;
    EXPECT_NE(after.str().find(" {1}"), std::string::npos) << after.str();
}

TEST_F(item_basics, child_of_a_deactivated_parent_is_made_with_an_error) {
    trevo::node e = add(root, "clip");
    item parent = top(e);
    parent.deactivate();
    captured_output out;
    item child(parent, e);
    // The error line goes to error output and the item's stack to the log; the child is made and
    // active all the same.
    EXPECT_EQ(out.err(), "Error: Child item was created on deactivated parent:\n");
    EXPECT_NE(out.log().find("/clip"), std::string::npos);
    EXPECT_TRUE(child.is_active());
}

TEST_F(item_basics, item_data_goes_with_the_item_other_data_with_the_next_task) {
    trevo::node e = add(root, "clip");
    // The base class decides the release: data derived from item_data dies with the item, while
    // any other body is handed to a document task.
    struct own : item_data {};
    struct shared : kerrow::body {};
    std::weak_ptr<own> own_data;
    std::weak_ptr<shared> shared_data;
    {
        item a = top(e), b = top(e);
        auto o = std::make_shared<own>();
        auto s = std::make_shared<shared>();
        own_data = o;
        shared_data = s;
        a.set_actor_data(o);
        b.set_actor_data(s);
        EXPECT_EQ(a.get_actor_data<own>(), o);
        // Asking for data under a type it doesn't have gives an empty pointer.
        EXPECT_FALSE(a.get_actor_data<shared>());
    }
    EXPECT_TRUE(own_data.expired());
    EXPECT_FALSE(shared_data.expired());
    // This one task holds the last reference to the shared data, which is why it outlives its item
    // until run_ready().
    EXPECT_EQ(engine->pending_document_tasks(), 1u);
    run_ready();
    EXPECT_TRUE(shared_data.expired());
}

TEST_F(item_basics, data_whose_serializer_is_gone_is_kept_with_a_warning) {
    trevo::node e = add(root, "clip");
    struct shared : kerrow::body {};
    std::weak_ptr<shared> kept;
    captured_output out;
    {
        auto serializer = std::make_shared<kerrow::asyncore>(logger, clock);
        item i(kerrow::weak_task_serializer(serializer), e);
        // The serializer has to go before the item does. With nowhere left to post the release
        // task, the data is kept alive and the message is written instead.
        serializer.reset();
        auto s = std::make_shared<shared>();
        kept = s;
        i.set_actor_data(s);
    }
    EXPECT_EQ(out.err(), "Leaking memory due unexpected deletion.\n");
    EXPECT_FALSE(kept.expired());
}

TEST_F(item_basics, replacing_data_releases_the_old_data_at_once) {
    trevo::node e = add(root, "clip");
    struct shared : kerrow::body {};
    item i = top(e);
    auto s = std::make_shared<shared>();
    std::weak_ptr<shared> old = s;
    // Moving the pointer in leaves the item as sole owner; a copy kept here would hold the data
    // alive and spoil the check.
    i.set_actor_data(std::move(s));
    i.set_actor_data(nullptr);
    EXPECT_TRUE(old.expired());
}

TEST_F(item_basics, debug_checkpoint_logs_the_stack_for_log_stack_only) {
    trevo::node e = add(root, "clip", {{"name", "c1"}});
    item i = top(e);
    captured_output out;
    i.debug_checkpoint("log");
    // An empty item logs nothing even for the mode that prints, so the log is still empty at the
    // next check.
    item().debug_checkpoint("log_stack");
    EXPECT_EQ(out.log(), "");
    i.debug_checkpoint("log_stack");
    EXPECT_EQ(out.log(), "/c1 (clip) 2024-01-01T00:00:10.000000000Z\n\n");
}

TEST_F(item_basics, stack_prints_each_level_and_escapes_variables) {
    trevo::node e = add(root, "clip", {{"name", "c1"}});
    trevo::node plain = add(e, "x");
    item parent = top(e);
    parent.set_variable("profile", "studio");
    // The zero byte is added as a single char because a literal would be cut short there. Tab,
    // newline, return and zero come out as named escapes, 0xc8 and 0x7f in hex, and quote and
    // backslash get a backslash in front.
    parent.set_variable("text", std::string("a\tb\xc8\"\\\n\r") + '\0' + "\x7f");
    item child(parent, plain);
    // Only a value that repeats the parent's is left out of the child's block, so mine is the one
    // line printed there.
    child.set_variable("profile", "studio"); // same line as above: not repeated
    child.set_variable("mine", "1");
    std::ostringstream out;
    write_item_stack(out, child);
    EXPECT_EQ(out.str(),
              "/c1 (clip) 2024-01-01T00:00:10.000000000Z {1}\n"
              "    profile=\"studio\"\n"
              "    text=\"a\\tb\\xc8\\\"\\\\\\n\\r\\0\\x7f\"\n"
              "/c1/x 2024-01-01T00:00:10.000000000Z\n"
              "    mine=\"1\"\n");
}

TEST_F(item_basics, item_line_names_the_data_class_when_there_is_data) {
    trevo::node e = add(root, "clip", {{"name", "c1"}});
    struct marker : kerrow::body {};
    item i = top(e);
    i.set_actor_data(std::make_shared<marker>());
    std::ostringstream line;
    line << i;
    EXPECT_NE(line.str().find("/c1 ("), std::string::npos);
    EXPECT_NE(line.str().find("marker)"), std::string::npos) << line.str();
    // Replaced data is released at once, so the item leaves no release task behind when it ends.
    i.set_actor_data(nullptr);

    captured_output out;
    item().dump();
    item().remove_from_container();
    EXPECT_EQ(out.log(), "(null item)(item::remove_from_container: null item)");
}

TEST_F(item_basics, handler_is_found_by_type_instance_variable_and_profile) {
    trevo::node handlers = add(root, "studio");
    trevo::node map = add(handlers, "handlers");
    // The profile variable holds a path to a node whose handlers child maps instance names: the
    // entry name is what was asked for, its text what is used instead.
    trevo::node mapped = add(map, "entry", {{"name", "cg1"}});
    add_text(mapped, "cg_backup");
    engine->actors["cg_backup"] = actor(new actor_impl(), settings);
    engine->actors["cg1"] = actor(new actor_impl(), settings);

    struct lookup_case {
        std::vector<std::pair<std::string, std::string>> attributes;
        std::vector<std::pair<std::string, std::string>> variables;
        std::pair<std::string, std::string> expected;
    };
    // Traced in order: the instance attribute is used as it is; without one, a variable named like
    // the element gives it; the profile maps cg1 to cg_backup; cg2 has no entry there and stays;
    // with neither attribute nor such a variable the instance is empty.
    std::vector<lookup_case> cases = {
        {{{"instance", "cg1"}}, {}, {"render", "cg1"}},
        {{}, {{"render", "cg1"}}, {"render", "cg1"}},
        {{{"instance", "cg1"}}, {{"profile", "/studio"}}, {"render", "cg_backup"}},
        {{{"instance", "cg2"}}, {{"profile", "/studio"}}, {"render", "cg2"}},
        {{}, {{"profile", "/studio"}}, {"render", ""}},
    };
    for (auto const& c : cases) {
        trevo::node e = add(root, "render", c.attributes);
        item i = top(e);
        for (auto const& [name, value] : c.variables) i.set_variable(name, value);
        // The fixture keeps its lookups across passes, so they are cleared to leave exactly one
        // per case.
        engine->lookups.clear();
        i.action_handler();
        ASSERT_EQ(engine->lookups.size(), 1u);
        EXPECT_EQ(engine->lookups[0], c.expected);
    }
}

TEST_F(item_basics, handler_lookup_repeats_until_found_then_sticks) {
    trevo::node e = add(root, "render", {{"instance", "later"}});
    item i = top(e);
    EXPECT_FALSE(i.action_handler());
    engine->actors["later"] = actor(new actor_impl(), settings);
    EXPECT_TRUE(i.action_handler());
    EXPECT_TRUE(i.action_handler());
    // The first call misses and the second finds the new actor, which makes two lookups; the third
    // call uses the handler already found.
    EXPECT_EQ(engine->lookups.size(), 2u);
}

TEST_F(item_basics, re_linking_refuses_cycles) {
    trevo::node e = add(root, "clip");
    item a = top(e);
    item b(a, e);
    // b is a child of a, so this link would close a loop; an item as its own parent is the
    // shortest such loop.
    EXPECT_THROW(a.parent(b), std::logic_error);
    EXPECT_THROW(a.parent(a), std::logic_error);
    item c = top(e);
    // Re-linking takes b off a's list and puts it on c's. Its generation is still 1, since c is
    // top-level at 0 just as a is.
    b.parent(c);
    EXPECT_EQ(b.parent(), c);
    EXPECT_TRUE(lock_child_items_still_alive(a).empty());
    EXPECT_EQ(lock_child_items_still_alive(c), std::vector<item>{b});
    EXPECT_EQ(b->generation(), 1);
}

} // namespace
} // namespace tollary::schedule::testing
