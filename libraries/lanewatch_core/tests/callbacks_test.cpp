#include "lanewatch_core/channels.hpp"
#include "lanewatch_core/commands.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

using namespace lanewatch_test;

TEST(change_callbacks, run_in_order_once_and_registrations_from_inside_wait) {
    layer_state l;
    std::vector<std::string> calls;
    add_change_callback(l.callbacks, [&] { calls.push_back("a"); });
    add_change_callback(l.callbacks, [&] {
        calls.push_back("b");
        add_change_callback(l.callbacks, [&] { calls.push_back("c"); });
    });
    l.set(unknown_state{});
    EXPECT_EQ(calls, (std::vector<std::string>{"a", "b"}));
    ASSERT_EQ(l.callbacks.size(), 1u);
    l.set(unknown_state{}); // unknown on unknown notifies too
    EXPECT_EQ(calls, (std::vector<std::string>{"a", "b", "c"}));
    l.set(empty_state{});
    EXPECT_EQ(calls.size(), 3u);
}

TEST(change_callbacks, registering_calls_nothing) {
    layer_state l;
    l.set(video("v"));
    int calls = 0;
    add_change_callback(l.callbacks, [&] { ++calls; });
    EXPECT_EQ(calls, 0);
}

// One throwing watcher must not silence the watchers after it.
TEST(change_callbacks, a_throwing_callback_between_two_others) {
    recording_logger log;
    kerrow::scoped_logger_context context(log.logger);
    layer_state l;
    std::vector<std::string> calls;
    add_change_callback(l.callbacks, [&] { calls.push_back("first"); });
    add_change_callback(l.callbacks, [&] { throw std::runtime_error("watcher broke"); });
    add_change_callback(l.callbacks, [&] { calls.push_back("third"); });
    EXPECT_NO_THROW(l.set(empty_state{}));
    EXPECT_EQ(calls, (std::vector<std::string>{"first", "third"}));
    auto const lines = log.lines(20);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("watcher broke"), std::string::npos);
    EXPECT_EQ(lines[0].back(), '\n');
    EXPECT_TRUE(l.callbacks.empty());
}

TEST(change_callbacks, copies_carry_no_callbacks) {
    layer_state source{{}, video("v1")};
    int calls = 0;
    add_change_callback(source.callbacks, [&] { ++calls; });
    layer_state copy = copy_layer_state(source);
    EXPECT_TRUE(copy.callbacks.empty());
    EXPECT_EQ(describe(copy), "video v1");
    copy.set(unknown_state{});
    EXPECT_EQ(calls, 0);
    // The copy owns its document.
    source.set(empty_state{});
    EXPECT_EQ(calls, 1);
    layer_state again = copy_layer_state(layer_state{{}, video("v2")});
    EXPECT_EQ(describe(again), "video v2");
}

TEST(change_callbacks, clear_layer_keeps_node_scene_and_flag) {
    plexo_state p = worked_out(transition_logic({{"A", "on"}}), "bg");
    p.use_all_directors = true;
    int calls = 0;
    add_change_callback(p.state.callbacks, [&] { ++calls; });
    clear_layer(p);
    EXPECT_EQ(describe(p), "empty");
    EXPECT_EQ(p.scene, "bg");
    EXPECT_TRUE(p.use_all_directors);
    EXPECT_EQ(calls, 1);
}

// The take rule empties the layer first: a one-shot watcher sees the empty
// layer; one that registers again also sees the video.
TEST(change_callbacks, a_take_notifies_twice) {
    for (bool again : {false, true}) {
        SCOPED_TRACE(again);
        plexo_state e = worked_out(graphic({"S1"}));
        plexo_state w = worked_out(video("v1"));
        watcher seen{&e.state};
        seen.again = again;
        seen.arm();
        EXPECT_TRUE(replace_layer(e, w));
        std::vector<std::string> const expected =
            again ? std::vector<std::string>{"empty", "video v1"} : std::vector<std::string>{"empty"};
        EXPECT_EQ(seen.seen, expected);
    }
}

TEST(channel_maps, adding_and_removing_notify_only_on_change) {
    state s;
    int state_calls = 0;
    auto watch_state = [&] { add_change_callback(s.callbacks, [&] { ++state_calls; }); };

    watch_state();
    auto [p, created] = add_profile(s, "/profiles/a");
    EXPECT_TRUE(created);
    EXPECT_EQ(state_calls, 1);
    watch_state();
    auto [same, again] = add_profile(s, "/profiles/a");
    EXPECT_FALSE(again);
    EXPECT_EQ(&same, &p);
    EXPECT_EQ(state_calls, 1);

    int profile_calls = 0, layer_calls = 0;
    add_change_callback(p.callbacks, [&] { ++profile_calls; });
    auto [c, new_channel] = add_channel(p, "one");
    EXPECT_TRUE(new_channel);
    EXPECT_EQ(profile_calls, 1);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(describe(channel_layer(c, i)), "unknown");
    EXPECT_EQ(&channel_layer(c, 7), &c.device);
    // A version-4 random id.
    EXPECT_EQ(c.id[6] >> 4, 4);
    EXPECT_EQ(c.id[8] >> 6, 2);
    auto id = c.id;
    add_change_callback(c.middle.callbacks, [&] { ++layer_calls; });

    add_change_callback(p.callbacks, [&] { ++profile_calls; });
    EXPECT_EQ(remove_channel(p, "absent"), 0u);
    EXPECT_EQ(profile_calls, 1);
    EXPECT_EQ(remove_channel(p, "one"), 1u);
    EXPECT_EQ(profile_calls, 2);
    EXPECT_EQ(layer_calls, 0);
    EXPECT_NE(add_channel(p, "one").first.id, id);

    EXPECT_EQ(remove_profile(s, "absent"), 0u);
    EXPECT_EQ(state_calls, 1);
    EXPECT_EQ(remove_profile(s, "/profiles/a"), 1u);
    EXPECT_EQ(state_calls, 2);
    EXPECT_TRUE(s.profiles.empty());
}

} // namespace
