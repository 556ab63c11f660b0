#include "plexo_video_core/settings.hpp"

#include <gtest/gtest.h>

#include "kerrow/testing/test_log.hpp"
#include "locked_xml_document.hpp"
#include "support.hpp"
#include "trevo/treeutil/element_to_xml.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/text.hpp"

using namespace tollary;
using namespace tollary::plugin::plexo_video_util;
namespace tu = tollary::trevo::treeutil;

namespace {

struct fixture {
    explicit fixture(std::string const& settings = "")
        : doc("<entry><entry name='scheduler'><entry name='clips'>" + settings + "</entry></entry></entry>") {}

    std::shared_ptr<plexo_video_settings_impl> make() {
        return std::make_shared<plexo_video_settings_impl>(serializer, handler(), log.logger);
    }
    trevo::node handler() const { return doc.at("/scheduler/clips"); }
    std::string text(std::string const& path) const { return tu::simple_flatten(doc.at(path)); }
    std::vector<std::string> child_names() const {
        std::vector<std::string> names;
        for (auto* c : handler()->children()) names.push_back(c->get_entry_name());
        return names;
    }

    trevo_test::test_document doc;
    std::shared_ptr<plexo_test::queue_serializer> serializer = std::make_shared<plexo_test::queue_serializer>();
    kerrow::testing::test_log log;
};

std::string child(std::string const& name, std::string const& text) {
    return "<entry name='" + name + "'>" + text + "</entry>";
}

} // namespace

TEST(settings, empty_entry_gets_its_defaults_in_order) {
    fixture f;
    auto s = f.make();
    EXPECT_EQ(f.child_names(), (std::vector<std::string>{"plexo_layer", "fullscreen_scene", "use_transitions",
                                                         "fullscreen", "clip_channel", "alternate_clip_channel",
                                                         "use_tc", "preload_seconds", "timecode_index"}));
    EXPECT_EQ(f.text("/scheduler/clips/plexo_layer"), "BACK");
    EXPECT_EQ(f.text("/scheduler/clips/use_transitions"), "no");
    EXPECT_EQ(f.text("/scheduler/clips/fullscreen"), "yes");
    EXPECT_EQ(f.text("/scheduler/clips/clip_channel"), "1");
    EXPECT_EQ(f.text("/scheduler/clips/alternate_clip_channel"), "2");
    EXPECT_EQ(f.text("/scheduler/clips/use_tc"), "no");
    EXPECT_EQ(f.text("/scheduler/clips/preload_seconds"), "2");
    EXPECT_EQ(f.text("/scheduler/clips/timecode_index"), "0");
    EXPECT_EQ(s->hostname(), "");
    EXPECT_EQ(s->port(), "6100");
    EXPECT_EQ(s->layer(), "BACK");
    EXPECT_TRUE(s->fullscreen());
    EXPECT_FALSE(s->use_transitions());
    EXPECT_FALSE(s->use_tc());
    EXPECT_EQ(s->clip_channel(), 1);
    EXPECT_EQ(s->alternate_clip_channel(), 2);
    EXPECT_EQ(s->preload(), kerrow::timedelta::seconds(2));
    EXPECT_EQ(s->timecode_index(), 0u);
    EXPECT_EQ(s->api_version(), 0);
    EXPECT_EQ(f.log.text(), "");
}

TEST(settings, values_and_bad_texts) {
    struct row {
        std::string settings;
        std::function<void(plexo_video_settings_impl const&)> check;
        std::string logged;  // empty: nothing logged
    };
    std::vector<row> rows{
        {child("clip_channel", "3"), [](auto const& s) { EXPECT_EQ(s.alternate_clip_channel(), 4); }, ""},
        {child("clip_channel", "x") + child("alternate_clip_channel", "7"),
         [](auto const& s) {
             EXPECT_EQ(s.clip_channel(), 1);
             EXPECT_EQ(s.alternate_clip_channel(), 7);
         },
         "Invalid clip_channel value: \"x\". Defaulting to 1.\n"},
        {child("clip_channel", "x"), [](auto const& s) { EXPECT_EQ(s.alternate_clip_channel(), 2); },
         "Invalid clip_channel value: \"x\". Defaulting to 1.\n"},
        {child("clip_channel", "5") + child("alternate_clip_channel", "b"),
         [](auto const& s) { EXPECT_EQ(s.alternate_clip_channel(), 6); },
         "Invalid alternate_clip_channel value: \"b\". Defaulting to initial_channel + 1.\n"},
        {child("clip_channel", "-2"), [](auto const& s) { EXPECT_EQ(s.clip_channel(), -2); }, ""},
        {child("fullscreen", "No"), [](auto const& s) { EXPECT_TRUE(s.fullscreen()); }, ""},
        {child("fullscreen", "no"), [](auto const& s) { EXPECT_FALSE(s.fullscreen()); }, ""},
        {child("use_tc", "YES"), [](auto const& s) { EXPECT_FALSE(s.use_tc()); }, ""},
        {child("use_tc", "yes") + child("use_transitions", "yes"),
         [](auto const& s) { EXPECT_TRUE(s.use_tc() && s.use_transitions()); }, ""},
        {child("preload_seconds", "-1"), [](auto const& s) { EXPECT_EQ(s.preload(), kerrow::timedelta::seconds(2)); },
         "Invalid preload_seconds value: \"-1\". Defaulting to 2 seconds.\n"},
        {child("preload_seconds", "soon"), [](auto const& s) { EXPECT_EQ(s.preload(), kerrow::timedelta::seconds(2)); },
         "Invalid preload_seconds value: \"soon\". Defaulting to 2 seconds.\n"},
        {child("preload_seconds", "0.5"),
         [](auto const& s) { EXPECT_EQ(s.preload(), kerrow::timedelta::milliseconds(500)); }, ""},
        {child("timecode_index", "+2"), [](auto const& s) { EXPECT_EQ(s.timecode_index(), 2u); }, ""},
        {child("timecode_index", "-0"), [](auto const& s) { EXPECT_EQ(s.timecode_index(), 0u); },
         "Invalid timecode_index value: \"-0\". Defaulting to 0.\n"},
        {child("timecode_index", "4294967296"), [](auto const& s) { EXPECT_EQ(s.timecode_index(), 0u); },
         "Invalid timecode_index value: \"4294967296\". Defaulting to 0.\n"},
        {child("hostname", "engine1") + child("port", "6200") +
             "<entry name='fullscreen_scene' api_version='3'>SCENE*a</entry>",
         [](auto const& s) {
             EXPECT_EQ(s.hostname(), "engine1");
             EXPECT_EQ(s.port(), "6200");
             EXPECT_EQ(s.fullscreen_scene(), "SCENE*a");
             EXPECT_EQ(s.api_version(), 3);
         },
         ""},
        {"<entry name='fullscreen_scene' api_version='3a'/>", [](auto const& s) { EXPECT_EQ(s.api_version(), 0); },
         ""},
    };
    for (auto const& r : rows) {
        SCOPED_TRACE(r.settings);
        fixture f(r.settings);
        auto s = f.make();
        r.check(*s);
        if (r.logged.empty()) {
            EXPECT_EQ(f.log.text(), "");
        } else {
            EXPECT_EQ(f.log.level_of(r.logged), 40);
        }
    }
    // The bad text stays in the tree.
    fixture f(child("preload_seconds", "-1"));
    f.make();
    EXPECT_EQ(f.text("/scheduler/clips/preload_seconds"), "-1");
}

