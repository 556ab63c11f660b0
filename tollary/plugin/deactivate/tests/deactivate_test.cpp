// The deactivate handler: what runs for the named node is ended at the
// handler's run moment.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "sequencer/ending_in_pieces.hpp"
#include "sequencer/item.hpp"
#include "sequencer/testing/plugin_test_host.hpp"
#include "trevo/treeutil/paths.hpp"

namespace tollary::schedule::testing {
namespace {

// Runs the deactivate plug-in in a test host over a small show whose testplug items stay active
// until something ends them. The fixture starts three such items at 2 s, checks them at 3 s, and
// each test then schedules a deactivate element below /show/ctl and looks at which items are still
// active. A separate test shrinks the pieces in which a large item tree is ended and changes the
// tree between them. The last test checks only the mark on the handler's settings entry.
std::string const deactivate_document = R"(<entry>
    <show>
      <entry name="group">
        <testplug name="a" hold="yes"/>
        <testplug name="b" hold="yes"/>
      </entry>
      <testplug name="solo" hold="yes"/>
      <entry name="ctl"/>
      <entry name="kids"/>
    </show>
  </entry>)";

struct deactivate_handler : ::testing::Test {
    plugin_test_host host{deactivate_document, {"deactivate", "testplug"}};
    std::vector<item> held; // held items stay active after their post

    // Starts the held items and moves the clock to 3 s, so whatever a test schedules has to lie
    // after that.
    void SetUp() override {
        host.start();
        // The order of the paths fixes the indexes the tests use: held[0] is a, held[1] is b and
        // held[2] is solo.
        for (char const* path : {"/show/group/a", "/show/group/b", "/show/solo"})
            held.push_back(host.with_document([&](trevo::node root) {
                item i(host.engine(), trevo::treeutil::get_entry(root, path), host.at(2));
                i.schedule();
                return i;
            }));
        host.run_until(3);
        // Without this check a test that expects an item to have ended would also pass if the item
        // had never started.
        for (item const& i : held) EXPECT_TRUE(i.is_active());
    }

