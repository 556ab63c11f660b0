/*
 * Tests how a handler's failures, reports, time adjustments and end of life show in its
 * configuration node, in the captured output and in the items registered with it. The fixture adds
 * a handler entry below `settings` and wraps an implementation in an `actor` handle, while the
 * test keeps the raw pointer to call it directly. Items that register a handler keep it alive too,
 * so several tests drop the handle and then watch the items. The tests of handlers let go in
 * pieces steer the shared `ending_pieces` and reset it before they end.
 */
#include <gtest/gtest.h>

#include "engine_fixture.hpp"
#include "sequencer/ending_in_pieces.hpp"
#include "sequencer/handler_mode.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/text.hpp"

namespace tollary::schedule::testing {
namespace {

// The using-declarations make these members public here, so a test can call them through the raw
// pointer.
struct recording_actor : actor_impl {
    using actor_impl::get_single_user_resource_owner;
    using actor_impl::make_single_user_resource;
    using actor_impl::set_single_user_resource_owner;
    using actor_impl::set_single_user_resource_pending;
};

// Carries the `non_reinitializable` base, which is what turns `can_be_reinitialized` false in
// handle_basics.
struct lasting_actor : actor_impl, non_reinitializable {};

// Counts its destruction.
struct counted_actor : actor_impl {
    // The counter is held by reference and written in the destructor, so it has to be declared
    // before anything that may keep the handler alive.
    explicit counted_actor(int& gone) : gone_(gone) {}
    ~counted_actor() override { ++gone_; }
    int& gone_;
};

// A handler owning a connection, counting its destruction.
struct counted_connection : actor_with_connection {
    explicit counted_connection(int& gone) : gone_(gone) {}
    ~counted_connection() override { ++gone_; }
    // Empty, so the tests need no real connection.
    void verify_connection() override {}
    int& gone_;
};

class actors : public engine_fixture {
protected:
    trevo::node handler_entry(std::vector<std::pair<std::string, std::string>> const& attributes) {
        return add(settings, "handler", attributes);
    }
    // The returned pointer is borrowed: it is good while the handle, or an item registered with
    // it, keeps the handler alive. Callers therefore bind both parts of the pair, even where the
    // handle itself is not used.
    std::pair<actor, recording_actor*> make(trevo::node const& config) {
        auto* impl = new recording_actor();
        return {actor(impl, config), impl};
    }
};

struct mode_case {
    char const* mode; // nullptr: attribute absent
    bool giving_up;
    // An empty string stands for an entry that still has no mode, since that is what get_attribute
    // gives for an absent attribute.
    char const* mode_after;
    bool disabled_line;
};

class fail_actor_modes : public actors, public ::testing::WithParamInterface<mode_case> {};

TEST_P(fail_actor_modes, status_and_mode_follow_the_table) {
    auto const& c = GetParam();
    trevo::node config = handler_entry({});
    // A null mode leaves the attribute off altogether, which the table treats as a case of its
    // own.
    if (c.mode) config->set_attribute("mode", c.mode);
    captured_output out;
    fail_actor(seq, config, "it broke", c.giving_up);
    EXPECT_EQ(config->get_attribute("status"), "fail: it broke");
    EXPECT_EQ(config->get_attribute("mode"), c.mode_after);
    // The line names the handler entry.
    EXPECT_EQ(out.err(),
              c.disabled_line ? "Handler mode set to disabled: " + trevo::treeutil::path(config) + "\n" : "");
}

// "good" and "enabled" turn to "disabled" on a failure of either kind. "stubborn" and "disabled"
// stay as they are and print nothing. An absent mode survives a plain failure but becomes
// "disabled" on giving up. "Good" is left alone in both rows, so the comparison with the mode
// names is case-sensitive.
INSTANTIATE_TEST_SUITE_P(
    table, fail_actor_modes,
    ::testing::Values(mode_case{"good", false, "disabled", true}, mode_case{"good", true, "disabled", true},
                      mode_case{"enabled", false, "disabled", true}, mode_case{"enabled", true, "disabled", true},
                      mode_case{"stubborn", false, "stubborn", false}, mode_case{"stubborn", true, "stubborn", false},
                      mode_case{"disabled", false, "disabled", false}, mode_case{"disabled", true, "disabled", false},
                      mode_case{nullptr, false, "", false}, mode_case{nullptr, true, "disabled", true},
                      mode_case{"Good", false, "Good", false}, mode_case{"Good", true, "Good", false}));

TEST_F(actors, fail_and_give_up_report_then_mark_the_configuration) {
    trevo::node config = handler_entry({{"mode", "good"}});
    auto [a, impl] = make(config);
    captured_output out;
    impl->fail(seq, "no signal");
    // Named as users know the handler, by its entry, not by its class.
    EXPECT_EQ(out.err().find("error: " + trevo::treeutil::path(config) + " handler failure: no signal\n"), 0u)
        << out.err();
    EXPECT_EQ(out.err().find("recording_actor"), std::string::npos) << out.err();
    EXPECT_EQ(config->get_attribute("status"), "fail: no signal");
    EXPECT_EQ(config->get_attribute("mode"), "disabled");
    EXPECT_TRUE(a.is_disabled());

    // No mode here: a plain failure would leave it absent, so the "disabled" below comes from
    // giving up.
    trevo::node quiet = handler_entry({});
    auto [b, quiet_impl] = make(quiet);
    // Drops the output of the first handler, so that the next check reads only what give_up
    // printed.
    out.clear();
    quiet_impl->give_up(seq, "gone");
    EXPECT_NE(out.err().find(trevo::treeutil::path(quiet) + " handler failure (giving up): gone\n"), std::string::npos)
        << out.err();
    EXPECT_EQ(quiet->get_attribute("mode"), "disabled");
}

TEST_F(actors, on_fail_logic_is_scheduled_with_the_instance_variable) {
    // The handler's type becomes the variable's name and its instance the value, so type "render"
    // with instance "cg1" gives render = cg1. The on_fail child has an instance of its own,
    // "notify", which must not be taken instead.
    trevo::node config = handler_entry({{"type", "render"}, {"instance", "cg1"}, {"mode", "stubborn"}});
    trevo::node on_fail = add(config, "on_fail", {{"instance", "notify"}});
    captured_output out;
    fail_actor(seq, config, "x", false);
    ASSERT_EQ(engine->pre_queue().size(), 1u);
    item logic = engine->pre_queue().front();
    EXPECT_EQ(logic.element(), on_fail);
    EXPECT_EQ(logic.variable("render"), "cg1");
    // Due at the engine's present time, so the failure logic is not delayed.
    EXPECT_EQ(logic.when(), engine->time());
}

TEST_F(actors, on_fail_without_type_and_instance_sets_the_empty_variable) {
    trevo::node config = handler_entry({});
    trevo::node on_fail = add(config, "on_fail");
    fail_actor(seq, config, "x", false);
    ASSERT_EQ(engine->pre_queue().size(), 1u);
    item context = engine->pre_queue().front();
    EXPECT_EQ(context.element(), on_fail);
    // The queued item stands at the top level, with no parent to inherit variables from; the one
    // variable seen below is its own.
    EXPECT_FALSE(context.parent());
    EXPECT_EQ(as_map(context.all_variables()), (std::map<std::string, std::string>{{"", ""}}));
}

TEST_F(actors, fail_without_an_engine_marks_the_node_only) {
    trevo::node config = handler_entry({{"mode", "good"}});
    add(config, "on_fail");
    captured_output out;
    // A default-constructed sequencer has no engine to queue on. The status is still written,
    // while the on_fail child is passed over without an error.
    fail_actor(sequencer(), config, "x", false);
    EXPECT_EQ(config->get_attribute("status"), "fail: x");
    EXPECT_TRUE(engine->pre_queue().empty());
}

TEST_F(actors, status_reports) {
    trevo::node config = handler_entry({{"name", "cg1"}});
    auto [a, impl] = make(config);
    struct report_case {
        std::function<void()> call;
        char const* status;
        char const* line_part; // nullptr: no line
    };
    // warn and error put their level and a colon before the message, even when the message is
    // empty, which leaves "warn: " with its trailing space. set_status_message stores the text as
    // given and prints nothing.
    std::vector<report_case> cases = {
        {[&] { impl->good(); }, "good", nullptr},
        {[&] { impl->warn("low disk"); }, "warn: low disk", "warning: /scheduler/cg1 handler warning: low disk\n"},
        {[&] { impl->warn(""); }, "warn: ", "handler warning: \n"},
        {[&] { impl->error("bad reply"); }, "error: bad reply", "ERR  /scheduler/cg1 bad reply\n"},
        {[&] { impl->set_status_message("connected to 10.0.0.1"); }, "connected to 10.0.0.1", nullptr},
    };
    for (auto const& c : cases) {
        // A new capture for each report, so a case without a line can demand that nothing at all
        // was printed.
        captured_output out;
        c.call();
        EXPECT_EQ(config->get_attribute("status"), c.status);
        if (c.line_part)
            EXPECT_NE(out.err().find(c.line_part), std::string::npos) << out.err();
        else
            EXPECT_EQ(out.err(), "");
    }
    captured_output out;
    impl->warn("x");
    // rfind with position 0 can match only at the start, so this checks that the level opens the
    // line.
    EXPECT_EQ(out.err().rfind("warning: ", 0), 0u);
}

TEST_F(actors, time_adjust_shifts_the_moment) {
    trevo::node config = handler_entry({});
    auto [a, impl] = make(config);
    trevo::node adjust = add(config, "time_adjust");
    trevo::node clip = add(root, "clip", {{"name", "c1"}});
    struct adjust_case {
        char const* text;
        double expected_seconds;
        bool failure_line;
    };
    // The text is an offset in seconds added to the item's moment: 10 with "-1.5" gives 8.5, and
    // 10 with "0.040" gives 10.04. Text that is no number, the empty one included, leaves 10 and
    // prints a line naming the clip.
    for (auto const& c : {adjust_case{"-1.5", 8.5, false}, adjust_case{"0.040", 10.04, false},
                          adjust_case{"later", 10, true}, adjust_case{"", 10, true}}) {
        trevo::treeutil::set_simple_text(adjust, c.text);
        // Made anew at 10 for each case, so the offsets do not add up from one round to the next.
        item i(seq, clip, at(10));
        captured_output out;
        impl->apply_time_adjust(i);
        EXPECT_EQ(i.when(), at(c.expected_seconds)) << c.text;
        EXPECT_EQ(out.err(), c.failure_line ? "Time adjust failed for c1 node. \n" : "") << c.text;
    }
    // Without a time_adjust child the moment stays as it was.
    trevo::node bare = handler_entry({});
    auto [b, bare_impl] = make(bare);
    item i(seq, clip, at(10));
    bare_impl->apply_time_adjust(i);
    EXPECT_EQ(i.when(), at(10));
}

TEST_F(actors, time_adjust_moves_a_queued_item_in_its_queue) {
    trevo::node config = handler_entry({});
    auto [a, impl] = make(config);
    trevo::treeutil::set_simple_text(add(config, "time_adjust"), "-5");
    trevo::node clip = add(root, "clip");
    item early(seq, clip, at(7)), late(seq, clip, at(10));
    early.move_to_pre_queue();
    late.move_to_pre_queue();
    // The offset of -5 takes this item from 10 to 5, ahead of the one at 7. Finding it at the
    // front shows that the queue was put in order again and not just the moment changed.
    impl->apply_time_adjust(late);
    EXPECT_EQ(engine->pre_queue().front(), late);
}

TEST_F(actors, single_user_resource) {
    trevo::node config = handler_entry({});
    auto [a, impl] = make(config);
    impl->set_single_user_resource_pending(true); // no entry yet: nothing
    EXPECT_EQ(impl->get_single_user_resource_owner(), "");
    impl->make_single_user_resource();
    // The entry exists only once make_single_user_resource has run; the pending mark set before
    // that is dropped and not remembered.
    trevo::node entry = config->child("acquired_by_profile");
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->get_attribute("backing"), "transient");
    impl->set_single_user_resource_pending(true);
    EXPECT_EQ(entry->get_attribute("status"), "pending");
    // Taking an owner also clears the pending mark.
    impl->set_single_user_resource_owner("/profiles/studio_a");
    EXPECT_EQ(entry->get_attribute("status"), "");
    EXPECT_EQ(impl->get_single_user_resource_owner(), "/profiles/studio_a");
    impl->set_single_user_resource_pending(true);
    // Clearing the owner, unlike setting one, leaves the pending mark in place, so a request that
    // is waiting stays visible.
    impl->set_single_user_resource_owner("");
    EXPECT_EQ(impl->get_single_user_resource_owner(), "");
    EXPECT_EQ(entry->get_attribute("status"), "pending");
}

TEST_F(actors, handle_basics) {
    // Upper case on purpose: this spelling still counts as disabled but brings a deprecation line.
    trevo::node config = handler_entry({{"mode", "DISABLED"}});
    actor none(nullptr, config);
    EXPECT_TRUE(none.is_null());
    EXPECT_FALSE(none);

    auto* impl = new recording_actor();
    // An empty configuration is set first, to show that making the handle below replaces it with
    // `config`.
    impl->configuration(trevo::node());
    actor a(impl, config);
    EXPECT_EQ(a.impl().configuration(), config);
    captured_output out;
    EXPECT_TRUE(a.is_disabled());
    EXPECT_NE(out.err().find("Deprecated handle settings mode identifier"), std::string::npos);
    EXPECT_TRUE(a.can_be_reinitialized());
    EXPECT_FALSE(actor(new lasting_actor(), config).can_be_reinitialized());
    EXPECT_FALSE(is_handler_settings_mode_disabled("good"));
    EXPECT_TRUE(is_handler_settings_mode_disabled("disabled"));
}

TEST_F(actors, deactivate_ends_over_active_inactive_and_destroyed_items) {
    trevo::node config = handler_entry({});
    auto [a, impl] = make(config);
    trevo::node clip = add(root, "clip");
    item active(seq, clip, at(1));
    active.move_to_run_queue();
    active.action_handler(a);
    item inactive(seq, clip, at(1));
    inactive.deactivate();
    inactive.action_handler(a); // registered while inactive
    {
        // Destroyed at the end of this block while still registered, so the handler's own
        // deactivation has to cope with an item that no longer exists.
        item gone(seq, clip, at(1));
        gone.action_handler(a);
    }
    // Ends the active item, takes it out of its queue and unregisters the inactive one as well.
    impl->deactivate();
    EXPECT_FALSE(active.is_active());
    EXPECT_FALSE(active.in_queue());
    EXPECT_FALSE(active.action_handler());
    EXPECT_FALSE(inactive.action_handler());
    // Nothing left to deactivate: it returns at once.
    impl->deactivate();
}

TEST_F(actors, handler_destruction_deactivates_its_items_first) {
    trevo::node clip = add(root, "clip");
    item i(seq, clip, at(1));
    {
        // The handle lives only to the end of this block; after it the registration in `i` is what
        // holds the handler.
        auto [a, impl] = make(handler_entry({}));
        i.action_handler(a);
    }
    // The item holds the handler: still alive and registered.
    EXPECT_TRUE(i.action_handler());
    EXPECT_TRUE(i.is_active());
    // Deactivating the item drops its hold on the handler, which lets the handler go.
    i.deactivate();
    EXPECT_FALSE(i.action_handler());
}

// Handlers a reset lets go of, their items ended in pieces of one item on
// the engine's loop: none of the old items is active from the call on (a
// sub-item of one neither, nor one queued again or made below one between
// two pieces), a handler of one item is ended and released at once, the
// large one once its items are; a new handler's item queued between two
// pieces runs on. Every piece on the loop, or the rest ended at once.
TEST_F(actors, handlers_let_go_end_in_pieces_and_none_of_their_items_runs_after) {
    for (bool const finished_at_once : {false, true}) {
        SCOPED_TRACE(finished_at_once ? "the rest ended at once" : "every piece on the loop");
        int large_gone = 0, small_gone = 0;
        trevo::node clip = add(root, "clip");
        std::vector<item> old_items;
        // Declared outside the block, so they can still be examined after the handles and the work
        // are gone.
        std::optional<item> sub_item, made_between, fresh;
        {
            actor large(new counted_actor(large_gone), handler_entry({}));
            actor small(new counted_actor(small_gone), handler_entry({}));
            // Items 0 to 5 belong to the large handler and item 6 to the small one; the indexes
            // used below rely on this order.
            for (int k = 0; k < 6; ++k) {
                old_items.emplace_back(seq, clip, at(k + 1));
                old_items.back().action_handler(large);
                old_items.back().move_to_run_queue();
            }
            // It has no handler registered on it, so it can end only through the item above it.
            sub_item = old_items[0].subitem(clip);
            sub_item->move_to_run_queue();
            old_items.emplace_back(seq, clip, at(9));
            old_items.back().action_handler(small);
            old_items.back().move_to_run_queue();
            int pieces = 0;
            // No time and one step per look make the pieces as short as they can be, so six items
            // are sure to leave work for the loop.
            ending_pieces.piece_time = std::chrono::microseconds(0);
            ending_pieces.steps_per_look = 1;
            ending_pieces.between = [&] {
                // Acts once, on the second call, when part of the large handler's items has been
                // dealt with and part is still waiting.
                if (++pieces != 2) return;
                // Queues again an item that the call has already made inactive; it must not come
                // back to life.
                old_items[4].move_to_run_queue();
                made_between = old_items[5].subitem(clip);
                made_between->move_to_run_queue();
                // Belongs to a new handler that is not among those let go, so the work must leave
                // it alone.
                fresh.emplace(seq, clip, at(1));
                fresh->action_handler(actor(new recording_actor(), handler_entry({})));
                fresh->move_to_run_queue();
            };
            // Only a weak pointer is kept: it expires when the work is finished, which is how the
            // test sees the end.
            std::weak_ptr<handlers_let_go> const work = let_go_in_pieces({large, small}, engine->asio(), {});
            ASSERT_FALSE(work.expired());
            // Checked before the loop has run at all, so the items are inactive by the call itself
            // and not by a later piece.
            for (item const& i : old_items) EXPECT_FALSE(i.is_active());
            EXPECT_FALSE(sub_item->is_active());
            EXPECT_FALSE(old_items.back().action_handler());
            EXPECT_FALSE(old_items.back().in_queue());
            // Still registered although inactive: the large handler's items are unregistered piece
            // by piece, while the small handler's one item was finished within the call.
            EXPECT_TRUE(old_items[5].action_handler());
            // Runs the loop just far enough for the hook to have made its changes, then finishes
            // the rest in one go, so that this path meets the requeued and the new item too.
            if (finished_at_once) {
                while (pieces < 2) ASSERT_TRUE(core->process(kerrow::timedelta::zero()));
                EXPECT_FALSE(old_items[4].is_active());
                EXPECT_FALSE(made_between->is_active());
                finish_letting_go(work);
            } else {
                run_ready();
            }
            // The hook refers to locals of this round, so it is removed before they go out of
            // scope.
            ending_pieces = {};
            EXPECT_TRUE(work.expired());
            EXPECT_EQ(pieces >= 2, true);
        }
        // The handles are gone by now; whatever is still ready on the loop runs before the
        // destructions are counted.
        run_ready();
        EXPECT_EQ(large_gone, 1);
        EXPECT_EQ(small_gone, 1);
        for (item const& i : old_items) {
            EXPECT_FALSE(i.is_active());
            EXPECT_FALSE(i.in_queue());
            EXPECT_FALSE(i.action_handler());
        }
        for (item const* i : {&*sub_item, &*made_between}) {
            EXPECT_FALSE(i->is_active());
            EXPECT_FALSE(i->in_queue());
        }
        EXPECT_TRUE(fresh->is_active());
        EXPECT_TRUE(fresh->in_queue());
        // Ended here because nothing else ends it, and the next round should start without it in
        // the queue.
        fresh->deactivate();
        fresh.reset();
        made_between.reset();
        sub_item.reset();
        old_items.clear();
    }
}

// A handler that owns a connection gives it up before the reset's new
// handlers are made, however many items it has: it is ended and released
// within the call.
TEST_F(actors, a_handler_with_a_connection_let_go_of_is_released_at_once) {
    int gone = 0;
    trevo::node clip = add(root, "clip");
    std::vector<item> items;
    {
        actor connected(new counted_connection(gone), handler_entry({}));
        for (int k = 0; k < 6; ++k) {
            items.emplace_back(seq, clip, at(k + 1));
            items.back().action_handler(connected);
            items.back().move_to_run_queue();
        }
        ending_pieces.steps_per_look = 1;
        // The same six items and one step per look keep an ordinary handler busy on the loop in
        // the test above; here the returned pointer has expired by the time the call returns.
        EXPECT_TRUE(let_go_in_pieces({connected}, engine->asio(), {}).expired());
        ending_pieces = {};
    }
    // Counted after the block, because `connected` itself holds the handler until then.
    EXPECT_EQ(gone, 1);
    for (item const& i : items) {
        EXPECT_FALSE(i.is_active());
        EXPECT_FALSE(i.in_queue());
    }
}

TEST_F(actors, registration_passes_the_debug_setting) {
    trevo::node config = handler_entry({{"debug", "log_stack"}});
    auto [a, impl] = make(config);
    trevo::node clip = add(root, "clip");
    item i(seq, clip, at(1));
    captured_output out;
    // With "log_stack" set, registering is enough to log the item's path and moment, followed by a
    // blank line.
    i.action_handler(a);
    EXPECT_EQ(out.log(), "/clip 2024-01-01T00:00:01.000000000Z\n\n");
}

} // namespace
} // namespace tollary::schedule::testing