TEST(settings, status_writes_run_as_tasks) {
    fixture f;
    auto s = f.make();
    s->set_connected(false);
    s->set_status("good");
    s->set_description(2, "Intro");
    s->set_pending_element_path(2, "/show/a");
    s->set_active_channel(1);
    s->set_active_channel(1);
    EXPECT_EQ(f.handler()->get_attribute("status"), "");
    // One more: the construction clears a "connected" kept from an earlier run.
    EXPECT_EQ(f.serializer->run_all(), 7u);
    EXPECT_EQ(f.handler()->get_attribute("status"), "good");
    EXPECT_EQ(f.handler()->get_attribute("connected"), "");
    s->set_connected(true);
    f.serializer->run_all();
    EXPECT_EQ(f.handler()->get_attribute("connected"), "yes");
    EXPECT_EQ(f.text("/state/video_playout/clips/channels/2/description"), "Intro");
    EXPECT_EQ(f.text("/state/video_playout/clips/channels/2/pending/element_path"), "/show/a");
    trevo::node const channels = f.doc.at("/scheduler/clips/status/channels");
    ASSERT_TRUE(channels);
    EXPECT_EQ(tu::element_to_xml(channels),
              "<entry name=\"channels\">\n  <ref name=\"active\">/state/video_playout/clips/channels/1</ref>\n"
              "</entry>\n");
    EXPECT_FALSE(f.doc.at("/state/video_playout/clips/channels/1"));

    // With the serializer gone, writes are dropped.
    f.serializer.reset();
    s->set_status("lost");
    s->set_clipname(1, "x");
}

TEST(settings, clip_status_provider_per_node) {
    fixture f;
    auto s = f.make();
    auto p1 = s->clip_status_provider();
    auto attached = clip_status::get_deckstatus_provider(f.handler());
    ASSERT_TRUE(attached);
    EXPECT_TRUE(std::dynamic_pointer_cast<plexo_video_feedback_provider_impl>(p1));
    auto s2 = f.make();
    auto p2 = s2->clip_status_provider();
    EXPECT_NE(p1, p2);
    EXPECT_EQ(clip_status::get_deckstatus_provider(f.handler()), attached);

    struct other : clip_status::deckstatus_provider {
        std::shared_ptr<kerrow::disposable_interface> subscribe(std::shared_ptr<clip_status::deckstatus_listener>) override {
            return nullptr;
        }
    };
    fixture g;
    auto foreign = std::make_shared<other>();
    clip_status::set_deckstatus_provider(g.handler(), foreign);
    auto s3 = g.make();
    EXPECT_TRUE(std::dynamic_pointer_cast<null_feedback_provider>(s3->clip_status_provider()));
    EXPECT_TRUE(std::dynamic_pointer_cast<null_feedback_provider>(s3->clip_status_provider()));
    EXPECT_EQ(g.log.count("clip status provider of another kind"), 1u);
    EXPECT_EQ(g.log.level_of("clip status provider of another kind"), 30);
    EXPECT_EQ(clip_status::get_deckstatus_provider(g.handler()), foreign);
}

TEST(settings, needs_timecode_trigger) {
    fixture f(child("use_tc", "yes"));
    auto s = f.make();
    plexo_video_task t;
    EXPECT_FALSE(needs_timecode_trigger(*s, t));
    t.has_timecode = true;
    EXPECT_TRUE(needs_timecode_trigger(*s, t));
    fixture g;
    EXPECT_FALSE(needs_timecode_trigger(*g.make(), t));
}