    // Inserts the element, schedules it and runs the host until idle. Held items do not prevent
    // idleness: several tests find them still active afterwards.
    void run(std::string const& element_xml, double at = 10) {
        trevo::node element = host.insert("/show/ctl", element_xml);
        host.with_document([&](trevo::node) { item(host.engine(), element, host.at(at)).schedule(); });
        EXPECT_TRUE(host.run_until_idle());
    }
    // Asks about the whole subtree, because an entry such as /show/group has no item of its own
    // here and counts as active only through its children.
    bool active(std::string const& path) {
        return host.with_document(
            [&](trevo::node root) { return host.engine().is_subtree_active(trevo::treeutil::get_entry(root, path)); });
    }
};

// The group was never scheduled itself, so ending it has to reach the items of a and b below it.
// The item of solo, a sibling of the group, shows that the effect stays inside the named subtree.
TEST_F(deactivate_handler, an_absolute_path_to_an_entry_ends_its_childrens_items) {
    run("<deactivate>/show/group</deactivate>");
    EXPECT_FALSE(active("/show/group"));
    EXPECT_FALSE(held[0].is_active());
    EXPECT_FALSE(held[1].is_active());
    EXPECT_TRUE(held[2].is_active());
    EXPECT_TRUE(host.log_contains("Deactivate /show/group\n"));
}

// The path starts at the deactivate element, not at its parent: the first .. leads to /show/ctl,
// the second to /show, and solo is found there.
TEST_F(deactivate_handler, a_relative_path_starts_at_the_element) {
    run("<deactivate>../../solo</deactivate>");
    EXPECT_FALSE(held[2].is_active());
    EXPECT_TRUE(held[0].is_active());
}

// Schedules by hand instead of through run(), which would go on to idle and hide the moment of the
// change. The pre phase only passes the item on to the run queue, so at 19 s solo must still be
// active; the run at 20 s ends it.
TEST_F(deactivate_handler, waits_for_its_run_moment) {
    trevo::node element = host.insert("/show/ctl", "<deactivate>/show/solo</deactivate>");
    host.with_document([&](trevo::node) { item(host.engine(), element, host.at(20)).schedule(); });
    host.run_until(19);
    EXPECT_TRUE(held[2].is_active());
    host.run_until(20);
    EXPECT_FALSE(held[2].is_active());
}

// The lookup fails before anything is logged or ended, so the message on standard error is the
// only effect.
TEST_F(deactivate_handler, a_path_naming_nothing_is_reported) {
    // The comparison below is with the full text of standard error, so output from the start of
    // the host has to be dropped first.
    host.clear_std_streams();
    run("<deactivate>/show/none</deactivate>");
    EXPECT_EQ(host.std_err(), "Invalid reference to '/show/none'\n");
    for (item const& i : held) EXPECT_TRUE(i.is_active());
}

// An empty path resolves to the deactivate element itself, so this is not the invalid reference
// case: the log line is written with nothing after the blank, and the handler ends its own item
// while the held ones go on.
TEST_F(deactivate_handler, an_empty_text_deactivates_the_element_itself) {
    host.clear_std_streams();
    run("<deactivate/>");
    EXPECT_TRUE(host.log_contains("Deactivate \n"));
    EXPECT_FALSE(active("/show/ctl"));
    for (item const& i : held) EXPECT_TRUE(i.is_active());
    EXPECT_EQ(host.std_err(), "");
}

// The end of an item with many sub-items goes in pieces of one step;
// `between` runs after each piece.
struct one_step_endings {
    // Changes the shared ending_pieces settings: with no time allowance and a look at the clock
    // after every step, each piece is as small as it can be.
    explicit one_step_endings(std::function<void()> between) {
        ending_pieces.piece_time = std::chrono::microseconds(0);
        ending_pieces.steps_per_look = 1;
        ending_pieces.between = std::move(between);
    }
    // Puts the defaults back for later tests and drops the callback, which may refer to locals of
    // the test that made it.
    ~one_step_endings() { ending_pieces = {}; }
    // A copy would reset the shared settings when it was destroyed, while the first object still
    // relied on them.
    one_step_endings(one_step_endings const&) = delete;
    one_step_endings& operator=(one_step_endings const&) = delete;
};

// /show/solo's item with sub-items (each with one of its own) waiting for
// their pre at 30 s, ended at 3 s by a `deactivate` item or by the removal
// of its element. Between two pieces the sub-items are already stopped,
// and a sub-item made then below one not yet ended is ended with them:
// none of them runs, every one ends.
TEST(deactivate_large_tree, ends_in_pieces_and_none_of_it_runs_after_the_instant) {
    // One way of ending the item of /show/solo at 3 s. The checks after it are the same for each
    // way.
    struct trigger {
        char const* name;
        std::function<void(plugin_test_host&)> at_3s;
    };
    std::vector<trigger> const triggers{
        {"a deactivate item",
         [](plugin_test_host& host) {
             trevo::node element = host.insert("/show/ctl", "<deactivate>/show/solo</deactivate>");
             host.with_document([&](trevo::node) { item(host.engine(), element, host.at(3)).schedule(); });
         }},
        {"the element removed",
         [](plugin_test_host& host) {
             // The removal acts at once, so the clock has to be brought to 3 s first; the
             // deactivate item above gets there by its own schedule.
             host.run_until(3);
             host.with_document([](trevo::node root) {
                 trevo::node solo = trevo::treeutil::get_entry(root, "/show/solo");
                 solo->parent()->remove_child(solo);
             });
         }},
    };
    int const kids = 20;
    for (trigger const& tr : triggers) {
        SCOPED_TRACE(tr.name);
        plugin_test_host host{deactivate_document, {"deactivate", "testplug"}};
        host.start();
        // Schedules an item for 2 s and returns it, so that its state can be asked for later.
        auto const make = [&](std::string const& path) {
            return host.with_document([&](trevo::node root) {
                item i(host.engine(), trevo::treeutil::get_entry(root, path), host.at(2));
                i.schedule();
                return i;
            });
        };
        item const parent = make("/show/solo");
        item const other = make("/show/group/a");
        // Half a second past the start of both items and half a second before the trigger.
        host.run_until(2.5);
        ASSERT_TRUE(parent.is_active());
        // The new item hangs below up, but its element lies in /show/kids, outside /show/solo.
        // Ending solo can therefore reach it only through the item tree, not through the document.
        auto const queued_below = [&](item const& up, std::string const& name) {
            trevo::node const c = host.insert("/show/kids", "<testplug name=\"" + name + "\"/>");
            return host.with_document([&](trevo::node) {
                item sub(up, c);
                sub.when(host.at(30));
                sub.move_to_pre_queue();
                return sub;
            });
        };
        std::vector<item> subs;
        for (int k = 0; k < kids; ++k) {
            subs.push_back(queued_below(parent, "c" + std::to_string(k)));
            // subs.back() is the c item just added, so every g item is a grandchild of parent.
            // After the loop subs holds 40 items, c at even and g at odd indexes.
            subs.push_back(queued_below(subs.back(), "g" + std::to_string(k)));
        }
        int pieces = 0;
        bool stopped_between = true;
        // Declared after the variables its callback refers to, so it is destroyed before them. At
        // the second piece subs has 40 entries, so subs[38], which is c19, becomes the parent of
        // the late item.
        one_step_endings const small([&] {
            for (item const& i : subs) stopped_between = stopped_between && !i.is_active();
            // A change between two pieces: a sub-item below the last child,
            // which no piece has reached yet.
            if (++pieces == 2) subs.push_back(queued_below(subs[subs.size() - 2], "late"));
        });
        tr.at_3s(host);
        EXPECT_TRUE(host.run_until_idle());
        // The late item is added after piece 2, so at least one more piece must follow for the
        // test to cover a change in the middle.
        EXPECT_GT(pieces, 2);
        EXPECT_TRUE(stopped_between);
        EXPECT_FALSE(parent.is_active());
        // 2 * 20 + 1 = 41: the late item was added exactly once.
        EXPECT_EQ(subs.size(), 2u * kids + 1);
        // Ended means more than inactive: the item has also left its queue and is detached from
        // its parent. The late item is checked along with the others.
        for (item const& i : subs) {
            EXPECT_FALSE(i.is_active());
            EXPECT_FALSE(i.in_queue());
            EXPECT_FALSE(i.parent());
        }
        // Looks at the elements as well, since an ended item no longer tells whether it ran:
        // neither a pre nor a run may have left its mark on them.
        host.with_document([&](trevo::node root) {
            trevo::node const dir = trevo::treeutil::get_entry(root, "/show/kids");
            for (trevo::node c = dir->first_child(); c; c = c->next_sibling())
                EXPECT_EQ(c->get_attribute("pre") + c->get_attribute("run"), "") << c->get_attribute("name");
        });
        // An item outside the ended tree keeps running through all the pieces.
        EXPECT_TRUE(other.is_active());
    }
}

// No deactivate element exists in this document, so the mark comes from making the handler, not
// from running an item.
TEST(deactivate_entry, is_marked_dynamic) {
    plugin_test_host host("<entry/>", {"deactivate"});
    host.start();
    EXPECT_EQ(host.attribute("/scheduler/deactivate", "config"), "dynamic");
}

} // namespace
} // namespace tollary::schedule::testing
