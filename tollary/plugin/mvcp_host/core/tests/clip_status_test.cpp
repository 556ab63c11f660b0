/*
 * Checks how trevo_clip_status mirrors a clip's state into document entries below a base path. The
 * setters post their writes to the event loop, so each test calls setters, runs the loop and then
 * reads the entries back as text. The tests also cover the text form of frame rates, the reference
 * to the active channel, and what happens when the entry or the loop goes away.
 */
#include <gtest/gtest.h>

#include "connection_support.hpp"
#include "mvcp/clip_status.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/text.hpp"

using namespace tollary::plugin::video;
namespace tu = tollary::trevo::treeutil;

namespace {

struct status_fixture {
    kerrow::testing::test_log log;
    std::shared_ptr<kerrow::asyncore> loop = std::make_shared<kerrow::asyncore>(log.logger);
    trevo_test::test_document doc{"<entry><entry name='channels'><entry name='U1'/></entry></entry>"};
    tollary::trevo::node root() const { return doc.at("/channels/U1"); }
    // The marker tells an entry that doesn't exist from one whose text is empty; the first test
    // relies on both results.
    std::string text(std::string const& path) const {
        auto n = doc.at("/channels/U1/" + path);
        return n ? tu::simple_flatten(n) : "<missing>";
    }
    // Five short passes give the posted writes their chance to run. Nothing reaches the document
    // until this is called.
    void run() {
        for (int i = 0; i < 5; ++i) loop->process(kerrow::timedelta::milliseconds(1));
    }
};

} // namespace

TEST(trevo_clip_status, values_become_entries_below_the_base_path) {
    status_fixture f;
    trevo_clip_status status(f.root(), "status/unit_status", f.loop);
    // Read before the loop has run: the base entry is made by the constructor itself, and only the
    // values wait for the loop.
    EXPECT_EQ(f.doc.at("/channels/U1/status/unit_status")->get_attribute("backing"), "transient");
    status.set_framerate(29.97f);
    status.set_status(clip_state::ended);
    status.set_clipname("clip A");
    status.set_description("desc");
    status.set_end("00:00:10:00");
    status.set_location("00:00:01:00");
    status.set_element_path("/show/a");
    status.set_fallback_end("9");
    // Shows that the setters above haven't written anything directly.
    EXPECT_EQ(f.text("status/unit_status/framerate"), "<missing>");
    f.run();
    EXPECT_EQ(f.text("status/unit_status/framerate"), "29.97");
    EXPECT_EQ(f.text("status/unit_status/status"), "ended");
    EXPECT_EQ(f.text("status/unit_status/clipname"), "clip A");
    EXPECT_EQ(f.text("status/unit_status/description"), "desc");
    EXPECT_EQ(f.text("status/unit_status/end"), "00:00:10:00");
    EXPECT_EQ(f.text("status/unit_status/location"), "00:00:01:00");
    EXPECT_EQ(f.text("status/unit_status/element_path"), "/show/a");
    EXPECT_EQ(f.text("status/unit_status/fallback_end"), "9");
    status.set_status(clip_state::error);
    // An empty name must overwrite "clip A" with empty text and not be skipped.
    status.set_clipname("");
    f.run();
    EXPECT_EQ(f.text("status/unit_status/status"), "error");
    EXPECT_EQ(f.text("status/unit_status/clipname"), "");
}

TEST(trevo_clip_status, framerate_texts) {
    // These rates include values that a float can't hold exactly. 29.97f must still print as
    // "29.97" without the digits of its rounding error, and 25.f without a decimal part.
    struct { float rate; char const* text; } const cases[] = {
        {25.f, "25"}, {29.97f, "29.97"}, {59.94f, "59.94"}, {23.976f, "23.976"}, {50.f, "50"}, {0.5f, "0.5"}};
    for (auto const& c : cases) EXPECT_EQ(framerate_text(c.rate), c.text);
}

TEST(trevo_clip_status, the_active_channel_reference_is_made_once_and_rewritten) {
    status_fixture f;
    trevo_clip_status status(f.root(), "status/unit_status", f.loop);
    status.set_active_clip_channel(2);
    f.run();
    // The reference goes into a "channels" entry beside unit_status, not below the base path.
    auto const channels = f.doc.at("/channels/U1/status/channels");
    ASSERT_TRUE(channels);
    tollary::trevo::node active = channels->child("active");
    ASSERT_TRUE(active);
    EXPECT_EQ(active->name(), "ref");
    EXPECT_EQ(tu::simple_flatten(active), "/state/video_playout/U1/channels/2");
    status.set_active_clip_channel(3);
    f.run();
    // The same node must come back: changing the channel rewrites the text of the reference and
    // adds no second one.
    EXPECT_EQ(tollary::trevo::node(channels->child("active")), active);
    EXPECT_EQ(tu::simple_flatten(active), "/state/video_playout/U1/channels/3");
}

TEST(trevo_clip_status, a_removed_entry_is_made_again_and_nothing_is_written_once_the_serializer_is_gone) {
    status_fixture f;
    auto status = std::make_unique<trevo_clip_status>(f.root(), "status/unit_status", f.loop);
    auto const entry = f.doc.at("/channels/U1/status/unit_status");
    // Takes the entry out behind the object's back, so the next write has to find or make it again
    // by its path.
    f.doc.at("/channels/U1/status")->remove_child(entry);
    status->set_clipname("again");
    f.run();
    EXPECT_EQ(f.text("status/unit_status/clipname"), "again");
    // The remade entry has no "transient" backing, unlike the one the constructor made.
    EXPECT_EQ(f.doc.at("/channels/U1/status/unit_status")->get_attribute("backing"), "");

    // Gives up the fixture's pointer to the loop. The setters that follow have nowhere to post, so
    // they must return without effect and the name stays "again".
    f.loop.reset();
    status->set_clipname("lost");
    status->set_active_clip_channel(4);
    EXPECT_EQ(f.text("status/unit_status/clipname"), "again");
}
