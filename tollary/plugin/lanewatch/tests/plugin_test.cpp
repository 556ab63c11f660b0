/*
 * Checks the lifetime of what the lanewatch plugin registers with a document: the state and the
 * action handler that fetch_state() and fetch_action_handler() look up by handler name. They
 * appear at the start, exist separately for each handler entry, and can no longer be found once
 * the handler is disabled and the last holder lets go. The tests reach them inside with_document()
 * and run the engine between a change of mode and the check of its effect.
 */
#include "lanewatch_shared/store.hpp"

#include "sequencer/testing/plugin_test_host.hpp"
#include "trevo/treeutil/paths.hpp"

#include <gtest/gtest.h>

namespace {

namespace schedule = tollary::schedule;
namespace trevo = tollary::trevo;
using namespace tollary::plugin::lanewatch;

TEST(lanewatch_plugin, both_handlers_exist_after_initialisation) {
    // The document is empty, so the entries of both handlers are made by the plugin itself.
    schedule::testing::plugin_test_host host("<entry/>", {"lanewatch"});
    host.start();
    host.with_document([&](trevo::node root) {
        EXPECT_NE(fetch_state(root->get_document(), "lanewatch"), nullptr);
        EXPECT_NE(fetch_action_handler(root->get_document(), "lanewatch"), nullptr);
    });
    EXPECT_EQ(host.attribute("/scheduler/lanewatch", "type"), "lanewatch");
    EXPECT_EQ(host.attribute("/scheduler/lanewatch_monitor", "type"), "lanewatch_monitor");
}

} // namespace

namespace {

namespace schedule = tollary::schedule;
namespace trevo = tollary::trevo;
using namespace tollary::plugin::lanewatch;

TEST(lanewatch_plugin, each_handler_entry_has_its_own_state) {
    schedule::testing::plugin_test_host host(R"(<entry><scheduler><handler name="second" type="lanewatch"/>)"
                                             R"(</scheduler></entry>)",
                                             {"lanewatch"});
    host.start();
    host.with_document([&](trevo::node root) {
        (void)host.engine().find_actor("lanewatch", "second");
        auto doc = root->get_document();
        // Has to come first: a null state for "second" would differ from the other one too, and
        // the comparison below would pass for nothing.
        ASSERT_NE(fetch_state(doc, "second"), nullptr);
        EXPECT_NE(fetch_state(doc, "second"), fetch_state(doc, "lanewatch"));
        EXPECT_NE(fetch_action_handler(doc, "second"), fetch_action_handler(doc, "lanewatch"));
    });
}

TEST(lanewatch_plugin, a_handler_kept_after_its_actor_does_nothing) {
    schedule::testing::plugin_test_host host("<entry/>", {"lanewatch"});
    host.start();
    // The pointer is taken out of the document's scope on purpose, so that it outlives the actor.
    auto handler = host.with_document(
        [&](trevo::node root) { return fetch_action_handler(root->get_document(), "lanewatch"); });
    ASSERT_NE(handler, nullptr);
    // Alive: an unknown profile is an error.
    EXPECT_THROW(host.with_document([&](trevo::node) { handler->run_action("out", "/p", "c", 1, {}); }),
                 action_error);
    host.with_document([&](trevo::node root) {
        trevo::treeutil::get_entry(root, "/scheduler/lanewatch")->set_attribute("mode", "disabled");
    });
    // Gives the engine time to act on the mode and take the actor down.
    host.run_for(1);
    host.with_document([&](trevo::node root) {
        EXPECT_EQ(fetch_state(root->get_document(), "lanewatch"), nullptr);
        // The very call that threw above: without its actor the handler no longer looks for the
        // profile and returns quietly.
        EXPECT_NO_THROW(handler->run_action("out", "/p", "c", 1, {}));
        // Only this holder keeps the handler.
        handler.reset();
        // The document keeps no handler alive by itself, so after the reset the lookup has nothing
        // left to return.
        EXPECT_EQ(fetch_action_handler(root->get_document(), "lanewatch"), nullptr);
    });
}

} // namespace
