#include "lanewatch_shared/store.hpp"

#include "sequencer/testing/plugin_test_host.hpp"

#include <gtest/gtest.h>

namespace {

namespace schedule = tollary::schedule;
namespace trevo = tollary::trevo;
using namespace tollary::plugin::lanewatch;

TEST(lanewatch_plugin, both_handlers_exist_after_initialisation) {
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
