// The lumberjack: cleared slot nodes leave the tree once no channel-state
// layer names them and no item runs inside them.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include <boost/asio/io_context.hpp>

#include "airbays/lumberjack.hpp"
#include "airbays_host.hpp"
#include "kerrow/async/asyncore.hpp"
#include "kerrow/async/low_pri_tasks_service.hpp"
#include "lanewatch_shared/state.hpp"
#include "lanewatch_shared/store.hpp"

namespace tollary::schedule::testing::airbays {
namespace {

namespace lw = plugin::lanewatch;

// What the channel-state handler "lanewatch" would keep: the state lives
// here, the document holds it weakly.
struct channel_state {
    std::shared_ptr<lw::state> state = std::make_shared<lw::state>();

    // Relies on the handler named lanewatch that document() puts below the scheduler. Its entry is
    // where the state is stored, and the tests fill the layers by hand.
    explicit channel_state(airbays_host& a) {
        a.host.with_document([&](trevo::node const& root) {
            lw::store_state(tu::get_entry(root, "/scheduler/lanewatch"), state, nullptr);
            return 0;
        });
    }

    // Naming a channel is enough to create it, below the profile studio that the host's document
    // also uses.
    lw::lanewatch& channel(std::string const& name) { return state->profiles["studio"].channels[name]; }
};

// The node at the path as the layer's element.
lw::element_path element_at(airbays_host& a, std::string const& path) {
    return a.host.with_document([&](trevo::node const& root) { return lw::element_path(tu::get_entry(root, path)); });
}

// Counts what is queued on the engine's main loop, where the lumberjack puts its work. Other users
// may have tasks there too, so compare with a count taken earlier.
std::size_t low_pri_tasks(airbays_host& a) {
    return boost::asio::use_service<kerrow::low_pri_tasks_service>(a.host.engine().main_asyncore().get_io_service())
        .size();
}

TEST(airbays_lumberjack, a_cleared_slot_node_no_layer_names_goes) {
    airbays_host a;
    channel_state s(a);
    a.act("arm", "studio", "A", "/storage/e1");
    std::string const slot = a.playlist_path() + "/elements/ref";
    lw::graphic_state other;
    other.element = element_at(a, "/storage/e2");
    // The state is present and a layer is filled, but with e2, so it gives no reason to keep the
    // slot node.
    s.channel("A").front.kind = std::move(other);
    a.act("clear", "studio", "A");
    EXPECT_FALSE(a.host.exists(slot));
}

struct layer_case {
    char const* name;
    int layer; // 0 front, 1 middle, 2 back
    int kind;  // 0 video, 1 transition logic, 2 graphic
};

class on_air : public ::testing::TestWithParam<layer_case> {};

// The slot belongs to channel A while the layer that shows its copy belongs to B, so the layers of
// other channels have to be searched as well. The copied element has no references, so its
// container is empty, yet it must stay as long as the copy does.
TEST_P(on_air, a_slot_node_a_layer_shows_stays_until_it_no_longer_does) {
    airbays_host a;
    channel_state s(a);
    a.act("arm_copy", "studio", "A", "/storage/e1");
    std::string const copy = a.playlist_path() + "/elements/A";
    std::string const container = a.copy_area_path() + "/entry";
    ASSERT_TRUE(a.host.exists(container));

    lw::element_path shown = element_at(a, copy);
    lw::layer_content content;
    if (GetParam().kind == 0) {
        lw::video_state v;
        v.element = std::move(shown);
        content = std::move(v);
    } else if (GetParam().kind == 1) {
        lw::tl_state tl;
        // The first layer names another element and the match sits in the second, so a search that
        // stopped at the first would remove the copy too early.
        tl.layers["first"].graphic.element = element_at(a, "/storage/e2");
        tl.layers["second"].graphic.element = std::move(shown);
        content = std::move(tl);
    } else {
        lw::graphic_state g;
        g.element = std::move(shown);
        content = std::move(g);
    }
    lw::layer_state* const layers[] = {&s.channel("B").front, &s.channel("B").middle, &s.channel("B").back};
    layers[GetParam().layer]->kind = std::move(content);

    a.act("clear", "studio", "A");
    a.host.run_for(3);
    // The copy and its container are kept as one batch.
    EXPECT_TRUE(a.host.exists(copy));
    EXPECT_TRUE(a.host.exists(container));

    // A plain write that notifies nobody. The lumberjack notices it when it looks again, which has
    // to happen within the 1.5 seconds that follow.
    layers[GetParam().layer]->kind = lw::empty_state{};
    a.host.run_for(1.5);
    EXPECT_FALSE(a.host.exists(copy));
    EXPECT_FALSE(a.host.exists(container));
    EXPECT_EQ(a.children(a.copy_area_path()), 0);
}

INSTANTIATE_TEST_SUITE_P(cases, on_air,
                         ::testing::Values(layer_case{"front_video", 0, 0}, layer_case{"middle_transition", 1, 1},
                                           layer_case{"back_graphic", 2, 2}),
                         [](auto const& info) { return std::string(info.param.name); });

// The device layer names the very slot node, on the slot's own channel, and the node is still
// removed by the clear.
TEST(airbays_lumberjack, the_device_layer_keeps_nothing) {
    airbays_host a;
    channel_state s(a);
    a.act("arm", "studio", "A", "/storage/e1");
    std::string const slot = a.playlist_path() + "/elements/ref";
    lw::video_state v;
    v.element = element_at(a, slot);
    s.channel("A").device.kind = std::move(v);
    a.act("clear", "studio", "A");
    EXPECT_FALSE(a.host.exists(slot));
}

TEST(airbays_lumberjack, a_slot_node_an_item_runs_inside_stays_until_the_item_ends) {
    std::string doc = document();
    doc.replace(doc.find("</storage>"), 0, R"(<varprobe name="holder" hold="4"/>)");
    airbays_host a(doc);
    a.act("arm_copy", "studio", "A", "/storage/holder");
    std::string const copy = a.playlist_path() + "/elements/A";
    a.act("fire", "studio", "A");
    EXPECT_EQ(a.host.attribute(copy, "run"), "1") << a.host.log();
    a.act("clear", "studio", "A");
    // The two act() calls took 0.5 each, so with this the item has run for about 2.5 of its hold
    // of 4 and the copy must still be there. The further 4 below bring it to 6.5, past the end of
    // the item.
    a.host.run_for(1.5);
    EXPECT_TRUE(a.host.exists(copy));
    EXPECT_EQ(a.host.attribute(copy, "post"), "");
    a.host.run_for(4);
    EXPECT_FALSE(a.host.exists(copy));
}

TEST(airbays_lumberjack, batches_added_in_one_pass_share_one_task) {
    airbays_host a;
    std::size_t const before = low_pri_tasks(a);
    std::shared_ptr<plugin::airbays::lumberjack> jack;
    a.host.with_document([&](trevo::node const& root) {
        jack = plugin::airbays::make_lumberjack(a.host.engine());
        trevo::node const storage = tu::get_entry(root, "/storage");
        jack->add_batch({tu::get_entry(storage, "e1")});
        jack->add_batch({tu::get_entry(storage, "e2")});
        jack->add_batch({});
        return 0;
    });
    // Counted before the host runs again, so the task is still queued. The first two batches share
    // it and the empty one adds none. Once it has run, both nodes are gone and the count is back
    // at its start, with no retry waiting.
    EXPECT_EQ(low_pri_tasks(a), before + 1);
    a.host.settle();
    EXPECT_FALSE(a.host.exists("/storage/e1"));
    EXPECT_FALSE(a.host.exists("/storage/e2"));
    EXPECT_TRUE(a.host.exists("/storage/g1"));
    // Nothing left: no look later.
    EXPECT_EQ(low_pri_tasks(a), before);
    EXPECT_TRUE(a.host.run_until_idle(10));
}

TEST(airbays_lumberjack, clearing_two_channels_in_one_pass_removes_both) {
    airbays_host a;
    a.act("arm", "studio", "A", "/storage/e1");
    a.act("arm_copy", "studio", "B", "/storage/e2");
    // The one child is the container of B's copy; the plain arm on A puts nothing into the copy
    // area.
    ASSERT_EQ(a.children(a.copy_area_path()), 1);
    a.act("clear_all", "studio");
    EXPECT_EQ(a.children(a.playlist_path() + "/elements"), 0);
    EXPECT_EQ(a.children(a.copy_area_path()), 0);
}

TEST(airbays_lumberjack, a_node_already_gone_is_skipped) {
    airbays_host a;
    a.act("arm", "studio", "A", "/storage/e1");
    std::string const elements = a.playlist_path() + "/elements";
    // Takes the slot node out behind the plug-in's back while the slot still refers to it. The
    // next arm then hands over a node without a parent, which must not disturb the removal of the
    // later one.
    a.host.with_document([&](trevo::node const& root) {
        trevo::node const e = tu::get_entry(root, elements);
        e->remove_child(tu::get_entry(e, "ref"));
        return 0;
    });
    a.act("arm", "studio", "A", "/storage/e2");
    a.act("clear", "studio", "A");
    EXPECT_EQ(a.children(elements), 0);
    EXPECT_FALSE(a.failed());
}

TEST(airbays_lumberjack, on_air_paths_come_from_the_three_renderer_layers) {
    airbays_host a;
    channel_state s(a);
    lw::graphic_state g;
    g.element = element_at(a, "/storage/e1");
    s.channel("A").front.kind = std::move(g);
    lw::video_state v;
    v.element = element_at(a, "/storage/g1");
    s.state->profiles["other"].channels["X"].back.kind = std::move(v);
    // An unknown state names no element and adds no path. The result covers two profiles, a
    // graphic on a front layer and a video on a back layer, and is a set, so its order does not
    // matter.
    s.channel("A").middle.kind = lw::unknown_state{};
    auto const paths = a.host.with_document(
        [&](trevo::node const&) { return plugin::airbays::collect_on_air_paths(a.host.document()); });
    EXPECT_EQ(paths, (std::unordered_set<std::string>{"/storage/e1", "/storage/g1"}));
}

} // namespace
} // namespace tollary::schedule::testing::airbays
